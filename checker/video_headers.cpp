/*
 * Turns the bytes that follow a start code into plain header structs, reading each field once, in
 * bitstream order. The parsers share no state and judge nothing: marker bits and overruns are only
 * recorded as flags for the caller. A caller picks the extension parser by extension_kind, since
 * both extension parsers skip those four bits unchecked.
 */
#include "video_headers.h"

#include "bit_reader.h"

namespace quarncheck {

// Reads 62 bits, so a complete body needs at least 8 bytes. Sizes and rates stay in coded units: a
// bit_rate_value of 10000 means 4 Mbit/s.
SequenceHeader parse_sequence_header(const uint8_t *body, size_t size) {
  BitReader r(body, size);
  SequenceHeader h;
  h.width = r.bits(12);
  h.height = r.bits(12);
  h.aspect_code = r.bits(4);
  h.frame_rate_code = r.bits(4);
  h.bit_rate_value = r.bits(18);
  h.marker_ok = r.flag();
  h.vbv_buffer_size = r.bits(10);
  h.constrained = r.flag();
  h.truncated = r.overrun();
  return h;
}

unsigned extension_kind(const uint8_t *body, size_t size) {
  // An empty body gives 0, which matches none of the named kinds; a first byte of 0x81 gives 8, a
  // picture coding extension.
  return size ? body[0] >> 4 : 0;
}

SequenceExtension parse_sequence_extension(const uint8_t *body, size_t size) {
  BitReader r(body, size);
  SequenceExtension e;
  r.bits(4);
  e.profile_and_level = r.bits(8);
  e.progressive_sequence = r.flag();
  e.chroma_format = r.bits(2);
  e.width_ext = r.bits(2);
  e.height_ext = r.bits(2);
  e.bit_rate_ext = r.bits(12);
  e.marker_ok = r.flag();
  e.vbv_ext = r.bits(8);
  e.low_delay = r.flag();
  e.frame_rate_ext_n = r.bits(2);
  e.frame_rate_ext_d = r.bits(5);
  return e;
}

PictureCodingExtension parse_picture_coding_extension(const uint8_t *body, size_t size) {
  BitReader r(body, size);
  PictureCodingExtension e;
  r.bits(4);
  e.f_code[0][0] = r.bits(4);
  e.f_code[0][1] = r.bits(4);
  e.f_code[1][0] = r.bits(4);
  e.f_code[1][1] = r.bits(4);
  e.intra_dc_precision = r.bits(2);
  e.picture_structure = r.bits(2);
  e.top_field_first = r.flag();
  e.frame_pred_frame_dct = r.flag();
  // Unused flags must still be read, or every later field would shift by a bit.
  r.flag();  // concealment motion vectors
  e.q_scale_type = r.flag();
  r.flag();  // intra VLC format
  r.flag();  // alternate scan
  e.repeat_first_field = r.flag();
  r.flag();  // chroma 4:2:0 type
  e.progressive_frame = r.flag();
  return e;
}

GopHeader parse_gop_header(const uint8_t *body, size_t size) {
  BitReader r(body, size);
  GopHeader g;
  g.drop_frame = r.flag();
  g.hours = r.bits(5);
  g.minutes = r.bits(6);
  g.marker_ok = r.flag();
  g.seconds = r.bits(6);
  g.pictures = r.bits(6);
  g.closed = r.flag();
  g.broken_link = r.flag();
  g.truncated = r.overrun();
  return g;
}

PictureHeader parse_picture_header(const uint8_t *body, size_t size) {
  BitReader r(body, size);
  PictureHeader p;
  p.temporal_reference = r.bits(10);
  p.coding_type = r.bits(3);
  p.vbv_delay = r.bits(16);
  if (p.coding_type == 2 || p.coding_type == 3) {
    r.flag();
    p.forward_f_code = r.bits(3);
  }
  if (p.coding_type == 3) {
    r.flag();
    p.backward_f_code = r.bits(3);
  }
  p.truncated = r.overrun();
  return p;
}

unsigned quantiser_scale(unsigned code, bool q_scale_type) {
  // The non-linear quantiser_scale table of MPEG-2.
  static const unsigned char kNonLinear[32] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
      24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  // Keeps the table index within 0..31. Code 10 then gives 20 on the linear scale and 12 on the
  // non-linear one; code 31 gives 62 and 112.
  code &= 31;
  return q_scale_type ? kNonLinear[code] : 2 * code;
}

}  // namespace quarncheck
