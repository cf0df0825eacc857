// Portable sums of absolute differences: the reference every variant in
// simd/ is checked against.
#include <climits>
#include <cstdlib>

#include "motionsearch.h"

namespace {

inline int avg2(int a, int b) {
  return (a + b + 1) >> 1;
}
inline int avg4(int a, int b, int c, int d) {
  // One rounding over the whole sum, which nested avg2 calls would not match: 0, 0, 0, 1 gives 3
  // >> 2 = 0, while avg2(avg2(0, 0), avg2(0, 1)) gives 1.
  return (a + b + c + d + 2) >> 2;
}

}  // namespace

int sad_00(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int limit) {
  int sum = 0;
  for (int row = 0; row < h; ++row) {
    for (int i = 0; i < 16; ++i) sum += std::abs(blk1[i] - blk2[i]);
    // Tested only after a full row, so at least one row is summed when h is positive, even with a
    // limit of 0.
    if (sum >= limit) break;
    blk1 += stride;
    blk2 += stride;
  }
  return sum;
}

// Reads 17 columns of blk1, one past the block's right edge.
int sad_01(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 16; ++i) sum += std::abs(avg2(blk1[i], blk1[i + 1]) - blk2[i]);
  return sum;
}

// Reads row h of blk1, one below the block.
int sad_10(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 16; ++i) sum += std::abs(avg2(blk1[i], blk1[i + stride]) - blk2[i]);
  return sum;
}

int sad_11(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 16; ++i)
      sum += std::abs(avg4(blk1[i], blk1[i + 1], blk1[i + stride], blk1[i + stride + 1]) - blk2[i]);
  return sum;
}

void halfpel_sads_3x3(const uint8_t *ref, const uint8_t *blk, int stride, int h, int *sads) {
  // A half-pel step left or up is the same as a half-pel step right or down from the previous
  // sample, so the negative offsets start at ref - 1 or one row higher.
  const uint8_t *above = ref - stride;
  sads[0] = sad_11(above - 1, blk, stride, h);
  sads[1] = sad_10(above, blk, stride, h);
  sads[2] = sad_11(above, blk, stride, h);
  sads[3] = sad_01(ref - 1, blk, stride, h);
  // A 16 x 16 sum is at most 65280, so INT_MAX never stops it early.
  sads[4] = sad_00(ref, blk, stride, h, INT_MAX);
  sads[5] = sad_01(ref, blk, stride, h);
  sads[6] = sad_11(ref - 1, blk, stride, h);
  sads[7] = sad_10(ref, blk, stride, h);
  sads[8] = sad_11(ref, blk, stride, h);
}

int sad_sub22(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 8; ++i) sum += std::abs(blk1[i] - blk2[i]);
  return sum;
}

int sad_sub44(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh) {
  // A qh of 0 still compares one row, and 3 is rounded up to 4 rows.
  const int rows = qh <= 1 ? 1 : qh == 2 ? 2 : 4;
  int sum = 0;
  for (int row = 0; row < rows; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 4; ++i) sum += std::abs(blk1[i] - blk2[i]);
  return sum;
}

int bsad(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf, int hyf,
         int hxb, int hyb, int h) {
  // The offset pointers advance with their base pointer, so the four samples keep their relative
  // positions on each row.
  const uint8_t *pfa = pf + hxf, *pfb = pf + stride * hyf, *pfc = pfb + hxf;
  const uint8_t *pba = pb + hxb, *pbb = pb + stride * hyb, *pbc = pbb + hxb;
  int sum = 0;
  for (int row = 0; row < h; ++row) {
    for (int i = 0; i < 16; ++i) {
      const int fwd = avg4(pf[i], pfa[i], pfb[i], pfc[i]);
      const int bwd = avg4(pb[i], pba[i], pbb[i], pbc[i]);
      // Each direction is rounded before the two are combined: fwd 10 and bwd 13 give 24 >> 1 =
      // 12. Merging all eight samples into one average could round differently.
      sum += std::abs(avg2(fwd, bwd) - target[i]);
    }
    pf += stride, pfa += stride, pfb += stride, pfc += stride;
    pb += stride, pba += stride, pbb += stride, pbc += stride;
    target += stride;
  }
  return sum;
}
