// Guards the programs keep around their outputs: no output may be one of
// the inputs (the same device and inode, so hard and symbolic links count),
// whatever name it is given, two outputs may not be one file, and each must
// be creatable before anything is written.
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

// The name of the input that writing `output` ("-": standard output) would
// overwrite, or nullptr.
const std::string *InputUnderOutput(const std::string &output, const InputIdentities &inputs);
// Whether two output paths ("-": standard output) name one file, whether it
// exists already or would be created by both. A terminal or pipe shared by
// both is not a file one output would overwrite with the other.
bool SameOutputFile(const std::string &a, const std::string &b);
// Why `path` could not be created or written, or an empty text ("-" is
// always writable).
std::string OutputNotCreatable(const std::string &path);

#endif
