// Builds small MPEG video elementary streams and program streams for the
// checker's tests, field by field, so each case changes one thing.
#ifndef QUARN_TEST_STREAM_BUILDER_H
#define QUARN_TEST_STREAM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarncheck_test {

// Packs values with the highest bit first. put(1, 4) and put(0x48, 8) give 0x14 and, once padded,
// 0x80.
class BitWriter {
 public:
  // Bits of `value` above the lowest `bits` are dropped without notice.
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      cur_ = (uint8_t)((cur_ << 1) | ((value >> i) & 1));
      if (++n_ == 8) {
        out_.push_back(cur_);
        cur_ = 0;
        n_ = 0;
      }
    }
  }
  // Pads the last byte with zeros, which changes the writer: a later put() starts on a new byte.
  std::vector<uint8_t> bytes() {
    while (n_) put(0, 1);
    return out_;
  }

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

struct VideoParams {
  unsigned width = 176, height = 144, aspect = 1, frame_rate_code = 3;  // 25 Hz
  // In units of 400 bit/s, while the buffer below counts units of 16384 bits.
  unsigned bit_rate_value = 2500;  // 1 Mbit/s
  unsigned vbv_buffer_size = 10;   // 163840 bits
  bool mpeg2 = true;
  bool progressive = true;
  unsigned vbv_delay = 0xFFFF;
};

struct PictureParams {
  unsigned type = 1;  // I
  unsigned temporal_reference = 0;
  // 1 is a top field, 2 a bottom field and 3 a whole frame.
  unsigned structure = 3;
  bool repeat_first_field = false;
  int progressive_frame = -1;  // -1: as the sequence
  unsigned quantiser_code = 8;
  unsigned slice_rows = 0;    // 0: every row
  size_t payload_bytes = 100;  // per slice
  unsigned vbv_delay = 0xFFFF;
};

class VideoStreamBuilder {
 public:
  explicit VideoStreamBuilder(VideoParams params = VideoParams()) : v_(params) {}
  VideoStreamBuilder &sequence();
  VideoStreamBuilder &gop(unsigned hours = 0, unsigned minutes = 0);
  VideoStreamBuilder &picture(const PictureParams &p);
  VideoStreamBuilder &end();
  // Refers to the builder's own vector, so the builder must outlive it and further calls add to
  // it.
  const std::vector<uint8_t> &bytes() const { return out_; }
  // A change here affects later calls only; bytes already written stay as they are.
  VideoParams &params() { return v_; }

 private:
  void start_code(uint8_t code);
  void append(const std::vector<uint8_t> &b) { out_.insert(out_.end(), b.begin(), b.end()); }
  VideoParams v_;
  std::vector<uint8_t> out_;
};

}  // namespace quarncheck_test

#endif
