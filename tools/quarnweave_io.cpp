/*
 * Ties the library's output streams to this process: hooks on a stream refuse clashing files, turn
 * failures into an exit and feed the one progress display. Progress::Start must run before
 * anything is drawn, as the drawing calls do nothing while the display is null. MuxFigures reads
 * the tracked inputs afresh on each call.
 */
#include "quarnweave_io.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include "quarn_logging.h"
#include "quarnweave_guard.h"

namespace quarnkit {

ProgressDisplay *Progress::display = nullptr;

namespace {
std::vector<FileBitStream *> tracked_inputs;

ProgressFigures MuxFigures(uint64_t bytes, unsigned int segment) {
  ProgressFigures figures;
  figures.unit = nullptr;
  figures.speed_in_bytes = true;
  figures.bytes = bytes;
  figures.note = "segment " + std::to_string(segment);
  // Done and total in MB of input read, when every input has a size.
  uint64_t read = 0, total = 0;
  // A single input of size 0 leaves done and total unset for the whole run, since a sum without it
  // would overstate the progress.
  for (const FileBitStream *input : tracked_inputs) {
    if (input->FileSize() == 0)
      return figures;
    read += input->BytesRead();
    total += input->FileSize();
  }
  if (total > 0) {
    const bool large = total >= 10000000;  // below 10 MB, count kB
    const uint64_t unit = large ? 1000000 : 1000;
    figures.unit = large ? "MB read" : "kB read";
    // With 25,400,000 of 60,000,000 bytes read this gives 25 of 60. A total under 1000 bytes would
    // round down to 0, so it is raised to 1.
    figures.done = static_cast<long>(std::min(read, total) / unit);
    figures.total = static_cast<long>(std::max<uint64_t>(total / unit, 1));
  }
  return figures;
}
}  // namespace

// The pointers are kept, so the streams must outlive the last Update or Finish.
void Progress::Track(const std::vector<FileBitStream *> &inputs) { tracked_inputs = inputs; }

void Progress::Start(bool enabled) {
  // Built on the first call only; a later call's `enabled` has no effect.
  static ProgressDisplay the_display(stderr, enabled, true, ProgressClock());
  display = &the_display;
}

void Progress::Update(uint64_t bytes, unsigned int segment) {
  if (display != nullptr)
    display->Update(MuxFigures(bytes, segment), ProgressClock());
}

void Progress::Finish(uint64_t bytes, unsigned int segment) {
  if (display != nullptr)
    display->Finish(MuxFigures(bytes, segment), ProgressClock());
}

void Progress::Clear() {
  if (display != nullptr)
    display->Clear();
}

void GuardProgramOutput(FileOutputStream &output, const char *role, const InputIdentities &inputs,
                        const FileOutputStream *other, const char *other_role, bool progress) {
  // `inputs` is captured by reference and must live as long as the hook can run.
  output.before_create = [role, &inputs](const std::string &name) {
    RefuseInput(role, name, inputs);
  };
  output.after_open = [role, other, other_role](const std::string &name, int fd) {
    if (other != nullptr && other->Descriptor() >= 0 && SameOpenFile(fd, other->Descriptor()))
      RefuseOverwrite(role, name, other_role, other->CurrentName());
  };
  output.on_failure = [](const std::string &message) {
    Progress::Clear();
    quarn_error("%s", message.c_str());
    exit(EXIT_OUTPUT_ERROR);
  };
  if (progress)
    output.on_progress = Progress::Update;
}

}  // namespace quarnkit
