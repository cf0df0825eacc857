// One coded picture as the checks see it: the row of the per-picture
// statistics and a point of the plot.
#ifndef QUARN_CHECK_PICTURE_RECORD_H
#define QUARN_CHECK_PICTURE_RECORD_H

#include <cstdint>
#include <string>

namespace quarncheck {

struct PictureRecord {
  uint64_t index = 0;         // decode order, from 0
  uint64_t offset = 0;        // file position of its picture start code
  uint64_t start_bits = 0;    // stream position of its first header, in bits
  uint64_t end_bits = 0;      // and of the next picture's first header
  uint64_t header_bits = 0;   // stream position of its picture start code, in bits
  char type = '?';            // I, P, B, D
  unsigned structure = 3;     // 1 top field, 2 bottom field, 3 frame
  unsigned temporal_reference = 0;
  unsigned vbv_delay = 0xFFFF;
  unsigned fields = 2;        // display duration in fields
  double decode_time = 0;     // seconds from the first picture's decoding
  double quantiser = 0;       // mean quantiser_scale of its slices
  double vbv_before = 0;      // buffer fullness in bits before and after removal
  double vbv_after = 0;
  double vbv_size = 0;        // the declared buffer, in bits
  bool top_field_first = false, repeat_first_field = false, progressive_frame = true;
  char time_code[16] = "";    // of a group of pictures it is the first of

  uint64_t bits() const { return end_bits - start_bits; }
};

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  virtual void on_picture(const PictureRecord &picture) = 0;
};

// A line for each header of a video stream as it is read: sequence
// headers and extensions, groups of pictures, pictures with their slices.
class HeaderSink {
 public:
  virtual ~HeaderSink() = default;
  virtual void on_header(uint64_t offset, const std::string &stream, const std::string &line) = 0;
};

}  // namespace quarncheck

#endif
