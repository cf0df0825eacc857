// x86 prediction-error, reconstruction and frame/field decision kernels.
// They compute exactly what the portable kernels compute.
#include "transform.h"
#include "transform_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

#include "x86_helpers.h"

void sub_pred_mmx(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, pred += stride, cur += stride) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cur)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * r), _mm_sub_epi16(c, p));
  }
}

void add_pred_mmx(const uint8_t *pred, uint8_t *rec, int stride, const int16_t *block) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, pred += stride, rec += stride) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred)), zero);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * r));
    // Saturating add, then unsigned saturation: the clip of the exact sum.
    const __m128i s = _mm_adds_epi16(b, p);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rec), _mm_packus_epi16(s, s));
  }
}

int field_dct_best_mmx(const uint8_t *cur, const uint8_t *pred, int stride) {
  const __m128i zero = _mm_setzero_si128();
  // 16-bit partial sums per field: at most 16 terms of |255| per lane.
  __m128i st = zero, sb = zero;
  __m128i stt = zero, sbb = zero, stb = zero;
  for (int line = 0; line < 16; line += 2) {
    const uint8_t *ct = cur + line * stride, *pt = pred + line * stride;
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ct));
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pt));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ct + stride));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pt + stride));
    const __m128i t_lo = _mm_sub_epi16(_mm_unpacklo_epi8(c0, zero), _mm_unpacklo_epi8(p0, zero));
    const __m128i t_hi = _mm_sub_epi16(_mm_unpackhi_epi8(c0, zero), _mm_unpackhi_epi8(p0, zero));
    const __m128i b_lo = _mm_sub_epi16(_mm_unpacklo_epi8(c1, zero), _mm_unpacklo_epi8(p1, zero));
    const __m128i b_hi = _mm_sub_epi16(_mm_unpackhi_epi8(c1, zero), _mm_unpackhi_epi8(p1, zero));
    st = _mm_add_epi16(st, _mm_add_epi16(t_lo, t_hi));
    sb = _mm_add_epi16(sb, _mm_add_epi16(b_lo, b_hi));
    stt = _mm_add_epi32(stt, _mm_add_epi32(_mm_madd_epi16(t_lo, t_lo), _mm_madd_epi16(t_hi, t_hi)));
    sbb = _mm_add_epi32(sbb, _mm_add_epi32(_mm_madd_epi16(b_lo, b_lo), _mm_madd_epi16(b_hi, b_hi)));
    stb = _mm_add_epi32(stb, _mm_add_epi32(_mm_madd_epi16(t_lo, b_lo), _mm_madd_epi16(t_hi, b_hi)));
  }
  const __m128i ones = _mm_set1_epi16(1);
  return field_dct_decision(hsum_epi32(_mm_madd_epi16(st, ones)), hsum_epi32(_mm_madd_epi16(sb, ones)),
                            hsum_epi32(stt), hsum_epi32(sbb), hsum_epi32(stb));
}

__attribute__((target("avx2"))) static inline int hsum(__m256i v) {
  return hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// One 16-sample line per 256-bit register.
__attribute__((target("avx2"))) int field_dct_best_avx2(const uint8_t *cur, const uint8_t *pred,
                                                        int stride) {
  __m256i st = _mm256_setzero_si256(), sb = st, stt = st, sbb = st, stb = st;
  for (int line = 0; line < 16; line += 2) {
    const uint8_t *ct = cur + line * stride, *pt = pred + line * stride;
    const __m256i c0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ct)));
    const __m256i p0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pt)));
    const __m256i c1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ct + stride)));
    const __m256i p1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pt + stride)));
    const __m256i t = _mm256_sub_epi16(c0, p0), b = _mm256_sub_epi16(c1, p1);
    st = _mm256_add_epi16(st, t);
    sb = _mm256_add_epi16(sb, b);
    stt = _mm256_add_epi32(stt, _mm256_madd_epi16(t, t));
    sbb = _mm256_add_epi32(sbb, _mm256_madd_epi16(b, b));
    stb = _mm256_add_epi32(stb, _mm256_madd_epi16(t, b));
  }
  const __m256i ones = _mm256_set1_epi16(1);
  return field_dct_decision(hsum(_mm256_madd_epi16(st, ones)), hsum(_mm256_madd_epi16(sb, ones)),
                            hsum(stt), hsum(sbb), hsum(stb));
}

#else

void sub_pred_mmx(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  sub_pred(pred, cur, stride, block);
}
void add_pred_mmx(const uint8_t *pred, uint8_t *rec, int stride, const int16_t *block) {
  add_pred(pred, rec, stride, block);
}
int field_dct_best_mmx(const uint8_t *cur, const uint8_t *pred, int stride) {
  return field_dct_best(cur, pred, stride);
}
int field_dct_best_avx2(const uint8_t *cur, const uint8_t *pred, int stride) {
  return field_dct_best(cur, pred, stride);
}

#endif
