#include "quarnweave_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn_logging.h"
#include "quarnweave_io.h"

namespace {

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameIdentity(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists)
    return a_exists && b_exists && SameIdentity(sa, sb);
  return LastComponent(a) == LastComponent(b) && stat(DirectoryOf(a).c_str(), &sa) == 0 &&
         stat(DirectoryOf(b).c_str(), &sb) == 0 && SameIdentity(sa, sb);
}

bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && SameIdentity(sa, sb);
}

void CheckCreatable(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      CannotCreate(path, strerror(EISDIR));
    if (access(path.c_str(), W_OK) != 0)
      CannotCreate(path, strerror(errno));
    return;
  }
  if (errno != ENOENT)
    CannotCreate(path, strerror(errno));
  if (access(DirectoryOf(path).c_str(), W_OK | X_OK) != 0)
    CannotCreate(path, strerror(errno));
}
