// Double-precision reference inverse DCT (ISO/IEC 13818-2 Annex A), the
// yardstick of the IEEE 1180 accuracy measure. Not clipped.
#include <cmath>

#include "transform.h"
#include "transform_internal.h"

namespace quarnkit {

namespace {

const CosineTable &idct_cosines() {
  static const CosineTable coslu = CosineTable::Build();
  return coslu;
}

}  // namespace

void init_idct_ref() { idct_cosines(); }

void idct_ref(int16_t *block) {
  const CosineTable &idct_coslu = idct_cosines();
  double tmp[8][8];
  // tmp[v][x] = sum_u F[v][u] coslu[x][u], then along v.
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      for (int u = 0; u < 8; ++u)
        s += block[8 * v + u] * idct_coslu.c[x][u];
      tmp[v][x] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      for (int v = 0; v < 8; ++v)
        s += tmp[v][x] * idct_coslu.c[y][v];
      block[8 * y + x] = round_half_away(s);
    }
}

}  // namespace quarnkit
