#include "quarnweave_io.h"

#include <cstdio>
#include <cstdlib>

#include "quarn_logging.h"
#include "quarnweave_guard.h"

bool Progress::enabled = false;
bool Progress::shown = false;

void Progress::Update(uint64_t bytes, unsigned int segment) {
  if (!enabled)
    return;
  fprintf(stderr, "\rquarnweave: %8.1f MiB written, segment %u", bytes / 1048576.0, segment);
  fflush(stderr);
  shown = true;
}

void Progress::Clear() {
  if (shown) {
    fputs("\r\033[K", stderr);
    shown = false;
  }
}

void GuardProgramOutput(FileOutputStream &output, const char *role, const InputIdentities &inputs,
                        const FileOutputStream *other, const char *other_role, bool progress) {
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
