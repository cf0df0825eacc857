// The fields of MPEG-1/MPEG-2 video headers that the checks read, parsed
// from the bytes after their start codes.
#ifndef QUARN_CHECK_VIDEO_HEADERS_H
#define QUARN_CHECK_VIDEO_HEADERS_H

#include <cstddef>
#include <cstdint>

namespace quarncheck {

struct SequenceHeader {
  unsigned width = 0, height = 0;
  unsigned aspect_code = 0, frame_rate_code = 0;
  uint32_t bit_rate_value = 0;  // units of 400 bit/s
  unsigned vbv_buffer_size = 0;  // units of 16384 bits
  bool constrained = false;
  bool marker_ok = true;
  bool truncated = false;
};

struct SequenceExtension {
  unsigned profile_and_level = 0;
  bool progressive_sequence = false;
  unsigned chroma_format = 0;
  unsigned width_ext = 0, height_ext = 0;
  unsigned bit_rate_ext = 0, vbv_ext = 0;
  bool low_delay = false;
  unsigned frame_rate_ext_n = 0, frame_rate_ext_d = 0;
  bool marker_ok = true;
};

struct GopHeader {
  bool drop_frame = false;
  unsigned hours = 0, minutes = 0, seconds = 0, pictures = 0;
  bool closed = false, broken_link = false;
  bool marker_ok = true;
  bool truncated = false;
};

struct PictureHeader {
  unsigned temporal_reference = 0;
  unsigned coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
  unsigned vbv_delay = 0;
  unsigned forward_f_code = 0, backward_f_code = 0;
  bool truncated = false;
};

struct PictureCodingExtension {
  unsigned f_code[2][2] = {{0, 0}, {0, 0}};
  unsigned intra_dc_precision = 0;
  unsigned picture_structure = 3;  // 1 top field, 2 bottom field, 3 frame
  bool top_field_first = false;
  bool frame_pred_frame_dct = false;
  bool q_scale_type = false;
  bool repeat_first_field = false;
  bool progressive_frame = false;
};

// Extension kinds, from the extension start code's first four bits.
enum : unsigned { kSequenceExtension = 1, kSequenceDisplayExtension = 2,
                  kPictureCodingExtension = 8 };

SequenceHeader parse_sequence_header(const uint8_t *body, size_t size);
unsigned extension_kind(const uint8_t *body, size_t size);
SequenceExtension parse_sequence_extension(const uint8_t *body, size_t size);
PictureCodingExtension parse_picture_coding_extension(const uint8_t *body, size_t size);
GopHeader parse_gop_header(const uint8_t *body, size_t size);
PictureHeader parse_picture_header(const uint8_t *body, size_t size);

// MPEG-2 quantiser_scale for a code, linear or non-linear.
unsigned quantiser_scale(unsigned code, bool q_scale_type);

}  // namespace quarncheck

#endif
