#include "file_guard.h"

#include <sys/stat.h>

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
