// x86 prediction-error, reconstruction and frame/field decision kernels.
// They compute exactly what the portable kernels compute.
#include "transform.h"
#include "transform_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

#include "x86_helpers.h"

namespace quarnkit {

// Writes cur - pred for an 8x8 block. The two pictures share one stride, while block is 64
// contiguous values, so its rows are always 8 apart.
void sub_pred_mmx(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, pred += stride, cur += stride) {
    // Interleaving with zero widens the bytes to unsigned 16-bit values, so the subtraction is
    // exact: 0 - 255 gives -255 rather than wrapping in a byte.
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cur)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * r), _mm_sub_epi16(c, p));
  }
}

// Adds the residual to the prediction and writes the 8x8 result clipped to 0..255. For example,
// 200 with a residual of -300 gives -100, stored as 0.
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

// |a - b| of 16-bit lanes (SSE2 has no absolute value).
static inline __m128i absdiff_epi16(__m128i a, __m128i b) {
  // One of the two differences is the magnitude and the other its negative, so the larger is |a -
  // b|. This needs differences that fit in 16 bits, which errors within [-255, 255] guarantee.
  return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}

// Prediction errors lie in [-255, 255], so a lane's 15 differences of at
// most 510 stay within 16 bits.
int field_dct_best_mmx(const uint8_t *cur, const uint8_t *pred, int stride) {
  const __m128i zero = _mm_setzero_si128();
  // Errors of columns 0-7 and 8-15 for all 16 lines, kept because each line is compared with the
  // ones one and two below it.
  __m128i e_lo[16], e_hi[16];
  for (int line = 0; line < 16; ++line) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cur + line * stride));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + line * stride));
    e_lo[line] = _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(p, zero));
    e_hi[line] = _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(p, zero));
  }
  __m128i frame = zero, field = zero;
  for (int line = 0; line < 15; ++line) {
    // Both halves go into the same eight lanes, so a lane gathers two differences a line: at most
    // 30 * 510 = 15300, still positive as the signed 16-bit input the madd below expects.
    frame = _mm_add_epi16(frame, _mm_add_epi16(absdiff_epi16(e_lo[line], e_lo[line + 1]),
                                               absdiff_epi16(e_hi[line], e_hi[line + 1])));
    if (line < 14)
      field = _mm_add_epi16(field, _mm_add_epi16(absdiff_epi16(e_lo[line], e_lo[line + 2]),
                                                 absdiff_epi16(e_hi[line], e_hi[line + 2])));
  }
  const __m128i ones = _mm_set1_epi16(1);
  // Multiplying by one and adding neighbours widens the sums to 32 bits before the total, which
  // can reach 15 * 16 * 510 = 122400. The frame sum is passed first, the field sum second.
  return field_dct_decision(hsum_epi32(_mm_madd_epi16(frame, ones)),
                            hsum_epi32(_mm_madd_epi16(field, ones)));
}

// Folds the upper 128 bits onto the lower and leaves the last four 32-bit lanes to hsum_epi32. The
// target attribute permits AVX2 here without enabling it for the whole file, and makes no run-time
// check of the processor.
__attribute__((target("avx2"))) static inline int hsum(__m256i v) {
  return hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// One 16-sample line per 256-bit register.
__attribute__((target("avx2"))) int field_dct_best_avx2(const uint8_t *cur, const uint8_t *pred,
                                                        int stride) {
  __m256i e[16];
  for (int line = 0; line < 16; ++line) {
    const __m256i c = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(cur + line * stride)));
    const __m256i p = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred + line * stride)));
    e[line] = _mm256_sub_epi16(c, p);
  }
  __m256i frame = _mm256_setzero_si256(), field = frame;
  for (int line = 0; line < 15; ++line) {
    // Each column has its own lane here, so a frame lane holds at most 15 * 510 = 7650.
    frame = _mm256_add_epi16(frame, _mm256_abs_epi16(_mm256_sub_epi16(e[line], e[line + 1])));
    if (line < 14)
      field = _mm256_add_epi16(field, _mm256_abs_epi16(_mm256_sub_epi16(e[line], e[line + 2])));
  }
  const __m256i ones = _mm256_set1_epi16(1);
  return field_dct_decision(hsum(_mm256_madd_epi16(frame, ones)), hsum(_mm256_madd_epi16(field, ones)));
}

#else

// Without SSE2 the same names forward to the portable kernels, so callers link and get the same
// results on any target.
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

}  // namespace quarnkit
