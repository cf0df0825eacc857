// A segment plan: how one long input is cut into segments that separate
// processes (or machines) encode, and that quarnjoin puts back together.
// It is a small text file, one "key value" per line, so that a user can
// read it and a plan made on one machine serves all of them.
#ifndef QUARN_SEGMENT_PLAN_H
#define QUARN_SEGMENT_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

struct PlannedSegment {
  long first_frame = 0;
  long frames = 0;
  int64_t budget_bits = 0;  // what the segment may spend, headers included
  // The decoder buffer's fullness in bits just before the segment's first
  // picture is removed (as its encoder assumes it), and the least the
  // buffer must hold just before the next segment's first picture.
  int64_t vbv_start_bits = 0;
  int64_t vbv_end_bits = 0;
  std::string output;       // its elementary stream
};

struct SegmentPlan {
  std::string input;            // the YUV4MPEG2 file, as a path every worker can open
  uint64_t input_bytes = 0;     // the file's size when planned: a changed input is refused
  long header_bytes = 0;        // the stream header, its line end included
  long frame_bytes = 0;         // one frame with its "FRAME\n" line
  long frames = 0;              // frames of the whole input
  double frame_rate = 0;        // frames per second
  std::vector<std::string> options;  // quarnpress's options for every segment
  std::vector<PlannedSegment> segments;
};

// The plan's text. Refuses (returns false with `error` set) values that a
// line cannot carry: a name or option holding a line end.
bool FormatPlan(const SegmentPlan &plan, std::string &text, std::string &error);

// Reads a plan's text; every line must be known and every number whole
// and in range, the segments contiguous from frame 0 to the last frame.
bool ParsePlan(const std::string &text, SegmentPlan &plan, std::string &error);

// Reads and parses the plan file at `path`; the error names the file.
bool ReadPlanFile(const std::string &path, SegmentPlan &plan, std::string &error);

// A plan's name without its ".plan" ending: what the segments' and the
// joined stream's names start with.
std::string PlanStem(const std::string &plan_path);

// The name of segment `index`'s stream for a plan stored at `plan_path`:
// the plan's stem, then ".NNN.m2v" (NNN the index, at least three digits).
// A plain name, never a format.
std::string SegmentOutputName(const std::string &plan_path, size_t index);

#endif
