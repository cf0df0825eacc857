// Guards the programs keep around their outputs: no output may be one of
// the inputs (the same device and inode, so hard and symbolic links count),
// whatever name it is given.
#ifndef QUARN_FILE_GUARD_H
#define QUARN_FILE_GUARD_H

#include <string>
#include <vector>

#include <sys/types.h>

// The identities of the inputs a program reads, gathered before any output
// is opened for writing.
class InputIdentities {
 public:
  // Remembers the file behind a path; "-" (standard input) and paths that
  // do not exist are skipped, so the open that follows reports them.
  void AddPath(const std::string &path);
  // Remembers the file behind an open descriptor (standard input included).
  void AddDescriptor(int fd, const std::string &name);
  // The name of the input that an output path would overwrite, or nullptr.
  // A path that does not exist yet overwrites nothing.
  const std::string *InputAt(const std::string &output_path) const;

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  std::vector<Identity> inputs_;
};

#endif
