#include "ratectl_buffer.h"

#include <algorithm>
#include <cmath>

namespace quarnkit {

void ConstantRateBuffer::Start(double bit_rate, double buffer_bits, double frame_rate) {
  rate_ = bit_rate;
  frame_rate_ = frame_rate;
  capacity_ = std::min(buffer_bits, std::floor(bit_rate * kLargestDelay / kClock));
  occupancy_ = capacity_;
  reference_fields_ = -1;
}

int ConstantRateBuffer::Delay(int64_t header_bits) const {
  const double delay = std::floor((occupancy_ - static_cast<double>(header_bits)) * kClock / rate_);
  return static_cast<int>(std::max(0.0, std::min<double>(kLargestDelay, delay)));
}

int64_t ConstantRateBuffer::Remove(int64_t bits, int type, double fields) {
  // A B picture is shown as it is decoded; a reference picture only when
  // the next reference is, so the time to the next removal is the display
  // time of the reference before it.
  double interval_fields = fields;
  if (type != 3) {
    if (reference_fields_ >= 0)
      interval_fields = reference_fields_;
    reference_fields_ = fields;
  }
  occupancy_ += rate_ * interval_fields / (2 * frame_rate_) - static_cast<double>(bits);
  if (occupancy_ <= capacity_)
    return 0;
  const int64_t stuffing = static_cast<int64_t>(std::ceil((occupancy_ - capacity_) / 8));
  occupancy_ -= 8.0 * static_cast<double>(stuffing);
  return stuffing;
}

void VariableRateBuffer::Start(double peak_rate, double buffer_bits, double field_rate) {
  peak_rate_ = peak_rate;
  capacity_ = buffer_bits;
  field_rate_ = field_rate;
  occupancy_ = capacity_;
}

void VariableRateBuffer::Remove(int64_t bits, double fields) {
  occupancy_ = std::min(capacity_, occupancy_ - static_cast<double>(bits) + Fill(fields));
}

}  // namespace quarnkit
