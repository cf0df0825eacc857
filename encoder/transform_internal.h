// Pieces shared by the portable transform kernels and their x86 variants.
#ifndef QUARN_TRANSFORM_INTERNAL_H
#define QUARN_TRANSFORM_INTERNAL_H

#include <cmath>
#include <cstdint>

namespace quarnkit {

// The frame/field decision from the vertical activity of one macroblock's
// prediction error: the summed absolute differences between neighbouring
// frame lines (15 line pairs) and between neighbouring lines of the same
// field (14 pairs). Field DCT only when it is strictly the smoother layout.
inline int field_dct_decision(int32_t frame_activity, int32_t field_activity) {
  return field_activity < frame_activity ? 1 : 0;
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

}  // namespace quarnkit

#endif
