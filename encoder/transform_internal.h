// Pieces shared by the portable transform kernels and their x86 variants.
#ifndef QUARN_TRANSFORM_INTERNAL_H
#define QUARN_TRANSFORM_INTERNAL_H

#include <cmath>
#include <cstdint>

// The frame/field decision from the field sums of one macroblock's
// prediction error: t on the top-field lines, b on the line below each
// (128 pairs). Field DCT unless the two fields correlate strongly.
inline int field_dct_decision(int32_t st, int32_t sb, int32_t stt, int32_t sbb, int32_t stb) {
  const int32_t vt = stt - (st * st) / 128;
  const int32_t vb = sbb - (sb * sb) / 128;
  if ((vt > 0) != (vb > 0))
    return 1;
  const int32_t r = stb - (st * sb) / 128;
  const double d = std::sqrt(static_cast<double>(vt) * static_cast<double>(vb));
  return r > 0.5 * d ? 0 : 1;
}

// Rounds half away from zero, as the reference transforms require.
inline int16_t round_half_away(double a) {
  const double r = a < 0.0 ? -std::trunc(0.5 - a) : std::trunc(a + 0.5);
  // Keep the low 16 bits of the rounded value, without undefined conversion
  // of values outside the int range.
  if (!(r > -2147483648.0 && r < 2147483648.0))
    return r > 0 ? 32767 : -32768;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(r))));
}

// coslu[x][u] = C(u)/2 * cos((2x + 1) u pi / 16), C(0) = 1/sqrt(2): the
// basis of the reference transforms.
struct CosineTable {
  double c[8][8];
  static CosineTable Build() {
    CosineTable t;
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) {
        double v = 0.5 * std::cos((2 * x + 1) * u * M_PI / 16.0);
        if (u == 0)
          v /= std::sqrt(2.0);
        t.c[x][u] = v;
      }
    return t;
  }
};

// sqrt(2) * cos(k * pi / 16) in 1.14 fixed point, k = 0..7, with k = 0 taken
// as 1 (the DC basis weight folded into the common 1/(2 sqrt 2) factor).
constexpr int16_t kDctWeight[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};

#endif
