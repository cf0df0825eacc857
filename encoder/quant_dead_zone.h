// Dead zones of the quantiser: before the plain quantiser rounds them, the
// coefficient magnitudes of a block are moved towards zero by a fraction of
// their quantiser step. Levels just above a rounding threshold, which cost
// nearly as many bits as larger ones and lower the error least, then
// become the level below; on detailed content that saves more bits than it
// costs in quality. Intra blocks keep their DC, which is coded apart.
#ifndef QUARN_QUANT_DEAD_ZONE_H
#define QUARN_QUANT_DEAD_ZONE_H

#include <cstdint>
#include <vector>

#include "quantize.h"

namespace quarnkit {

// Fractions of a step outside [0, 0.5] mean 0: no dead zone.
double checked_dead_zone(double fraction);

// The shifts of one matrix, by quantiser scale value and coefficient.
class DeadZoneShifts {
 public:
  // No dead zone: Empty() and no shifts.
  DeadZoneShifts() = default;
  // fraction of the step of every scaled entry (intra or non-intra).
  DeadZoneShifts(const QuantTables &tables, bool intra, double fraction);
  bool Empty() const { return shifts_.empty(); }
  // The 64 shifts at quantiser scale value `scale` (clamped to the tables').
  const uint16_t *Row(int scale) const;

 private:
  std::vector<uint16_t> shifts_;
};

// dst = the six blocks of src with every magnitude reduced by its shift
// (never past zero); intra blocks keep their DC. The fastest variant for
// this processor.
void shrink_to_dead_zone(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst);

// The variants: portable, and SSE2 (the same values for every input).
typedef void (*dead_zone_kernel)(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst);
void shrink_to_dead_zone_c(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst);
void shrink_to_dead_zone_sse2(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst);
dead_zone_kernel select_shrink_to_dead_zone();

}  // namespace quarnkit

#endif
