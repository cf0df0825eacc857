// x86 motion-compensated prediction of one plane: the half-pel
// interpolation and bidirectional averaging of ISO/IEC 13818-2 7.6.4,
// sample for sample what pred_comp computes. The 2x2 average
// (a + b + c + d + 2) >> 2 cannot be formed from byte averages without a
// rounding error, so it is computed in 16-bit lanes; two-sample averages
// and the averaging with an earlier prediction use the byte average of
// the extended MMX instructions (pavgb: (a + b + 1) >> 1) in the _mmxe
// variants and 16-bit lanes in the _mmx ones.
#include "predict.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

namespace quarnkit {

namespace {

template <int W>
inline __m128i load(const uint8_t *p) {
  if (W == 16)
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

template <int W>
inline void store(uint8_t *p, __m128i v) {
  if (W == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// (a + b + 1) >> 1 per byte.
template <bool kByteAverage>
inline __m128i avg2(__m128i a, __m128i b) {
  if (kByteAverage)
    return _mm_avg_epu8(a, b);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i lo = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), one), 1);
  const __m128i hi = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), one), 1);
  return _mm_packus_epi16(lo, hi);
}

// (a + b + c + d + 2) >> 2 per byte.
inline __m128i avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                   _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
  const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                   _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                          _mm_srli_epi16(_mm_add_epi16(hi, two), 2));
}

template <int W, int HX, int HY, bool kByteAverage>
void predcomp(const uint8_t *s, uint8_t *d, int lx, int h, bool add) {
  for (int j = 0; j < h; ++j, s += lx, d += lx) {
    __m128i p;
    if (HX && HY)
      p = avg4(load<W>(s), load<W>(s + 1), load<W>(s + lx), load<W>(s + lx + 1));
    else if (HX)
      p = avg2<kByteAverage>(load<W>(s), load<W>(s + 1));
    else if (HY)
      p = avg2<kByteAverage>(load<W>(s), load<W>(s + lx));
    else
      p = load<W>(s);
    if (add)
      p = avg2<kByteAverage>(load<W>(d), p);
    store<W>(d, p);
  }
}

template <int W, bool kByteAverage>
void predcomp_width(const uint8_t *s, uint8_t *d, int lx, int h, bool hx, bool hy, bool add) {
  if (hx && hy)
    predcomp<W, 1, 1, kByteAverage>(s, d, lx, h, add);
  else if (hx)
    predcomp<W, 1, 0, kByteAverage>(s, d, lx, h, add);
  else if (hy)
    predcomp<W, 0, 1, kByteAverage>(s, d, lx, h, add);
  else
    predcomp<W, 0, 0, kByteAverage>(s, d, lx, h, add);
}

template <bool kByteAverage>
void pred_comp_x86(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                   int dy, bool add) {
  // Macroblocks are 16 wide in luminance and 8 in chroma; anything else
  // goes to the portable kernel.
  if (w != 16 && w != 8) {
    pred_comp(src, dst, lx, w, h, x, y, dx, dy, add);
    return;
  }
  const uint8_t *s = src + x + (dx >> 1) + static_cast<long>(lx) * (y + (dy >> 1));
  uint8_t *d = dst + x + static_cast<long>(lx) * y;
  if (w == 16)
    predcomp_width<16, kByteAverage>(s, d, lx, h, dx & 1, dy & 1, add);
  else
    predcomp_width<8, kByteAverage>(s, d, lx, h, dx & 1, dy & 1, add);
}

// --- AVX2: two rows per register ------------------------------------------
//
// The 2x2 average from byte averages: avg(avg(a, b), avg(c, d)) exceeds
// (a + b + c + d + 2) >> 2 by one exactly when one of the pair sums is odd
// and the two pair averages differ in their lowest bit, so that bit is
// taken back. Everything stays in bytes, 32 samples an instruction.

#define QUARN_AVX2 __attribute__((target("avx2")))

// Rows p and p + lx side by side: 16 samples each in a 256-bit register,
// 8 samples each in a 128-bit one.
struct TwoRows16 {
  typedef __m256i V;
  QUARN_AVX2 static __m256i avg(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }
  QUARN_AVX2 static __m256i avg4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ab = _mm256_avg_epu8(a, b), cd = _mm256_avg_epu8(c, d);
    const __m256i odd = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m256i fix =
        _mm256_and_si256(_mm256_and_si256(odd, _mm256_xor_si256(ab, cd)), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), fix);
  }
  QUARN_AVX2 static V load(const uint8_t *p, long lx) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + lx)), 1);
  }
  QUARN_AVX2 static void store(uint8_t *p, long lx, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + lx), _mm256_extracti128_si256(v, 1));
  }
};

struct TwoRows8 {
  typedef __m128i V;
  QUARN_AVX2 static __m128i avg(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  QUARN_AVX2 static __m128i avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
    const __m128i odd = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i fix = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(ab, cd)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), fix);
  }
  QUARN_AVX2 static V load(const uint8_t *p, long lx) {
    // Integer loads and stores of the two rows: they promise no alignment.
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + lx)));
  }
  QUARN_AVX2 static void store(uint8_t *p, long lx, V v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p + lx), _mm_unpackhi_epi64(v, v));
  }
};

template <typename R, int HX, int HY, bool kAdd>
QUARN_AVX2 void predcomp_avx2(const uint8_t *s, uint8_t *d, long lx, int h) {
  for (int j = 0; j < h; j += 2, s += 2 * lx, d += 2 * lx) {
    typename R::V p;
    if (HX && HY)
      p = R::avg4(R::load(s, lx), R::load(s + 1, lx), R::load(s + lx, lx), R::load(s + lx + 1, lx));
    else if (HX)
      p = R::avg(R::load(s, lx), R::load(s + 1, lx));
    else if (HY)
      p = R::avg(R::load(s, lx), R::load(s + lx, lx));
    else
      p = R::load(s, lx);
    if (kAdd)
      p = R::avg(R::load(d, lx), p);
    R::store(d, lx, p);
  }
}

template <typename R, int HX, int HY>
QUARN_AVX2 void predcomp_add_avx2(const uint8_t *s, uint8_t *d, long lx, int h, bool add) {
  if (add)
    predcomp_avx2<R, HX, HY, true>(s, d, lx, h);
  else
    predcomp_avx2<R, HX, HY, false>(s, d, lx, h);
}

template <typename R>
QUARN_AVX2 void predcomp_rows_avx2(const uint8_t *s, uint8_t *d, long lx, int h, bool hx, bool hy,
                                   bool add) {
  if (hx && hy)
    predcomp_add_avx2<R, 1, 1>(s, d, lx, h, add);
  else if (hx)
    predcomp_add_avx2<R, 1, 0>(s, d, lx, h, add);
  else if (hy)
    predcomp_add_avx2<R, 0, 1>(s, d, lx, h, add);
  else
    predcomp_add_avx2<R, 0, 0>(s, d, lx, h, add);
}

}  // namespace

QUARN_AVX2 void pred_comp_avx2(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x,
                               int y, int dx, int dy, bool add) {
  // Whole macroblock widths in row pairs; anything else as pred_comp_mmxe.
  if ((w != 16 && w != 8) || (h & 1)) {
    pred_comp_x86<true>(src, dst, lx, w, h, x, y, dx, dy, add);
    return;
  }
  const uint8_t *s = src + x + (dx >> 1) + static_cast<long>(lx) * (y + (dy >> 1));
  uint8_t *d = dst + x + static_cast<long>(lx) * y;
  if (w == 16)
    predcomp_rows_avx2<TwoRows16>(s, d, lx, h, dx & 1, dy & 1, add);
  else
    predcomp_rows_avx2<TwoRows8>(s, d, lx, h, dx & 1, dy & 1, add);
}

namespace {
}  // namespace

void pred_comp_mmx(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                   int dy, bool add) {
  pred_comp_x86<false>(src, dst, lx, w, h, x, y, dx, dy, add);
}

void pred_comp_mmxe(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                    int dy, bool add) {
  pred_comp_x86<true>(src, dst, lx, w, h, x, y, dx, dy, add);
}

#else

void pred_comp_avx2(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                    int dy, bool add) {
  pred_comp(src, dst, lx, w, h, x, y, dx, dy, add);
}
void pred_comp_mmx(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                   int dy, bool add) {
  pred_comp(src, dst, lx, w, h, x, y, dx, dy, add);
}
void pred_comp_mmxe(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                    int dy, bool add) {
  pred_comp(src, dst, lx, w, h, x, y, dx, dy, add);
}

#endif

}  // namespace quarnkit
