#include "quant_dead_zone.h"

#include <cmath>

namespace quarnkit {

double checked_dead_zone(double fraction) {
  return fraction >= 0.0 && fraction <= 0.5 ? fraction : 0.0;
}

void shrink_to_dead_zone(const QuantTables *tables, bool intra, int scale, double fraction,
                         const int16_t *src, int16_t *dst) {
  const int s = scale < 1 ? 1 : scale > kMaxQuantScale ? kMaxQuantScale : scale;
  // Both quantisers divide 16 |x| by the scaled matrix entry m: the step
  // is m / 16, and the shift fraction * m / 16 is m times the fraction
  // in 1/256ths, over 4096.
  const uint16_t *scaled = intra ? tables->intra_scaled[s] : tables->non_intra_scaled[s];
  const int fraction_4096 = static_cast<int>(std::lround(fraction * 256.0));
  int shift[64];
  for (int i = 0; i < 64; ++i)
    shift[i] = (scaled[i] * fraction_4096) >> 12;
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    for (int i = 0; i < 64; ++i) {
      const int x = in[i];
      const int a = (x < 0 ? -x : x) - shift[i];
      const int shrunk = a > 0 ? a : 0;
      out[i] = static_cast<int16_t>(x < 0 ? -shrunk : shrunk);
    }
    if (intra)
      out[0] = in[0];
  }
}

}  // namespace quarnkit
