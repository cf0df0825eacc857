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

private:
  std::string name;
  int fd = -1;
  bool at_end = false;
};

}  // namespace quarnkit

#endif
