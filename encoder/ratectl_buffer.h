// The decoder's buffer of a constant-rate stream, as the coded pictures
// fill and drain it: the stream arrives at the declared rate without a
// pause, so each picture's vbv_delay follows from what the buffer holds at
// its removal, and where the coding falls short of the rate the stream
// must be stuffed, or the buffer would overflow.
#ifndef QUARN_RATECTL_BUFFER_H
#define QUARN_RATECTL_BUFFER_H

#include <cstdint>

namespace quarnkit {

class ConstantRateBuffer {
 public:
  // vbv_delay counts 90 kHz ticks in 16 bits; 0xFFFF is reserved for
  // streams that code none.
  static constexpr int kLargestDelay = 0xFFFE;
  static constexpr double kClock = 90000.0;

  // Starts full: the first picture is removed once the stream has filled
  // the buffer (or as much of it as the largest delay reaches), which is
  // also where the rate control starts its own reckoning.
  void Start(double bit_rate, double buffer_bits, double frame_rate);

  // The vbv_delay of the next picture, whose headers up to the end of its
  // picture start code take `header_bits`.
  int Delay(int64_t header_bits) const;

  // Removes the next picture, of `bits` bits shown for `fields` field
  // periods, with `type` 1 I, 2 P, 3 B. Returns the stuffing in bytes that
  // must follow it so that the buffer holds no more than it may at the
  // following removal.
  int64_t Remove(int64_t bits, int type, double fields);

  // Bits in the buffer just before the next removal.
  double Occupancy() const { return occupancy_; }
  // The most the buffer may hold at a removal.
  double Capacity() const { return capacity_; }

 private:
  double rate_ = 0;
  double capacity_ = 0;
  double frame_rate_ = 0;
  double occupancy_ = 0;
  double reference_fields_ = -1;  // display fields of the last I or P picture
};

// The decoder's buffer of a variable-rate stream: it fills at the peak
// rate while it is not full and waits while it is, so what a picture
// leaves only matters until the buffer has filled again.
class VariableRateBuffer {
 public:
  // Starts full, as a variable-rate stream does.
  void Start(double peak_rate, double buffer_bits, double field_rate);
  // Removes a picture of `bits` bits shown for `fields` field periods and
  // fills the buffer up to the next removal.
  void Remove(int64_t bits, double fields);
  // Bits in the buffer just before the next removal.
  double Occupancy() const { return occupancy_; }
  double Capacity() const { return capacity_; }
  // What the buffer gains over `fields` field periods when not full.
  double Fill(double fields) const { return field_rate_ > 0 ? peak_rate_ * fields / field_rate_ : 0.0; }

 private:
  double peak_rate_ = 0;
  double capacity_ = 0;
  double field_rate_ = 0;
  double occupancy_ = 0;
};

}  // namespace quarnkit

#endif
