// Portable sums of squared differences and block variance.
#include "motionsearch.h"

namespace {

inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
inline int avg4(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

}  // namespace

int sumsq(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy, int h) {
  // With hx = 1 and hy = 0, below equals blk1 and diag equals right. Samples 3 and 4 then give (3
  // + 4 + 3 + 4 + 2) >> 2 = 4, the same as avg2(3, 4).
  const uint8_t *right = blk1 + hx, *below = blk1 + stride * hy, *diag = below + hx;
  int sum = 0;
  for (int row = 0; row < h; ++row) {
    for (int i = 0; i < 16; ++i) {
      // The four-sample average with repeated samples is exactly the plain or
      // two-sample one for whole-pel components.
      const int d = avg4(blk1[i], right[i], below[i], diag[i]) - blk2[i];
      // The largest 16 x 16 total is 256 * 65025 = 16646400, well within int.
      sum += d * d;
    }
    blk1 += stride, right += stride, below += stride, diag += stride, blk2 += stride;
  }
  return sum;
}

int bsumsq(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
           int hyf, int hxb, int hyb, int h) {
  const uint8_t *pfa = pf + hxf, *pfb = pf + stride * hyf, *pfc = pfb + hxf;
  const uint8_t *pba = pb + hxb, *pbb = pb + stride * hyb, *pbc = pbb + hxb;
  int sum = 0;
  for (int row = 0; row < h; ++row) {
    for (int i = 0; i < 16; ++i) {
      const int fwd = avg4(pf[i], pfa[i], pfb[i], pfc[i]);
      const int bwd = avg4(pb[i], pba[i], pbb[i], pbc[i]);
      // The difference is taken from the already rounded prediction, so it is a whole number
      // before squaring.
      const int d = avg2(fwd, bwd) - target[i];
      sum += d * d;
    }
    pf += stride, pfa += stride, pfb += stride, pfc += stride;
    pb += stride, pba += stride, pbb += stride, pbc += stride;
    target += stride;
  }
  return sum;
}

int sumsq_sub22(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 8; ++i) {
      const int d = blk1[i] - blk2[i];
      sum += d * d;
    }
  return sum;
}

// Takes no half-pel offsets: both predictions are read at their whole sample positions and
// averaged once, rounding up on a half.
int bsumsq_sub22(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, pf += stride, pb += stride, target += stride)
    for (int i = 0; i < 8; ++i) {
      const int d = avg2(pf[i], pb[i]) - target[i];
      sum += d * d;
    }
  return sum;
}

void variance(const uint8_t *p, int size, int stride, int *var_out, int *mean_out) {
  if (size < 1) {
    *var_out = 0;
    *mean_out = 0;
    return;
  }
  // For sizes up to 16, s is at most 65280 and its square 4261478400 still fits in 32 unsigned
  // bits; s * s / n then never exceeds q, so the subtraction cannot wrap.
  uint32_t s = 0, q = 0;
  for (int row = 0; row < size; ++row, p += stride)
    for (int i = 0; i < size; ++i) {
      s += p[i];
      q += static_cast<uint32_t>(p[i]) * p[i];
    }
  const uint32_t n = static_cast<uint32_t>(size) * static_cast<uint32_t>(size);
  *mean_out = static_cast<int>(s / n);
  *var_out = static_cast<int>(q - s * s / n);
}
