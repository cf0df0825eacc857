// The half-pel grid of nine SADs in one pass, AVX2 (by function attribute,
// as in motion_avx2.cpp). Each register holds a left and a right variant side
// by side: the low lane at dx = -1, the high lane at dx = +1.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <immintrin.h>

#include "simd/simd_load.h"

#define QUARN_AVX2 __attribute__((target("avx2")))

using namespace quarn_simd;

namespace {

// One reference row: its horizontal averages with the left and the right
// neighbour, their XORs (the low bit says the average rounded up), and the
// row itself.
struct Row {
  __m256i avg, odd;
  __m128i mid;
};

QUARN_AVX2 inline Row load_row(const uint8_t *p) {
  const __m128i mid = load16(p);
  const __m256i left = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p - 1)), mid, 1);
  const __m256i right = _mm256_inserti128_si256(_mm256_castsi128_si256(mid), load16(p + 1), 1);
  return {_mm256_avg_epu8(left, right), _mm256_xor_si256(left, right), mid};
}

// The 2x2 averages between two rows, exact as in sad_11_avx2:
// pavgb(P, Q) - (((a ^ b) | (c ^ d)) & (P ^ Q) & 1).
QUARN_AVX2 inline __m256i diagonal(const Row &upper, const Row &lower) {
  const __m256i correction =
      _mm256_and_si256(_mm256_and_si256(_mm256_or_si256(upper.odd, lower.odd),
                                        _mm256_xor_si256(upper.avg, lower.avg)),
                       _mm256_set1_epi8(1));
  return _mm256_sub_epi8(_mm256_avg_epu8(upper.avg, lower.avg), correction);
}

// SADs of one grid row: the left and right sums in the two lanes of sides,
// the middle one in mid.
struct GridRow {
  __m256i sides;
  __m128i mid;
};

QUARN_AVX2 inline void accumulate(GridRow &row, __m256i sides, __m128i mid, __m256i target) {
  row.sides = _mm256_add_epi64(row.sides, _mm256_sad_epu8(sides, target));
  row.mid = _mm_add_epi64(row.mid, _mm_sad_epu8(mid, _mm256_castsi256_si128(target)));
}

QUARN_AVX2 inline void store_row(const GridRow &row, int *sads) {
  sads[0] = hsum_sad(_mm256_castsi256_si128(row.sides));
  sads[1] = hsum_sad(row.mid);
  sads[2] = hsum_sad(_mm256_extracti128_si256(row.sides, 1));
}

}  // namespace

QUARN_AVX2 void halfpel_sads_3x3_avx2(const uint8_t *ref, const uint8_t *blk, int stride, int h,
                                      int *sads) {
  const GridRow zero{_mm256_setzero_si256(), _mm_setzero_si128()};
  GridRow above = zero, level = zero, below = zero;
  // The middle column's dy = -1 and dy = +1 sums, in the low and high lane.
  __m256i vertical = _mm256_setzero_si256();
  if (h > 0) {
    // Each reference row is loaded once for the sides; the averages of a
    // pair of rows serve the target row below them (dy = -1) and the one
    // above (dy = +1).
    Row current = load_row(ref);
    __m256i diag_above = diagonal(load_row(ref - stride), current);
    // Rows r - 1 and r of the middle column side by side.
    __m256i mids = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(ref),
                                       reinterpret_cast<const __m128i *>(ref - stride));
    for (int row = 0; row < h; ++row, blk += stride) {
      ref += stride;
      const Row lower = load_row(ref);
      const __m256i diag_below = diagonal(current, lower);
      const __m256i next_mids = _mm256_inserti128_si256(
          _mm256_castsi128_si256(current.mid), lower.mid, 1);
      const __m256i target = _mm256_broadcastsi128_si256(load16(blk));
      above.sides = _mm256_add_epi64(above.sides, _mm256_sad_epu8(diag_above, target));
      level.sides = _mm256_add_epi64(level.sides, _mm256_sad_epu8(current.avg, target));
      below.sides = _mm256_add_epi64(below.sides, _mm256_sad_epu8(diag_below, target));
      vertical = _mm256_add_epi64(
          vertical, _mm256_sad_epu8(_mm256_avg_epu8(mids, next_mids), target));
      level.mid = _mm_add_epi64(level.mid, _mm_sad_epu8(current.mid, _mm256_castsi256_si128(target)));
      current = lower;
      diag_above = diag_below;
      mids = next_mids;
    }
  }
  above.mid = _mm256_castsi256_si128(vertical);
  below.mid = _mm256_extracti128_si256(vertical, 1);
  store_row(above, sads);
  store_row(level, sads + 3);
  store_row(below, sads + 6);
}

#endif
