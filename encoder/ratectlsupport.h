// Arithmetic shared by the first- and second-pass rate controllers.
#ifndef QUARN_RATECTLSUPPORT_H
#define QUARN_RATECTLSUPPORT_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace quarnkit {

namespace ratectl_support {

// (int)x, truncating toward zero, but saturating instead of overflowing:
// targets are computed in double from rates and complexities that an
// extreme stream can push past the range of int.
inline int TruncToInt(double x) {
  if (std::isnan(x))
    return 0;
  if (x >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (x <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(x);
}

inline int SaturateToInt(int64_t x) {
  if (x > INT_MAX)
    return INT_MAX;
  if (x < INT_MIN)
    return INT_MIN;
  return static_cast<int>(x);
}

// Quantiser divisor for a macroblock of prediction-error variance v: flat
// macroblocks (v below half the ceiling) get the full boost, the divisor
// falls linearly to 1 at the ceiling, and busier macroblocks get none.
inline double ActivityBoost(double v, double boost, double ceiling) {
  if (!(v < ceiling))
    return 1.0;
  const double half = ceiling / 2;
  if (v < half)
    return boost;
  return (boost - 1.0) * (1.0 - (v - half) / half) + 1.0;
}

// The bits a still picture's coding may take before its trailers: its
// headers and slices must fit the still size and the buffer the sequence
// header declares together with the byte the slices end in and the
// sequence end code that closes every still.
inline int StillBudgetBits(int still_size, double vbv_buffer_bits) {
  constexpr double kTrailerBits = 8 + 32;
  return TruncToInt(std::min(8.0 * still_size, vbv_buffer_bits) - kTrailerBits);
}

}  // namespace ratectl_support

}  // namespace quarnkit

#endif
