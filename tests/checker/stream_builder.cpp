/*
 * Writes MPEG-1 or MPEG-2 video headers and dummy slices to one growing byte vector. Each public
 * method appends a start code and its fields, packed by a BitWriter, and returns the builder so
 * that calls can be chained. Nothing checks the order: the caller has to go from sequence to group
 * to pictures to end.
 */
#include "stream_builder.h"

namespace quarncheck_test {

void VideoStreamBuilder::start_code(uint8_t code) {
  out_.insert(out_.end(), {0, 0, 1, code});
}

VideoStreamBuilder &VideoStreamBuilder::sequence() {
  start_code(0xB3);
  BitWriter w;
  w.put(v_.width, 12);
  w.put(v_.height, 12);
  w.put(v_.aspect, 4);
  w.put(v_.frame_rate_code, 4);
  w.put(v_.bit_rate_value, 18);
  w.put(1, 1);
  w.put(v_.vbv_buffer_size, 10);
  w.put(0, 1);
  w.put(0, 2);  // no matrices
  append(w.bytes());
  if (v_.mpeg2) {
    start_code(0xB5);
    BitWriter e;
    e.put(1, 4);
    e.put(0x48, 8);  // main profile, main level
    e.put(v_.progressive, 1);
    e.put(1, 2);  // 4:2:0
    e.put(0, 2);
    e.put(0, 2);
    // The extension's high bits of size, rate and buffer stay 0, so values must fit the base
    // header: width and height up to 4095.
    e.put(0, 12);
    e.put(1, 1);
    e.put(0, 8);
    e.put(0, 1);
    e.put(0, 2);
    e.put(0, 5);
    append(e.bytes());
  }
  return *this;
}

VideoStreamBuilder &VideoStreamBuilder::gop(unsigned hours, unsigned minutes) {
  start_code(0xB8);
  BitWriter w;
  w.put(0, 1);
  w.put(hours, 5);
  w.put(minutes, 6);
  w.put(1, 1);
  w.put(0, 6);
  w.put(0, 6);
  w.put(1, 1);  // closed
  w.put(0, 1);
  append(w.bytes());
  return *this;
}

VideoStreamBuilder &VideoStreamBuilder::picture(const PictureParams &p) {
  start_code(0x00);
  BitWriter w;
  w.put(p.temporal_reference, 10);
  w.put(p.type, 3);
  w.put(p.vbv_delay, 16);
  if (p.type == 2 || p.type == 3) w.put(v_.mpeg2 ? 0xF : 0x9, 4);
  if (p.type == 3) w.put(v_.mpeg2 ? 0xF : 0x9, 4);
  // The zeros that bytes() pads with also supply the 0 bit that ends a picture header.
  append(w.bytes());
  if (v_.mpeg2) {
    start_code(0xB5);
    BitWriter e;
    e.put(8, 4);
    for (int i = 0; i < 4; ++i) e.put(p.type == 1 ? 15 : 2, 4);
    e.put(0, 2);
    e.put(p.structure, 2);
    e.put(1, 1);  // top field first
    e.put(1, 1);
    e.put(0, 1);
    e.put(0, 1);  // linear quantiser
    e.put(0, 1);
    e.put(0, 1);
    e.put(p.repeat_first_field, 1);
    e.put(1, 1);
    // Unless set by the caller, the flag is 1 only for a frame picture in a progressive sequence.
    e.put(p.progressive_frame >= 0 ? p.progressive_frame : p.structure == 3 && v_.progressive, 1);
    e.put(0, 1);
    append(e.bytes());
  }
  unsigned rows = (v_.height + 15) / 16;
  // Interlaced MPEG-2 rounds up to whole pairs of rows: height 144 gives 9 rows if progressive,
  // else 10, and 5 for a field.
  if (v_.mpeg2 && !v_.progressive) rows = 2 * ((v_.height + 31) / 32);
  if (p.structure != 3) rows /= 2;
  if (p.slice_rows) rows = p.slice_rows;
  for (unsigned r = 1; r <= rows; ++r) {
    // The row number is the start code itself, so rows must stay within 1 to 175.
    start_code((uint8_t)r);
    // Five bits of quantiser, then 100: code 8 gives 0x44. Neither this byte nor the 0x55 filling
    // is zero, so no false start code can arise.
    out_.push_back((uint8_t)(p.quantiser_code << 3 | 0x04));
    out_.insert(out_.end(), p.payload_bytes, 0x55);
  }
  return *this;
}

VideoStreamBuilder &VideoStreamBuilder::end() {
  start_code(0xB7);
  return *this;
}

}  // namespace quarncheck_test
