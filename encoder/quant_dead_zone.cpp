#include "quant_dead_zone.h"

#include <cmath>

namespace quarnkit {

double checked_dead_zone(double fraction) {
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
    for (int i = 0; i < 64; ++i)
      shifts_[static_cast<size_t>(q) * 64 + i] = static_cast<uint16_t>(fraction * scaled[i] / 16.0);
  }
}

const uint16_t *DeadZoneShifts::Row(int scale) const {
  const int s = scale < 1 ? 1 : scale > kMaxQuantScale ? kMaxQuantScale : scale;
  return shifts_.data() + static_cast<size_t>(s) * 64;
}

void shrink_to_dead_zone(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst) {
  // 16-bit arithmetic throughout (coefficients stay within +-2048), which
  // the compiler turns into vector code: this runs for every mode tried.
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    for (int i = 0; i < 64; ++i) {
      const int16_t x = in[i];
      const int16_t a = static_cast<int16_t>(x < 0 ? -x : x);
      const int16_t shift = static_cast<int16_t>(shifts[i]);
      const int16_t shrunk = static_cast<int16_t>(a > shift ? a - shift : 0);
      out[i] = static_cast<int16_t>(x < 0 ? -shrunk : shrunk);
    }
    if (intra)
      out[0] = in[0];
  }
}

}  // namespace quarnkit
