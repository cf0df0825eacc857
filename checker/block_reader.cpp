/*
 * Refills the window by sliding unread bytes to the front and reading behind them, so a call to
 * ensure() can invalidate pointers taken earlier from data().
 */
#include "block_reader.h"

#include <cstring>

namespace quarncheck {

size_t BlockReader::ensure(size_t bytes) {
  if (available() >= bytes || eof_) return available();
  if (begin_ > 0) {
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < bytes) buffer_.resize(bytes);
  while (end_ < bytes && !eof_) {
    size_t got = fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    // A short read is simply retried; only an empty one ends the file.
    if (got == 0) {
      eof_ = true;
      error_ = ferror(file_) != 0;
    }
  }
  return available();
}

}  // namespace quarncheck
