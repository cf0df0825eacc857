/*
 * Pulls coefficient magnitudes towards zero before quantisation. DeadZoneShifts does the
 * floating-point work once per matrix, giving 64 integer shifts for each scale value, so the
 * kernel run on a macroblock only has to subtract. A caller tests Empty() first, then hands the
 * Row() of its scale to shrink_to_dead_zone().
 */
#include "quant_dead_zone.h"

#include <cmath>

#include "cpu_accel.h"

namespace quarnkit {

double checked_dead_zone(double fraction) {
  // A NaN fails the comparisons too and so becomes 0.
  return fraction >= 0.0 && fraction <= 0.5 ? fraction : 0.0;
}

DeadZoneShifts::DeadZoneShifts(const QuantTables &tables, bool intra, double fraction) {
  if (checked_dead_zone(fraction) == 0.0)
    return;
  // Both quantisers divide 16 |x| by the scaled matrix entry m: the step
  // is m / 16 coefficient units.
  shifts_.resize(static_cast<size_t>(kMaxQuantScale + 1) * 64);
  for (int q = 0; q <= kMaxQuantScale; ++q) {
    const uint16_t *scaled = intra ? tables.intra_scaled[q] : tables.non_intra_scaled[q];
    // With fraction 0.25, matrix entry 16 and scale 8, m is 128, the step is 8 and the shift is
    // 0.25 * 128 / 16 = 2.
    for (int i = 0; i < 64; ++i)
      shifts_[static_cast<size_t>(q) * 64 + i] = static_cast<uint16_t>(fraction * scaled[i] / 16.0);
  }
}

const uint16_t *DeadZoneShifts::Row(int scale) const {
  const int s = scale < 1 ? 1 : scale > kMaxQuantScale ? kMaxQuantScale : scale;
  // Needs a table that is not Empty(): the offset is added without a check.
  return shifts_.data() + static_cast<size_t>(s) * 64;
}

void shrink_to_dead_zone_c(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst) {
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    for (int i = 0; i < 64; ++i) {
      const int x = in[i];
      const int a = (x < 0 ? -x : x) - shifts[i];
      const int shrunk = a > 0 ? a : 0;
      out[i] = static_cast<int16_t>(x < 0 ? -shrunk : shrunk);
    }
    if (intra)
      out[0] = in[0];
  }
}

dead_zone_kernel select_shrink_to_dead_zone() {
  // It goes with the quantiser it works for.
  const bool vector = (cpu_accel() & CPU_MMX) != 0 && disable_simd("quant_nonintra") == 0;
  return vector ? shrink_to_dead_zone_sse2 : shrink_to_dead_zone_c;
}

void shrink_to_dead_zone(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst) {
  static const dead_zone_kernel kernel = select_shrink_to_dead_zone();
  kernel(shifts, intra, src, dst);
}

}  // namespace quarnkit
