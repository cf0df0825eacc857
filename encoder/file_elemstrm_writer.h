// The encoder's ready-made stream sink: the elementary stream into a file,
// a descriptor or standard output.
#ifndef QUARN_FILE_ELEMSTRM_WRITER_H
#define QUARN_FILE_ELEMSTRM_WRITER_H

#include <cstdint>
#include <string>

#include "elemstrmwriter.h"

namespace quarnkit {

/// The elementary stream into a file (or standard output for "-"), created
/// or truncated only when its first bytes come: a run refused before its
/// first picture leaves no file behind and an existing one untouched.
class FileElemStrmWriter : public ElemStrmWriter {
 public:
  /// Writes to the file `path` ("-": standard output).
  explicit FileElemStrmWriter(std::string path);
  /// Writes to a descriptor the caller opened (and closes), named
  /// `output_name` in messages.
  FileElemStrmWriter(int descriptor, std::string output_name);
  /// Closes the file it created.
  ~FileElemStrmWriter() override;
  void WriteOutBytes(const uint8_t *data, unsigned len) override;
  uint64_t BitsWritten() override { return 8 * bytes_written; }
  /// How many pieces (one per picture or header group) were written.
  int PicturesWritten() const { return pictures_written; }

 protected:
  /// Called when the file cannot be created or written, with the reason
  /// ("Cannot create 'NAME': ...", "Writing NAME failed: ..."). By default
  /// fatal through quarn_error_exit1; a subclass may end otherwise, but
  /// must not return.
  virtual void OutputFailed(const std::string &message);

 private:
  std::string path;
  std::string name;
  int fd = -1;
  bool owns_fd = true;
  uint64_t bytes_written = 0;
  int pictures_written = 0;
};

}  // namespace quarnkit

#endif
