// The whole-pel SAD that stops early, AVX2 (by function attribute, as in
// motion_avx2.cpp). The searches give it the cost to beat: most candidates
// lose it within the first rows, and the rest of their sum is never needed.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <immintrin.h>

#include "simd/simd_load.h"

#define QUARN_AVX2 __attribute__((target("avx2")))

using namespace quarn_simd;

namespace {

// Rows between looks at the limit: four rows in two registers, and a look
// costs about as much as a row.
constexpr int kRowsPerLook = 4;

QUARN_AVX2 inline __m256i rows2(const uint8_t *p, int stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + stride), 1);
}

QUARN_AVX2 inline int hsum_sad256(__m256i v) {
  return hsum_sad(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

}  // namespace

QUARN_AVX2 int sad_00_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int h,
                           int limit) {
  __m256i acc = _mm256_setzero_si256();
  int row = 0;
  for (; row + kRowsPerLook <= h; row += kRowsPerLook) {
    const long off = static_cast<long>(stride) * row;
    const __m256i a = _mm256_sad_epu8(rows2(blk1 + off, stride), rows2(blk2 + off, stride));
    const __m256i b = _mm256_sad_epu8(rows2(blk1 + off + 2 * stride, stride),
                                      rows2(blk2 + off + 2 * stride, stride));
    acc = _mm256_add_epi64(acc, _mm256_add_epi64(a, b));
    const int sum = hsum_sad256(acc);
    if (sum >= limit)
      return sum;
  }
  __m128i tail = _mm_setzero_si128();
  for (; row < h; ++row) {
    const long off = static_cast<long>(stride) * row;
    tail = _mm_add_epi64(tail, _mm_sad_epu8(load16(blk1 + off), load16(blk2 + off)));
  }
  return hsum_sad256(acc) + hsum_sad(tail);
}

#endif
