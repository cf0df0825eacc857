#include "vbv_model.h"

#include <algorithm>
#include <cmath>

namespace quarncheck {

// Encoders round the delay to whole ticks and may clamp it; a millisecond
// either way is their rounding, more is a wrong delay.
static const double kVbvDelayTolerance = 90;

void VbvModel::configure(double rate, double buffer) {
  rate_ = rate;
  buffer_ = buffer;
}

void VbvModel::add(const PictureRecord &picture) {
  if (!configured()) return;
  waiting_.push_back(picture);
}

void VbvModel::seen(uint64_t bits) {
  while (!waiting_.empty() && bits > waiting_.front().end_bits + buffer_) {
    PictureRecord p = waiting_.front();
    waiting_.pop_front();
    judge(p, bits);
  }
}

void VbvModel::finish(uint64_t total_bits) {
  while (!waiting_.empty()) {
    PictureRecord p = waiting_.front();
    waiting_.pop_front();
    judge(p, total_bits);
  }
}

void VbvModel::judge(PictureRecord p, uint64_t known_bits) {
  const double size = (double)p.bits();
  const std::string where =
      format_string("%s picture %llu (%c)", where_.c_str(), (unsigned long long)p.index,
                    p.type);
  if (!started_) {
    started_ = true;
    constant_rate_ = p.vbv_delay != 0xFFFF;
    if (constant_rate_) {
      // vbv_delay counts from the arrival of the picture start code.
      arrival_start_ = p.decode_time - p.vbv_delay / 90000.0 - (p.header_bits + 32) / rate_;
    } else {
      fullness_ = std::min(buffer_, (double)known_bits);
      entered_ = fullness_;
      last_time_ = p.decode_time;
    }
  }
  double before;
  if (constant_rate_) {
    double arrived = std::min((double)known_bits, rate_ * (p.decode_time - arrival_start_));
    arrived = std::max(arrived, 0.0);
    before = arrived - (double)p.start_bits;
    if (arrived + 0.5 < (double)p.end_bits)
      report_.add("vbv-underflow", p.offset, where,
                  format_string("VBV underflow: %.0f bits of the picture not yet arrived at "
                                "its decoding time %.3f s",
                                (double)p.end_bits - arrived, p.decode_time));
    // Each picture's vbv_delay must tell the time from its start code's
    // arrival to its decoding, as the model has it (while no late picture
    // has moved the model off the coded delays).
    if (!waited_ && p.vbv_delay != 0xFFFF) {
      const double modelled =
          (p.decode_time - arrival_start_ - (p.header_bits + 32) / rate_) * 90000;
      if (std::fabs(modelled - p.vbv_delay) > kVbvDelayTolerance)
        report_.add("vbv-delay", p.offset, where,
                    format_string("vbv_delay %u, but the picture's start code arrives %.0f "
                                  "ticks (of 90 kHz) before its decoding",
                                  p.vbv_delay, modelled));
    }
    if (arrived + 0.5 < (double)p.end_bits) {
      waited_ = true;
      // The decoder waits for the rest of the picture: later pictures are
      // judged from there, so one late picture is reported once.
      arrival_start_ -= ((double)p.end_bits - arrived) / rate_;
      arrived = (double)p.end_bits;
      before = arrived - (double)p.start_bits;
    }
    if (before > buffer_ + 0.5)
      report_.add("vbv-overflow", p.offset, where,
                  format_string("VBV overflow: buffer holds %.0f bits, %.0f more than its "
                                "%.0f",
                                before, before - buffer_, buffer_));
    p.vbv_before = std::max(before, 0.0);
    p.vbv_after = std::max(before - size, 0.0);
  } else {
    // Fill at the maximum rate while there is room, until this picture's time.
    double dt = std::max(p.decode_time - last_time_, 0.0);
    double room = buffer_ - fullness_;
    double more = std::min({rate_ * dt, room, (double)known_bits - entered_});
    more = std::max(more, 0.0);
    fullness_ += more;
    entered_ += more;
    last_time_ = p.decode_time;
    before = fullness_;
    if (before + 0.5 < size)
      report_.add("vbv-underflow", p.offset, where,
                  format_string("VBV underflow: the picture has %.0f bits, the buffer only "
                                "%.0f at its decoding time %.3f s (short by %.0f)",
                                size, before, p.decode_time, size - before));
    fullness_ = std::max(before - size, 0.0);
    // A picture that was not all there leaves with what had entered of it.
    if (before < size) entered_ = std::max(entered_, (double)p.end_bits);
    p.vbv_before = before;
    p.vbv_after = fullness_;
  }
  p.vbv_size = buffer_;
  peak_ = std::max(peak_, p.vbv_before);
  if (sink_) sink_->on_picture(p);
}

}  // namespace quarncheck
