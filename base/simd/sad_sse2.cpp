// SSE2 sums of absolute differences. On x86-64 the basic and the extended
// tier have the same instructions for these kernels (psadbw, pavgb), so both
// names share one body.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <emmintrin.h>

#include "simd/simd_load.h"

using namespace quarn_simd;

namespace {

// Each psadbw leaves two partial sums, one for each eight bytes, in separate 64-bit lanes; they
// are accumulated with 64-bit adds and joined once at the end by hsum_sad. A height of zero or
// less reads nothing and gives 0.
inline int sad16(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  __m128i acc = _mm_setzero_si128();
  int row = 0;
  for (; row + 2 <= h; row += 2, blk1 += 2 * stride, blk2 += 2 * stride) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(blk1), load16(blk2)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(blk1 + stride), load16(blk2 + stride)));
  }
  // An odd height leaves one row, and both pointers already stand on it: with h = 5 the loop takes
  // rows 0 to 3 and this takes row 4.
  if (row < h)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(blk1), load16(blk2)));
  return hsum_sad(acc);
}

// Only blk1 is interpolated; blk2 is read at whole samples. In the names of the wrappers below,
// the first digit is hy and the second hx, so sad_01 passes hx = 1, hy = 0.
inline int sad16_half(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int hx,
                      int hy) {
  __m128i acc = _mm_setzero_si128();
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(pred_row(blk1, stride, hx, hy), load16(blk2)));
  return hsum_sad(acc);
}

// Two 8-byte rows share one register, so a single psadbw covers both; an odd last row is compared
// on its own.
inline int sad8(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  __m128i acc = _mm_setzero_si128();
  int row = 0;
  for (; row + 2 <= h; row += 2, blk1 += 2 * stride, blk2 += 2 * stride)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load8x2(blk1, blk1 + stride),
                                          load8x2(blk2, blk2 + stride)));
  if (row < h)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load8(blk1), load8(blk2)));
  return hsum_sad(acc);
}

// qh selects one, two or four rows. Unlike the other kernels here, it still compares one row when
// qh is 0.
inline int sad4(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh) {
  if (qh <= 1)
    return _mm_cvtsi128_si32(_mm_sad_epu8(load4(blk1), load4(blk2)));
  __m128i a = _mm_unpacklo_epi32(load4(blk1), load4(blk1 + stride));
  __m128i b = _mm_unpacklo_epi32(load4(blk2), load4(blk2 + stride));
  // Any qh above 2 takes all four rows, so 3 reads and sums as much as 4, as rows_of_qh does in
  // the search stages.
  if (qh > 2) {
    a = _mm_unpacklo_epi64(
        a, _mm_unpacklo_epi32(load4(blk1 + 2 * stride), load4(blk1 + 3 * stride)));
    b = _mm_unpacklo_epi64(
        b, _mm_unpacklo_epi32(load4(blk2 + 2 * stride), load4(blk2 + 3 * stride)));
  }
  return hsum_sad(_mm_sad_epu8(a, b));
}

inline int bsad16(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride,
                  int hxf, int hyf, int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int row = 0; row < h; ++row, pf += stride, pb += stride, target += stride) {
    // The two predictions are already at their half-pel positions when they are averaged, and
    // pavgb rounds up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
    const __m128i p = _mm_avg_epu8(pred_row(pf, stride, hxf, hyf), pred_row(pb, stride, hxb, hyb));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(p, load16(target)));
  }
  return hsum_sad(acc);
}

}  // namespace

int sad_00_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int) {
  return sad16(blk1, blk2, stride, h);
}
// nearest4_sads_at_edge passes a limit of 0 and uses the result as the complete SAD, so stopping
// early here would break the whole-pel stage at the window's edge.
int sad_00_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int) {
  return sad16(blk1, blk2, stride, h);
}
int sad_01_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_half(blk1, blk2, stride, h, 1, 0);
}
int sad_01_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_half(blk1, blk2, stride, h, 1, 0);
}
int sad_10_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_half(blk1, blk2, stride, h, 0, 1);
}
int sad_10_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_half(blk1, blk2, stride, h, 0, 1);
}
int sad_11_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_half(blk1, blk2, stride, h, 1, 1);
}
int sad_11_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_half(blk1, blk2, stride, h, 1, 1);
}

// Rounding up twice can exceed a single rounding of the four samples: 0, 1, 0, 0 gives 1 and 0,
// then 1, where (0 + 1 + 0 + 0 + 2) >> 2 is 0. It reads 17 columns and h + 1 rows of blk1.
int sad_11_mmxe_fast(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride) {
    const __m128i top = _mm_avg_epu8(load16(blk1), load16(blk1 + 1));
    const __m128i bottom = _mm_avg_epu8(load16(blk1 + stride), load16(blk1 + stride + 1));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_avg_epu8(top, bottom), load16(blk2)));
  }
  return hsum_sad(acc);
}

int sad_sub22_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad8(blk1, blk2, stride, h);
}
// build_sub22_mests_mmxe falls back on this where its four-at-once kernel cannot run, so both must
// give equal sums. The result is never negative, which leaves -1 free there to mark a neighbour
// outside the window.
int sad_sub22_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad8(blk1, blk2, stride, h);
}
int sad_sub44_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh) {
  return sad4(blk1, blk2, stride, qh);
}
int sad_sub44_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh) {
  return sad4(blk1, blk2, stride, qh);
}

int bsad_mmx(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
             int hyf, int hxb, int hyb, int h) {
  return bsad16(pf, pb, target, stride, hxf, hyf, hxb, hyb, h);
}
int bsad_mmxe(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
              int hyf, int hxb, int hyb, int h) {
  return bsad16(pf, pb, target, stride, hxf, hyf, hxb, hyb, h);
}

#endif
