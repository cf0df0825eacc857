// Reads a file in large blocks into a window that keeps what the caller
// has not yet consumed, so a packet that straddles two reads is whole in
// memory while the memory used stays one block whatever the file's length.
#ifndef QUARN_CHECK_BLOCK_READER_H
#define QUARN_CHECK_BLOCK_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quarncheck {

class BlockReader {
 public:
  static constexpr size_t kBlock = 4 << 20;

  explicit BlockReader(FILE *file) : file_(file), buffer_(kBlock + (1 << 17)) {}

  // Makes at least `bytes` unconsumed bytes available unless the file ends
  // first; returns how many are available.
  size_t ensure(size_t bytes);
  const uint8_t *data() const { return buffer_.data() + begin_; }
  size_t available() const { return end_ - begin_; }
  void consume(size_t bytes) { begin_ += bytes; position_ += bytes; }
  // File position of data()[0].
  uint64_t position() const { return position_; }
  bool at_end() const { return eof_ && begin_ == end_; }
  bool failed() const { return error_; }

 private:
  FILE *file_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0;
  uint64_t position_ = 0;
  bool eof_ = false, error_ = false;
};

}  // namespace quarncheck

#endif
