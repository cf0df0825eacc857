// Finds 00 00 01 xx start codes in a byte stream fed in pieces of any size
// and hands each one over with the first bytes of what follows it (as many
// as its header can need), so headers split across reads parse the same.
#ifndef QUARN_CHECK_START_CODE_SCANNER_H
#define QUARN_CHECK_START_CODE_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarncheck {

struct StartCodeUnit {
  uint8_t code;
  uint64_t offset;      // of the first 00 of the prefix, from the stream's start
  const uint8_t *body;  // bytes after the code byte
  size_t size;          // up to what the code's header needs, less if cut
  bool cut;             // the stream ended, or the next start code came, first
};

class StartCodeSink {
 public:
  virtual ~StartCodeSink() = default;
  virtual void on_unit(const StartCodeUnit &unit) = 0;
};

// How many bytes after the code a header of that code can use.
size_t header_bytes_wanted(uint8_t code);

class StartCodeScanner {
 public:
  explicit StartCodeScanner(StartCodeSink &sink) : sink_(sink) {}
  void feed(const uint8_t *data, size_t size);
  // Delivers a header still being gathered.
  void finish();
  uint64_t position() const { return position_; }

 private:
  void begin_unit(uint8_t code, uint64_t offset);
  void deliver(bool cut);

  StartCodeSink &sink_;
  uint64_t position_ = 0;  // bytes fed so far
  int zeros_ = 0;          // zero bytes just before the current position
  bool expect_code_ = false;
  uint64_t prefix_offset_ = 0;
  bool capturing_ = false;
  uint8_t code_ = 0;
  uint64_t unit_offset_ = 0;
  size_t wanted_ = 0;
  std::vector<uint8_t> header_;
};

}  // namespace quarncheck

#endif
