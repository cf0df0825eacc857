// SSE2 sums of squared differences and block variance (one tier: the basic
// and the extended selection both install these).
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <emmintrin.h>

#include "simd/simd_load.h"

using namespace quarn_simd;

namespace {

// Sum of squares of p - q over 16 samples, as four 32-bit partial sums.
inline __m128i sq_diff16(__m128i p, __m128i q) {
  const __m128i zero = _mm_setzero_si128();
  // Differences lie in -255..255, so 16 bits hold them. madd squares them and adds neighbours, at
  // most 2 * 65025 = 130050 per lane, and the final add of lo and hi makes that 260100.
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
  return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

// Over the low 8 samples only.
inline __m128i sq_diff8(__m128i p, __m128i q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
  return _mm_madd_epi16(d, d);
}

// Sum and sum of squares of a size x size block, size 8 or 16.
template <int size>
void variance_block(const uint8_t *p, int stride, int *var_out, int *mean_out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, squares = zero;
  for (int row = 0; row < size; ++row, p += stride) {
    const __m128i v = size == 16 ? load16(p) : load8(p);
    // psadbw against zero adds eight bytes into a 64-bit lane. For size 8 the upper half of v is
    // zero, so its lane adds nothing.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(lo, lo));
    if (size == 16) {
      const __m128i hi = _mm_unpackhi_epi8(v, zero);
      squares = _mm_add_epi32(squares, _mm_madd_epi16(hi, hi));
    }
  }
  // Unsigned is needed here: a 16x16 block of 255s gives s = 65280, and s * s = 4261478400 fits 32
  // unsigned bits but not 31.
  const uint32_t s = static_cast<uint32_t>(hsum_sad(sum));
  const uint32_t q = static_cast<uint32_t>(hsum_epi32(squares));
  constexpr uint32_t n = size * size;
  *mean_out = static_cast<int>(s / n);
  *var_out = static_cast<int>(q - s * s / n);
}

}  // namespace

int sumsq_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy, int h) {
  __m128i acc = _mm_setzero_si128();
  // With hy set, pred_row also reads the row below, so blk1 must have h + 1 readable rows; with hx
  // set it reads hx samples further right.
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    acc = _mm_add_epi32(acc, sq_diff16(pred_row(blk1, stride, hx, hy), load16(blk2)));
  return hsum_epi32(acc);
}

int bsumsq_mmx(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
               int hyf, int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int row = 0; row < h; ++row, pf += stride, pb += stride, target += stride) {
    // Both predictions are already rounded to bytes before this average rounds up again: 10 and 11
    // give 11.
    const __m128i p = _mm_avg_epu8(pred_row(pf, stride, hxf, hyf), pred_row(pb, stride, hxb, hyb));
    acc = _mm_add_epi32(acc, sq_diff16(p, load16(target)));
  }
  return hsum_epi32(acc);
}

int sumsq_sub22_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  __m128i acc = _mm_setzero_si128();
  int row = 0;
  // Two 8-sample rows fill one register, so the step is two rows; an odd h leaves one row for the
  // code below the loop.
  for (; row + 2 <= h; row += 2, blk1 += 2 * stride, blk2 += 2 * stride)
    acc = _mm_add_epi32(acc, sq_diff16(load8x2(blk1, blk1 + stride), load8x2(blk2, blk2 + stride)));
  if (row < h)
    acc = _mm_add_epi32(acc, sq_diff8(load8(blk1), load8(blk2)));
  return hsum_epi32(acc);
}

int bsumsq_sub22_mmx(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride,
                     int h) {
  __m128i acc = _mm_setzero_si128();
  int row = 0;
  for (; row + 2 <= h; row += 2, pf += 2 * stride, pb += 2 * stride, target += 2 * stride) {
    // No half-pel offsets here: the two references are averaged as they stand.
    const __m128i p = _mm_avg_epu8(load8x2(pf, pf + stride), load8x2(pb, pb + stride));
    acc = _mm_add_epi32(acc, sq_diff16(p, load8x2(target, target + stride)));
  }
  if (row < h)
    acc = _mm_add_epi32(acc, sq_diff8(_mm_avg_epu8(load8(pf), load8(pb)), load8(target)));
  return hsum_epi32(acc);
}

void variance_mmx(const uint8_t *p, int size, int stride, int *var_out, int *mean_out) {
  // The size becomes a template argument so that the width tests inside the row loop are settled
  // at compile time.
  if (size == 16)
    variance_block<16>(p, stride, var_out, mean_out);
  else if (size == 8)
    variance_block<8>(p, stride, var_out, mean_out);
  else
    variance(p, size, stride, var_out, mean_out);
}

#endif
