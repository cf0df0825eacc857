// SSE2 sums of absolute differences. On x86-64 the basic and the extended
// tier have the same instructions for these kernels (psadbw, pavgb), so both
// names share one body.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <emmintrin.h>

#include "simd/simd_load.h"

using namespace quarn_simd;

namespace {

inline int sad16(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  __m128i acc = _mm_setzero_si128();
  int row = 0;
  for (; row + 2 <= h; row += 2, blk1 += 2 * stride, blk2 += 2 * stride) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(blk1), load16(blk2)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(blk1 + stride), load16(blk2 + stride)));
  }
  if (row < h) acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(blk1), load16(blk2)));
  return hsum_sad(acc);
}

inline int sad16_half(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int hx, int hy) {
  __m128i acc = _mm_setzero_si128();
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(pred_row(blk1, stride, hx, hy), load16(blk2)));
  return hsum_sad(acc);
}

// Vertical averages: each row is loaded once and serves as the lower sample
// of one average and the upper of the next.
inline int sad16_10(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  if (h <= 0)
    return 0;
  __m128i acc = _mm_setzero_si128();
  __m128i upper = load16(blk1);
  for (int row = 0; row < h; ++row, blk2 += stride) {
    blk1 += stride;
    const __m128i lower = load16(blk1);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_avg_epu8(upper, lower), load16(blk2)));
    upper = lower;
  }
  return hsum_sad(acc);
}

// 2x2 averages in 16 bits from horizontal pair sums, each computed once.
inline int sad16_11(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  if (h <= 0)
    return 0;
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  auto pair_sums = [&](const uint8_t *p, __m128i &lo, __m128i &hi) {
    const __m128i a = load16(p), b = load16(p + 1);
    lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  };
  __m128i acc = zero, upper_lo, upper_hi;
  pair_sums(blk1, upper_lo, upper_hi);
  for (int row = 0; row < h; ++row, blk2 += stride) {
    blk1 += stride;
    __m128i lower_lo, lower_hi;
    pair_sums(blk1, lower_lo, lower_hi);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upper_lo, lower_lo), two), 2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upper_hi, lower_hi), two), 2);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_packus_epi16(lo, hi), load16(blk2)));
    upper_lo = lower_lo;
    upper_hi = lower_hi;
  }
  return hsum_sad(acc);
}

inline int sad8(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  __m128i acc = _mm_setzero_si128();
  int row = 0;
  for (; row + 2 <= h; row += 2, blk1 += 2 * stride, blk2 += 2 * stride)
    acc = _mm_add_epi64(acc,
                        _mm_sad_epu8(load8x2(blk1, blk1 + stride), load8x2(blk2, blk2 + stride)));
  if (row < h) acc = _mm_add_epi64(acc, _mm_sad_epu8(load8(blk1), load8(blk2)));
  return hsum_sad(acc);
}

inline int sad4(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh) {
  if (qh <= 1) return _mm_cvtsi128_si32(_mm_sad_epu8(load4(blk1), load4(blk2)));
  __m128i a = _mm_unpacklo_epi32(load4(blk1), load4(blk1 + stride));
  __m128i b = _mm_unpacklo_epi32(load4(blk2), load4(blk2 + stride));
  if (qh > 2) {
    a = _mm_unpacklo_epi64(a,
                           _mm_unpacklo_epi32(load4(blk1 + 2 * stride), load4(blk1 + 3 * stride)));
    b = _mm_unpacklo_epi64(b,
                           _mm_unpacklo_epi32(load4(blk2 + 2 * stride), load4(blk2 + 3 * stride)));
  }
  return hsum_sad(_mm_sad_epu8(a, b));
}

inline int bsad16(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
                  int hyf, int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int row = 0; row < h; ++row, pf += stride, pb += stride, target += stride) {
    const __m128i p = _mm_avg_epu8(pred_row(pf, stride, hxf, hyf), pred_row(pb, stride, hxb, hyb));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(p, load16(target)));
  }
  return hsum_sad(acc);
}

}  // namespace

int sad_00_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int) {
  return sad16(blk1, blk2, stride, h);
}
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
  return sad16_10(blk1, blk2, stride, h);
}
int sad_10_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_10(blk1, blk2, stride, h);
}
int sad_11_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_11(blk1, blk2, stride, h);
}
int sad_11_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  return sad16_11(blk1, blk2, stride, h);
}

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
