// Reads big-endian bit fields from a header's bytes; reading past the end
// yields zeros and marks the reader as overrun, so a cut header is seen as
// truncated rather than read out of bounds.
#ifndef QUARN_CHECK_BIT_READER_H
#define QUARN_CHECK_BIT_READER_H

#include <cstddef>
#include <cstdint>

namespace quarncheck {

class BitReader {
 public:
  BitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      size_t byte = pos_ >> 3;
      uint32_t bit = 0;
      if (byte < size_) bit = (data_[byte] >> (7 - (pos_ & 7))) & 1;
      else overrun_ = true;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  bool flag() { return bits(1) != 0; }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace quarncheck

#endif
