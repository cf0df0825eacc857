#include "file_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void InputIdentities::AddPath(const std::string &path) {
  struct stat st;
  if (path == "-" || stat(path.c_str(), &st) != 0)
    return;
  inputs_.push_back({st.st_dev, st.st_ino, path});
}

void InputIdentities::AddDescriptor(int fd, const std::string &name) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return;
  // A pipe or terminal shared by two programs is no file to overwrite.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    return;
  inputs_.push_back({st.st_dev, st.st_ino, name});
}

const std::string *InputIdentities::InputAt(const std::string &output_path) const {
  struct stat st;
  if (output_path == "-" || stat(output_path.c_str(), &st) != 0)
    return nullptr;
  for (const Identity &input : inputs_)
    if (input.device == st.st_dev && input.inode == st.st_ino)
      return &input.name;
  return nullptr;
}

namespace {

// Standard output by a name that stat follows to the file behind it.
const char kStandardOutputPath[] = "/dev/stdout";

std::string StatPath(const std::string &path) { return path == "-" ? kStandardOutputPath : path; }

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

const std::string *InputUnderOutput(const std::string &output, const InputIdentities &inputs) {
  return inputs.InputAt(StatPath(output));
}

bool SameOutputFile(const std::string &a, const std::string &b) {
  if (a == b)
    return true;
  struct stat sa, sb;
  const bool a_exists = stat(StatPath(a).c_str(), &sa) == 0;
  const bool b_exists = stat(StatPath(b).c_str(), &sb) == 0;
  if (a_exists || b_exists) {
    // A terminal or pipe as standard output is shared by nature, not a
    // file one output would overwrite with the other.
    return a_exists && b_exists && SameFile(sa, sb) && S_ISREG(sa.st_mode);
  }
  // Neither exists yet: one file if both would be made in one directory
  // under one name.
  struct stat da, db;
  return BaseNameOf(a) == BaseNameOf(b) && stat(DirectoryOf(a).c_str(), &da) == 0 &&
         stat(DirectoryOf(b).c_str(), &db) == 0 && SameFile(da, db);
}

std::string OutputNotCreatable(const std::string &path) {
  if (path == "-")
    return "";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return strerror(EISDIR);
    return access(path.c_str(), W_OK) == 0 ? "" : strerror(errno);
  }
  if (errno != ENOENT)
    return strerror(errno);
  return access(DirectoryOf(path).c_str(), W_OK | X_OK) == 0 ? "" : strerror(errno);
}
