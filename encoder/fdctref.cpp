// Double-precision reference DCT pair: the separable definition of
// ISO/IEC 13818-2 Annex A evaluated directly, the yardstick of IEEE 1180.
#include <cmath>

#include "transform.h"
#include "transform_internal.h"

namespace quarnkit {

namespace {

// Built on first use (thread-safe), so the reference works before
// init_transform() has run.
const CosineTable &fdct_cosines() {
  static const CosineTable coslu = CosineTable::Build();
  return coslu;
}

}  // namespace

void init_fdct_ref() { fdct_cosines(); }

void fdct_ref(int16_t *block) {
  const CosineTable &fdct_coslu = fdct_cosines();
  double tmp[8][8];
  // Inner sum over x first: tmp[y][u] = sum_x f[y][x] coslu[x][u].
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0.0;
      for (int x = 0; x < 8; ++x)
        s += block[8 * y + x] * fdct_coslu.c[x][u];
      tmp[y][u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0.0;
      for (int y = 0; y < 8; ++y)
        s += tmp[y][u] * fdct_coslu.c[y][v];
      block[8 * v + u] = round_half_away(s);
    }
}

}  // namespace quarnkit
