/*
 * Ends the process when an output would land on a file already in use or cannot be created. Both
 * exits clear the progress line first, so that the message does not run into it.
 */
#include "quarnweave_guard.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "quarn_logging.h"
#include "quarnweave_io.h"

using namespace quarnkit;

namespace {

[[noreturn]] void CannotCreate(const std::string &path, const char *why) {
  Progress::Clear();
  quarn_error("Cannot create %s: %s", path.c_str(), why);
  exit(EXIT_OUTPUT_ERROR);
}

}  // namespace

void RefuseOverwrite(const char *role, const std::string &name, const char *other_role,
                     const std::string &other) {
  Progress::Clear();
  fprintf(stderr, "quarnweave: %s '%s' is the %s '%s'; refusing to overwrite it\n", role,
          name.c_str(), other_role, other.c_str());
  exit(EXIT_USAGE);
}

void RefuseInput(const char *role, const std::string &name, const InputIdentities &inputs) {
  if (const std::string *input = inputs.InputAt(name))
    RefuseOverwrite(role, name, "input", *input);
}

bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  // Inode numbers repeat across file systems, so the device must match too. A descriptor that
  // fstat cannot examine counts as a different file.
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void CheckCreatable(const std::string &path) {
  const std::string why = OutputNotCreatable(path);
  if (!why.empty())
    CannotCreate(path, why.c_str());
}
