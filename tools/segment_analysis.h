// The fast pass over a whole input that a segment plan starts from: how
// hard each frame is to code and where the scenes cut, from a reduced
// picture of its luma; then where to cut the input into segments and what
// each may spend.
#ifndef QUARN_SEGMENT_ANALYSIS_H
#define QUARN_SEGMENT_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "segment_plan.h"

struct FrameMeasure {
  double cost = 0;         // relative coding cost (inter or intra, the cheaper)
  bool scene_cut = false;  // unlike the frame before it
};

// Measures `width` x `height` luma planes (8 bits, row after row) one after
// the other; Add returns the frame's measure.
class FrameAnalyser {
 public:
  FrameAnalyser(int width, int height);
  FrameMeasure Add(const uint8_t *luma);

 private:
  int width_, height_, cols_, rows_;
  std::vector<int> previous_, current_;
  double mean_inter_ = 0;
  long frames_ = 0;
};

struct CutRules {
  int segments = 8;     // how many segments (fewer when the input is short)
  int gop_frames = 15;  // segments start where a GOP of this length would
  int64_t total_bits = 0;
};

// Segment boundaries and budgets for the measured frames: the ideal
// boundaries split the frames evenly, each moves to a scene cut within one
// GOP of it or else to the nearest GOP start, and no segment is shorter
// than four GOPs (fewer segments when the input is short); a segment's budget is the
// total's share by its summed cost (compressed like a quantiser curve, so
// hard segments get more, but not in proportion).
std::vector<PlannedSegment> CutIntoSegments(const std::vector<FrameMeasure> &frames,
                                            const CutRules &rules);

#endif
