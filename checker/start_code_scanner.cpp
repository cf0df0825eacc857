/*
 * Runs a small state machine over the bytes: search for a prefix, take the code byte, then gather
 * the header that code needs. The state lives in members, so a prefix, code or header may straddle
 * two feed calls. The body passed to the sink points into header_, which the next unit reuses, so
 * it must be read or copied within on_unit.
 */
#include "start_code_scanner.h"

#include <cstring>

namespace quarncheck {

size_t header_bytes_wanted(uint8_t code) {
  if (code >= 0x01 && code <= 0xAF) return 2;  // slice: the quantiser
  switch (code) {
    case 0x00: return 8;    // picture header
    case 0xB3: return 136;  // sequence header with both matrices
    case 0xB5: return 12;   // extension
    case 0xB8: return 4;    // group of pictures
    default: return 0;
  }
}

void StartCodeScanner::begin_unit(uint8_t code, uint64_t offset) {
  code_ = code;
  unit_offset_ = offset;
  wanted_ = header_bytes_wanted(code);
  header_.clear();
  capturing_ = true;
  if (wanted_ == 0) deliver(false);
}

void StartCodeScanner::deliver(bool cut) {
  capturing_ = false;
  sink_.on_unit({code_, unit_offset_, header_.data(), header_.size(), cut});
}

void StartCodeScanner::feed(const uint8_t *data, size_t size) {
  size_t i = 0;
  const uint64_t base = position_;
  while (i < size) {
    if (expect_code_) {
      expect_code_ = false;
      zeros_ = 0;
      begin_unit(data[i], prefix_offset_);
      ++i;
      continue;
    }
    if (capturing_) {
      // Headers are short: gather them byte by byte, watching for the next
      // start code in case the header is cut short.
      uint8_t b = data[i];
      header_.push_back(b);
      ++i;
      if (b == 1 && zeros_ >= 2) {
        // The 00 00 01 just gathered belongs to the next unit, so it is taken off this header.
        header_.resize(header_.size() - 3);
        prefix_offset_ = base + i - 3;
        deliver(true);
        expect_code_ = true;
        zeros_ = 0;
        continue;
      }
      zeros_ = b == 0 ? zeros_ + 1 : 0;
      // zeros_ survives delivery, so a prefix whose zeros end this header is still found by the
      // search below.
      if (header_.size() == wanted_) deliver(false);
      continue;
    }
    const uint8_t *one = static_cast<const uint8_t *>(memchr(data + i, 1, size - i));
    if (!one) {
      size_t tail = 0;
      while (tail < size - i && data[size - 1 - tail] == 0) ++tail;
      zeros_ = tail == size - i ? zeros_ + (int)tail : (int)tail;
      i = size;
      break;
    }
    size_t j = one - data;
    int before = 0;  // zero bytes just before j
    while (before < 2 && j >= i + before + 1 && data[j - 1 - before] == 0) ++before;
    // Zeros from before i count only if the run reaches back to i. With 00 00 ending one piece and
    // 01 opening the next, before becomes 0 + 2 and the prefix starts at base - 2.
    if (before < 2 && j == i + before) before += zeros_;
    if (before >= 2) {
      prefix_offset_ = base + j - 2;
      expect_code_ = true;
    }
    zeros_ = 0;
    i = j + 1;
  }
  if (zeros_ > 2) zeros_ = 2;
  position_ += size;
}

void StartCodeScanner::finish() {
  if (capturing_) deliver(true);
}

}  // namespace quarncheck
