// The multiplexer's ready-made input: an elementary stream read from a
// file or standard input, set up the way the multiplexer expects (see
// IBitStream in bits.h).
#ifndef QUARNWEAVE_FILE_BITSTREAM_H
#define QUARNWEAVE_FILE_BITSTREAM_H

#include <cstdint>
#include <string>

#include "bits.h"

namespace quarnkit {

/// An input bit stream over a file ("-": standard input).
class FileBitStream : public IBitStream {
public:
  /// Opens the file and loads its first block. An unreadable or empty
  /// input is fatal (quarn_error_exit1: the process ends unless a
  /// fatal-error handler throws); so is a read error later.
  explicit FileBitStream(const char *path);
  /// Frees the buffer and closes the file.
  ~FileBitStream() override;
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override;
  bool SourceAtEnd() override { return at_end; }
  /// Bytes read from the file so far, and its size when it is a regular
  /// file (0 for a pipe or terminal): how far a multiplex has come.
  uint64_t BytesRead() const { return bytes_read; }
  uint64_t FileSize() const { return file_size; }

private:
  std::string name;
  int fd = -1;
  bool at_end = false;
  uint64_t bytes_read = 0;
  uint64_t file_size = 0;
};

}  // namespace quarnkit

#endif
