// Loads and prediction rows of the SSE2 kernels. The loads touch exactly the
// bytes a kernel reads, so a block at the very end of a buffer is never
// over-read.
#ifndef QUARN_SIMD_SIMD_LOAD_H
#define QUARN_SIMD_SIMD_LOAD_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace quarn_simd {

inline __m128i load16(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline __m128i load8(const uint8_t *p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline __m128i load4(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}
// Two 8-byte rows in the low and high halves.
inline __m128i load8x2(const uint8_t *lo, const uint8_t *hi) {
  return _mm_unpacklo_epi64(load8(lo), load8(hi));
}
// Sum of the two 64-bit lanes of a psadbw result.
inline int hsum_sad(__m128i v) {
  return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 8)));
}
// Sum of the four 32-bit lanes.
inline int hsum_epi32(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}

// (a + b + c + d + 2) >> 2 of the samples at p, p + hx, p + vy and
// p + vy + hx, exact: pavgb twice would round up twice, so the sum is formed
// in 16 bits.
inline __m128i avg4_16(const uint8_t *p, int hx, int vy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = load16(p), b = load16(p + hx);
  const __m128i c = load16(p + vy), d = load16(p + vy + hx);
  const __m128i two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}


// A prediction row at the half-pel offsets hx and hy (in samples and rows):
// with one of them zero the four-sample average repeats samples and equals
// pavgb, which rounds exactly as (a + b + 1) >> 1.
inline __m128i pred_row(const uint8_t *p, int stride, int hx, int hy) {
  const int vy = stride * hy;
  if (hx && hy)
    return avg4_16(p, hx, vy);
  if (hx)
    return _mm_avg_epu8(load16(p), load16(p + hx));
  if (hy)
    return _mm_avg_epu8(load16(p), load16(p + vy));
  return load16(p);
}

}  // namespace quarn_simd

#endif
