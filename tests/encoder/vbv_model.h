// A model of the decoder's video buffer, independent of the encoder: it
// reads a video elementary stream (its sequence headers and extensions and
// its pictures' headers), times the pictures' removals as a decoder does
// and checks that the buffer neither under- nor overflows, and, for a
// constant-rate stream, that each vbv_delay is the delay the arrival of the
// picture's start code at the constant rate gives.
#ifndef QUARN_TESTS_VBV_MODEL_H
#define QUARN_TESTS_VBV_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vbv_model {

constexpr int kDelayUnspecified = 0xFFFF;
constexpr double kClock = 90000.0;  // vbv_delay units per second

struct EsPicture {
  int64_t begin = 0;           // bit offset of its first header (sequence, GOP or picture)
  int64_t start_code_end = 0;  // bit offset just behind its picture start code
  int64_t size = 0;            // bits removed with it: its headers to the next picture's
  int type = 0;                // 1 I, 2 P, 3 B
  int vbv_delay = kDelayUnspecified;
  double fields = 2;  // display duration in field periods
};

struct EsStream {
  double bit_rate = 0;     // bit/s; 0 when the header says variable (MPEG-1 all ones)
  int64_t buffer = 0;      // vbv_buffer_size in bits
  double frame_rate = 0;   // frames per second
  int64_t total = 0;       // bits in the stream
  std::vector<EsPicture> pictures;
};

// Fills `stream` from the bytes; false, with the reason, when the stream has
// no sequence header before its first picture or a header is cut short.
bool Parse(const uint8_t *data, size_t size, EsStream *stream, std::string *error);

struct Report {
  bool constant_rate = false;  // the first picture codes a vbv_delay
  double min_fullness = 0;     // bits, just after a removal
  double max_fullness = 0;     // bits, just before a removal
  int64_t largest_picture = 0;
  int max_delay_error = 0;     // 90 kHz ticks, constant rate only
  // Variable rate: what the buffer would hold when the picture after the
  // last is due, had the stream gone on (what a stream joined behind this
  // one finds).
  double end_fullness = 0;
  std::vector<std::string> violations;
};

// `tolerance` is the difference in 90 kHz ticks allowed between a coded
// vbv_delay and the modelled one.
Report Check(const EsStream &stream, int tolerance);

}  // namespace vbv_model

#endif
