// The fast pass over a whole input that a segment plan starts from: how
// hard each frame is to code and where the scenes cut, from a reduced
// picture of its luma; then where to cut the input into segments and what
// each may spend.
#ifndef QUARN_SEGMENT_ANALYSIS_H
#define QUARN_SEGMENT_ANALYSIS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "segment_plan.h"

struct FrameMeasure {
  double cost = 0;         // relative coding cost (inter or intra, the cheaper)
  bool scene_cut = false;  // unlike the frame before it
};

// How a frame's reduced picture differs within itself (intra) and from
// the frame before it (inter; the intra figure for the first frame).
struct FrameDifferences {
  double intra = 0;
  double inter = 0;
};

// Measures `width` x `height` luma planes (8 bits, row after row) one after
// the other; Add returns the frame's measure.
class FrameAnalyser {
 public:
  FrameAnalyser(int width, int height);
  FrameMeasure Add(const uint8_t *luma);
  // The frame's differences alone, without the running figures that Judge
  // keeps: runs of frames can be differenced apart, each analyser given the
  // frame before its run first, and judged in order afterwards.
  FrameDifferences Difference(const uint8_t *luma);
  FrameMeasure Judge(const FrameDifferences &differences);

 private:
  int width_, height_, cols_, rows_;
  std::vector<int> previous_, current_;
  double mean_inter_ = 0;
  long frames_ = 0;
};

// Fills `luma` with frame `frame`'s luma plane; false when it cannot.
using LumaReader = std::function<bool(long frame, uint8_t *luma)>;

// The measures of frames 0..frames-1, read by `read_luma`, differenced on up
// to `threads` threads (each a run of frames, with a luma buffer of its own)
// and judged in order: the same measures as one FrameAnalyser fed every frame.
// When a frame cannot be read returns false with `unreadable` the first such.
bool MeasureFrames(int width, int height, long frames, int threads, const LumaReader &read_luma,
                   std::vector<FrameMeasure> &measures, long &unreadable);

struct CutRules {
  int segments = 8;     // how many segments (fewer when the input is short)
  int gop_frames = 15;  // segments start where a GOP of this length would
  int64_t total_bits = 0;
  // The most a frame's time brings into the decoder's buffer (the peak
  // rate over the frame rate); 0: no limit.
  double peak_bits_per_frame = 0;
};

// Segment boundaries and budgets for the measured frames: the ideal
// boundaries split the frames evenly, each moves to a scene cut within one
// GOP of it or else to the nearest GOP start, and no segment is shorter
// than four GOPs (fewer segments when the input is short); a segment's budget is the
// total's share by its summed cost (compressed like a quantiser curve, so
// hard segments get more, but not in proportion), but never more than its
// frames' time at the peak rate brings in (it starts and ends with a full
// buffer): what a segment cannot spend goes to the others by their costs.
std::vector<PlannedSegment> CutIntoSegments(const std::vector<FrameMeasure> &frames,
                                            const CutRules &rules);

#endif
