// The video buffering verifier: bits enter the decoder's buffer at the
// declared rate and each picture leaves whole at its decoding time.
// With vbv_delay coded (constant rate) the first picture's delay fixes when
// the data starts to arrive and the buffer must neither overflow nor
// underflow; with vbv_delay 0xFFFF (variable rate) data enters at the
// maximum rate only while the buffer has room, and decoding starts with a
// full buffer, so only underflow can happen.
//
// A picture is judged once the stream is known far enough past it (a
// buffer's worth of bits), so the model keeps only the pictures of about
// one buffer and works on a stream read in one pass.
#ifndef QUARN_CHECK_VBV_MODEL_H
#define QUARN_CHECK_VBV_MODEL_H

#include <deque>
#include <string>

#include "check_report.h"
#include "picture_record.h"

namespace quarncheck {

class VbvModel {
 public:
  VbvModel(Report &report, PictureSink *sink, std::string where)
      : report_(report), sink_(sink), where_(std::move(where)) {}

  // From the first sequence header: rate in bit/s, buffer in bits.
  void configure(double rate, double buffer);
  bool configured() const { return rate_ > 0; }
  // Pictures in decoding order, their decode times set.
  void add(const PictureRecord &picture);
  // Bits of the stream read so far.
  void seen(uint64_t bits);
  void finish(uint64_t total_bits);

  double peak_fullness() const { return peak_; }

 private:
  void judge(PictureRecord picture, uint64_t known_bits);

  Report &report_;
  PictureSink *sink_;
  std::string where_;
  double rate_ = 0, buffer_ = 0;
  bool constant_rate_ = false;
  bool started_ = false;
  bool waited_ = false;       // a late picture has moved the model
  double arrival_start_ = 0;  // constant rate: when bit 0 arrives
  double fullness_ = 0;       // variable rate: bits held
  double entered_ = 0;        // variable rate: bits entered so far
  double last_time_ = 0;
  double peak_ = 0;
  std::deque<PictureRecord> waiting_;
};

}  // namespace quarncheck

#endif
