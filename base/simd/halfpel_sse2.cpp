// The half-pel grid of nine SADs in one pass, SSE2: the AVX2 kernel's
// scheme with the left (dx = -1) and right (dx = +1) variants in separate
// registers.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <emmintrin.h>

#include "simd/simd_load.h"

using namespace quarn_simd;

namespace {

// Horizontal averages of a row with one neighbour, and their XOR (the low
// bit says the average rounded up).
struct Pair {
  __m128i avg, odd;
};

inline Pair pair(__m128i a, __m128i b) {
  return {_mm_avg_epu8(a, b), _mm_xor_si128(a, b)};
}

struct Row {
  Pair left, right;
  __m128i mid;
};

inline Row load_row(const uint8_t *p) {
  const __m128i mid = load16(p);
  return {pair(load16(p - 1), mid), pair(mid, load16(p + 1)), mid};
}

// (a + b + c + d + 2) >> 2 exactly: pavgb(P, Q) - (((a ^ b) | (c ^ d)) & (P ^ Q) & 1).
inline __m128i diagonal(const Pair &upper, const Pair &lower) {
  const __m128i correction = _mm_and_si128(
      _mm_and_si128(_mm_or_si128(upper.odd, lower.odd), _mm_xor_si128(upper.avg, lower.avg)),
      _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(upper.avg, lower.avg), correction);
}

struct Predictions {
  __m128i left, mid, right;
};

inline Predictions between(const Row &upper, const Row &lower) {
  return {diagonal(upper.left, lower.left), _mm_avg_epu8(upper.mid, lower.mid),
          diagonal(upper.right, lower.right)};
}

struct GridRow {
  __m128i left = _mm_setzero_si128(), mid = _mm_setzero_si128(), right = _mm_setzero_si128();
};

inline void accumulate(GridRow &row, const Predictions &p, __m128i target) {
  row.left = _mm_add_epi64(row.left, _mm_sad_epu8(p.left, target));
  row.mid = _mm_add_epi64(row.mid, _mm_sad_epu8(p.mid, target));
  row.right = _mm_add_epi64(row.right, _mm_sad_epu8(p.right, target));
}

inline void store_row(const GridRow &row, int *sads) {
  sads[0] = hsum_sad(row.left);
  sads[1] = hsum_sad(row.mid);
  sads[2] = hsum_sad(row.right);
}

}  // namespace

void halfpel_sads_3x3_sse2(const uint8_t *ref, const uint8_t *blk, int stride, int h, int *sads) {
  GridRow above, level, below;
  if (h > 0) {
    Row current = load_row(ref);
    Predictions pred_above = between(load_row(ref - stride), current);
    for (int row = 0; row < h; ++row, blk += stride) {
      ref += stride;
      const Row lower = load_row(ref);
      const Predictions pred_below = between(current, lower);
      const __m128i target = load16(blk);
      accumulate(above, pred_above, target);
      accumulate(level, {current.left.avg, current.mid, current.right.avg}, target);
      accumulate(below, pred_below, target);
      current = lower;
      pred_above = pred_below;
    }
  }
  store_row(above, sads);
  store_row(level, sads + 3);
  store_row(below, sads + 6);
}

#endif
