// The quarnweave program's side of the library's file adapters: its exit
// statuses, the progress line, and the checks it hangs on each output.
#ifndef QUARNWEAVE_IO_H
#define QUARNWEAVE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_bitstream.h"
#include "file_guard.h"
#include "file_output_stream.h"
#include "progress.h"
#include "segment_name.h"

namespace quarnkit {

// Exit status for a bad command line, and for an output refused because it
// is an input or the other output.
const int EXIT_USAGE = 2;
// Exit status for an output that cannot be created or written.
const int EXIT_OUTPUT_ERROR = 3;

// Progress on a terminal: how many bytes have gone out so far, how fast,
// into which segment. One display for the process, which the output
// stream, the guards and the log handler all reach.
struct Progress {
  static ProgressDisplay *display;
  static void Start(bool enabled);
  // The inputs whose reading tells how far the run has come (percent and
  // time left, when all are files of known size).
  static void Track(const std::vector<FileBitStream *> &inputs);
  static void Update(uint64_t bytes, unsigned int segment);
  static void Finish(uint64_t bytes, unsigned int segment);
  static void Clear();
};

// Makes `output` (the `role` in messages: "output", "index") refuse to
// create a file that is one of `inputs` or the file `other` (the
// `other_role`) has open, end the run with EXIT_OUTPUT_ERROR when a file
// cannot be created or written, and, with `progress`, update the progress
// line.
void GuardProgramOutput(FileOutputStream &output, const char *role, const InputIdentities &inputs,
                        const FileOutputStream *other, const char *other_role, bool progress);

}  // namespace quarnkit

#endif
