// quarnpress's segment encoding: planning a long input into segments
// (--plan), printing one command per segment for any job engine (--jobs),
// and encoding one segment of a plan (--segment).
#ifndef QUARNPRESS_SEGMENTS_H
#define QUARNPRESS_SEGMENTS_H

#include <string>
#include <vector>

#include "mpeg2encoptions.h"
#include "quarnpress_io.h"
#include "segment_plan.h"

struct SegmentRequest {
  std::string plan_path;  // --plan FILE
  long segment = -1;      // --segment N: encode only that one
  bool jobs = false;      // --jobs: print the segments' commands
  long segments = 8;      // --segments N: how many, when planning
  bool planning() const { return !plan_path.empty() && segment < 0 && !jobs; }
  // With --segment: the plan and the chosen segment.
  SegmentPlan plan;
  // The command line the rest of the program parses: unchanged when
  // planning; with --segment, the plan's options, the segment's output
  // and the plan's input.
  std::vector<std::string> arguments;
};

// Takes --plan, --segment, --segments and --jobs out of the command line.
// --jobs prints the commands (starting the program as `invoked_as` when
// that is a path, else by its name) and ends the process; bad uses end it
// with status 2, an unreadable plan with status 1.
SegmentRequest TakeSegmentOptions(int argc, char **argv, const std::string &invoked_as);

// Planning: refuses options that name outputs (segments are named after the
// plan); the options kept for the segments are `options`.
void CheckPlanningOptions(const std::vector<std::string> &options);

// Planning: measures the whole input, cuts it into segments and writes the
// plan; ends the process (status 0 when the plan was written).
[[noreturn]] void WriteSegmentPlan(const SegmentRequest &request, const std::vector<std::string> &options,
                                   const quarnkit::MPEG2EncOptions &settings, quarnkit::Y4MInput &input);

// Encoding one segment: checks that the input is the planned one, moves to
// the segment's first frame and ends the input after its last; gives the
// encoder the segment's length and budget.
void PositionAtSegment(const SegmentRequest &request, quarnkit::Y4MInput &input,
                       quarnkit::MPEG2EncOptions &options);

#endif
