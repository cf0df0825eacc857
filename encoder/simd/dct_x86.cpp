// x86 forward and inverse DCTs (SSE2, the x86-64 baseline).
//
// fdct_mmx: the fixed-point forward DCT of Intel's application note AP-922.
// The column pass works on 16-bit values (inputs shifted left 3 bits,
// saturating adds) with the tangent factorisation: tan(pi/16), tan(pi/8)
// and tan(3pi/16) - 1 as 16-bit fractions, cos(pi/4) in 1.15 with the
// result's lowest bit set to cancel the truncation bias. Its outputs carry
// the factors 1/cos of their frequency, which the row pass's per-row 16-bit
// tables take back (row 0: C(u) C(0) cos((2x+1)u pi/16) in 1.15); 32-bit
// sums, + 2^19, >> 20.
//
// idct_mmx: fixed-point row-column inverse DCT with the 16-bit weights
// sqrt(2) cos(k pi/16) in 1.14 format, multiplied pairwise into 32-bit sums
// (pmaddwd); the row pass (+1024 >> 11) is saturated to 16 bits, the column
// pass is + 2^19 >> 20. Intermediate values carry 3 fractional bits, so
// results lie within rounding of the double-precision reference.
//
// fdct_sse: single-precision Arai-Agui-Nakajima forward DCT with the
// post-scale 1 / (a_u a_v 8); idct_sse: its inverse, the coefficients
// pre-scaled by a_u a_v, final multiply by 1/8 (a fifth of the operations
// of a matrix product, and within IEEE 1180). Both round to nearest, ties
// to even, and saturate to 16 bits.
#include "transform.h"
#include "transform_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <cmath>

#include "x86_helpers.h"

namespace quarnkit {

namespace {

// pairs[v][p]: the weights of inputs 2p and 2p+1 for output v, packed as two
// 16-bit halves for _mm_madd_epi16.
struct FixedPointMatrix {
  int32_t pairs[8][4];
};

// 16384 g_u(x), g_u(x) = sqrt(2) cos((2x+1) u pi / 16), g_0 = 1.
int16_t dct_weight(int u, int x) {
  if (u == 0)
    return kDctWeight[0];
  const double v = std::sqrt(2.0) * std::cos((2 * x + 1) * u * M_PI / 16.0) * 16384.0;
  return static_cast<int16_t>(std::lround(v));
}

// pairs[x][p]: the weights g_{2p}(x), g_{2p+1}(x) of coefficients 2p, 2p+1.
FixedPointMatrix build_inverse_matrix() {
  FixedPointMatrix m;
  for (int out = 0; out < 8; ++out)
    for (int p = 0; p < 4; ++p) {
      const int16_t w0 = dct_weight(2 * p, out), w1 = dct_weight(2 * p + 1, out);
      m.pairs[out][p] = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) |
                                             static_cast<uint16_t>(w0));
    }
  return m;
}

const FixedPointMatrix &inverse_matrix() {
  static const FixedPointMatrix m = build_inverse_matrix();
  return m;
}

// --- AP-922 forward transform ------------------------------------------

// Row-pass weights for the column outputs: lane pair j of lo[u][p] holds
// row j's weights of inputs x = 2p, 2p + 1 for output u, hi the rows 4-7.
struct ForwardRowTables {
  __m128i lo[8][4], hi[8][4];
};

const ForwardRowTables &forward_row_tables() {
  static const ForwardRowTables t = [] {
    // The column pass leaves output v multiplied by 1 / lambda_v.
    const double c1 = std::cos(M_PI / 16), c2 = std::cos(2 * M_PI / 16);
    const double c3 = std::cos(3 * M_PI / 16), c4 = std::cos(4 * M_PI / 16);
    const double lambda[8] = {1.0, c1, c2, c3, c4, c3, c2, c1};
    int16_t w[8][8][8];  // [v][u][x]
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
          const double cu = u ? 1.0 : 1.0 / std::sqrt(2.0), cv = v ? 1.0 : 1.0 / std::sqrt(2.0);
          w[v][u][x] = static_cast<int16_t>(
              std::lround(cu * cv * lambda[v] * std::cos((2 * x + 1) * u * M_PI / 16) * 32768.0));
        }
    ForwardRowTables r;
    for (int u = 0; u < 8; ++u)
      for (int p = 0; p < 4; ++p) {
        alignas(16) int16_t lo[8], hi[8];
        for (int j = 0; j < 4; ++j) {
          lo[2 * j] = w[j][u][2 * p];
          lo[2 * j + 1] = w[j][u][2 * p + 1];
          hi[2 * j] = w[j + 4][u][2 * p];
          hi[2 * j + 1] = w[j + 4][u][2 * p + 1];
        }
        r.lo[u][p] = _mm_load_si128(reinterpret_cast<const __m128i *>(lo));
        r.hi[u][p] = _mm_load_si128(reinterpret_cast<const __m128i *>(hi));
      }
    return r;
  }();
  return t;
}

// x * tan(k pi/16) for 16-bit x, the fraction in 1.16 (pmulhw).
inline __m128i mul_frac(__m128i x, int16_t frac) { return _mm_mulhi_epi16(x, _mm_set1_epi16(frac)); }

// The column pass: eight 8-point DCTs down the columns, outputs scaled by
// 8 / lambda_v (lambda = 1, c1, c2, c3, c4, c3, c2, c1).
inline void ap922_columns(const __m128i in[8], __m128i y[8]) {
  constexpr int16_t kTan1 = 13036;    // tan(pi/16) * 65536
  constexpr int16_t kTan2 = 27146;    // tan(pi/8) * 65536
  constexpr int16_t kTan3m1 = -21746; // (tan(3pi/16) - 1) * 65536
  constexpr int16_t kCos4 = 23170;    // cos(pi/4) * 32768
  __m128i x[8];
  for (int i = 0; i < 8; ++i) {
    const __m128i x2 = _mm_adds_epi16(in[i], in[i]), x4 = _mm_adds_epi16(x2, x2);
    x[i] = _mm_adds_epi16(x4, x4);
  }
  const __m128i tp07 = _mm_adds_epi16(x[0], x[7]), tm07 = _mm_subs_epi16(x[0], x[7]);
  const __m128i tp16 = _mm_adds_epi16(x[1], x[6]), tm16 = _mm_subs_epi16(x[1], x[6]);
  const __m128i tp25 = _mm_adds_epi16(x[2], x[5]), tm25 = _mm_subs_epi16(x[2], x[5]);
  const __m128i tp34 = _mm_adds_epi16(x[3], x[4]), tm34 = _mm_subs_epi16(x[3], x[4]);

  const __m128i a = _mm_adds_epi16(tp07, tp34), b = _mm_subs_epi16(tp07, tp34);
  const __m128i c = _mm_adds_epi16(tp16, tp25), d = _mm_subs_epi16(tp16, tp25);
  y[0] = _mm_adds_epi16(a, c);
  y[4] = _mm_subs_epi16(a, c);
  y[2] = _mm_adds_epi16(b, mul_frac(d, kTan2));
  y[6] = _mm_subs_epi16(mul_frac(b, kTan2), d);

  // c4 (d1 + d2) and c4 (d1 - d2), rounded by setting the lowest bit.
  const __m128i one = _mm_set1_epi16(1);
  const __m128i s = _mm_or_si128(
      _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(tm16, tm25), _mm_adds_epi16(tm16, tm25)),
                      _mm_set1_epi16(kCos4)),
      one);
  const __m128i t = _mm_or_si128(
      _mm_mulhi_epi16(_mm_adds_epi16(_mm_subs_epi16(tm16, tm25), _mm_subs_epi16(tm16, tm25)),
                      _mm_set1_epi16(kCos4)),
      one);
  const __m128i u1 = _mm_adds_epi16(tm07, s), v1 = _mm_adds_epi16(tm34, t);
  y[1] = _mm_adds_epi16(u1, mul_frac(v1, kTan1));
  y[7] = _mm_subs_epi16(mul_frac(u1, kTan1), v1);
  const __m128i u3 = _mm_subs_epi16(tm07, s), v3 = _mm_subs_epi16(t, tm34);
  y[3] = _mm_adds_epi16(u3, _mm_adds_epi16(v3, mul_frac(v3, kTan3m1)));
  y[5] = _mm_subs_epi16(_mm_adds_epi16(u3, mul_frac(u3, kTan3m1)), v3);
}

// The row pass on the transposed column outputs (vector x, lane v):
// out[u] lane v = (sum_x T_v[u][x] y_v(x) + 2^19) >> 20, saturated. The pair
// sums drop two bits first so that no input can wrap the 32-bit total.
inline void ap922_rows(const __m128i in[8], __m128i out[8], const ForwardRowTables &t) {
  __m128i lo[4], hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm_unpacklo_epi16(in[2 * p], in[2 * p + 1]);
    hi[p] = _mm_unpackhi_epi16(in[2 * p], in[2 * p + 1]);
  }
  const __m128i round = _mm_set1_epi32(1 << 17);
  for (int u = 0; u < 8; ++u) {
    __m128i acc_lo = round, acc_hi = round;
    for (int p = 0; p < 4; ++p) {
      acc_lo = _mm_add_epi32(acc_lo, _mm_srai_epi32(_mm_madd_epi16(lo[p], t.lo[u][p]), 2));
      acc_hi = _mm_add_epi32(acc_hi, _mm_srai_epi32(_mm_madd_epi16(hi[p], t.hi[u][p]), 2));
    }
    out[u] = _mm_packs_epi32(_mm_srai_epi32(acc_lo, 18), _mm_srai_epi32(acc_hi, 18));
  }
}

// out[v] = sat16((sum_y K[v][y] in[y] + round) >> shift), across the eight
// rows, eight columns at a time.
template <int shift>
inline void fixed_point_pass(const __m128i in[8], __m128i out[8], const FixedPointMatrix &k) {
  __m128i lo[4], hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm_unpacklo_epi16(in[2 * p], in[2 * p + 1]);
    hi[p] = _mm_unpackhi_epi16(in[2 * p], in[2 * p + 1]);
  }
  // Each pair product fits 32 bits, but four of them from full-range 16-bit
  // inputs would not: every pair sum drops its two lowest bits first (an
  // error below 2^-12 of an output unit), so no input can wrap the sum.
  const __m128i round = _mm_set1_epi32(1 << (shift - 3));
  for (int v = 0; v < 8; ++v) {
    __m128i acc_lo = round, acc_hi = round;
    for (int p = 0; p < 4; ++p) {
      const __m128i w = _mm_set1_epi32(k.pairs[v][p]);
      acc_lo = _mm_add_epi32(acc_lo, _mm_srai_epi32(_mm_madd_epi16(lo[p], w), 2));
      acc_hi = _mm_add_epi32(acc_hi, _mm_srai_epi32(_mm_madd_epi16(hi[p], w), 2));
    }
    out[v] = _mm_packs_epi32(_mm_srai_epi32(acc_lo, shift - 2),
                             _mm_srai_epi32(acc_hi, shift - 2));
  }
}

inline void load_block(const int16_t *block, __m128i r[8]) {
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * i));
}

inline void store_block(int16_t *block, const __m128i r[8]) {
  for (int i = 0; i < 8; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * i), r[i]);
}

// --- single precision -------------------------------------------------

// Eight rows of eight floats, as left (columns 0-3) and right halves.
struct FloatBlock {
  __m128 l[8], r[8];
};

inline void widen(const __m128i rows[8], FloatBlock &f) {
  for (int i = 0; i < 8; ++i) {
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(rows[i], rows[i]), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(rows[i], rows[i]), 16);
    f.l[i] = _mm_cvtepi32_ps(lo);
    f.r[i] = _mm_cvtepi32_ps(hi);
  }
}

// Nearest integer (ties to even, the default rounding mode), saturated to
// 16 bits; clamped in float first since cvtps2dq turns overflow into INT_MIN.
inline __m128i narrow_row(__m128 lo, __m128 hi) {
  const __m128 max = _mm_set1_ps(32767.0f), min = _mm_set1_ps(-32768.0f);
  lo = _mm_min_ps(_mm_max_ps(lo, min), max);
  hi = _mm_min_ps(_mm_max_ps(hi, min), max);
  return _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi));
}

inline void transpose_float(FloatBlock &f) {
  // Quadrants: [rows 0-3 | 4-7] x [l | r]; the off-diagonal ones swap.
  __m128 a0 = f.l[0], a1 = f.l[1], a2 = f.l[2], a3 = f.l[3];
  __m128 b0 = f.r[0], b1 = f.r[1], b2 = f.r[2], b3 = f.r[3];
  __m128 c0 = f.l[4], c1 = f.l[5], c2 = f.l[6], c3 = f.l[7];
  __m128 d0 = f.r[4], d1 = f.r[5], d2 = f.r[6], d3 = f.r[7];
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
  f.l[0] = a0, f.l[1] = a1, f.l[2] = a2, f.l[3] = a3;
  f.r[0] = c0, f.r[1] = c1, f.r[2] = c2, f.r[3] = c3;
  f.l[4] = b0, f.l[5] = b1, f.l[6] = b2, f.l[7] = b3;
  f.r[4] = d0, f.r[5] = d1, f.r[6] = d2, f.r[7] = d3;
}

// One AAN forward DCT down the columns of one half (eight row vectors).
inline void aan_forward_columns(__m128 *d) {
  const __m128 c4 = _mm_set1_ps(0.70710677f);
  const __m128 c6 = _mm_set1_ps(0.38268343f);
  const __m128 c2mc6 = _mm_set1_ps(0.5411961f);
  const __m128 c2pc6 = _mm_set1_ps(1.306563f);
  const __m128 t0 = _mm_add_ps(d[0], d[7]), t7 = _mm_sub_ps(d[0], d[7]);
  const __m128 t1 = _mm_add_ps(d[1], d[6]), t6 = _mm_sub_ps(d[1], d[6]);
  const __m128 t2 = _mm_add_ps(d[2], d[5]), t5 = _mm_sub_ps(d[2], d[5]);
  const __m128 t3 = _mm_add_ps(d[3], d[4]), t4 = _mm_sub_ps(d[3], d[4]);

  const __m128 e10 = _mm_add_ps(t0, t3), e13 = _mm_sub_ps(t0, t3);
  const __m128 e11 = _mm_add_ps(t1, t2), e12 = _mm_sub_ps(t1, t2);
  d[0] = _mm_add_ps(e10, e11);
  d[4] = _mm_sub_ps(e10, e11);
  const __m128 z1 = _mm_mul_ps(_mm_add_ps(e12, e13), c4);
  d[2] = _mm_add_ps(e13, z1);
  d[6] = _mm_sub_ps(e13, z1);

  const __m128 o10 = _mm_add_ps(t4, t5), o11 = _mm_add_ps(t5, t6), o12 = _mm_add_ps(t6, t7);
  const __m128 z5 = _mm_mul_ps(_mm_sub_ps(o10, o12), c6);
  const __m128 z2 = _mm_add_ps(_mm_mul_ps(c2mc6, o10), z5);
  const __m128 z4 = _mm_add_ps(_mm_mul_ps(c2pc6, o12), z5);
  const __m128 z3 = _mm_mul_ps(o11, c4);
  const __m128 z11 = _mm_add_ps(t7, z3), z13 = _mm_sub_ps(t7, z3);
  d[5] = _mm_add_ps(z13, z2);
  d[3] = _mm_sub_ps(z13, z2);
  d[1] = _mm_add_ps(z11, z4);
  d[7] = _mm_sub_ps(z11, z4);
}

// 1 / (a_u a_v 8), a_0 = a_4 = 1, a_k = sqrt(2) cos(k pi/16): the AAN
// post-scale in single precision (symmetric in u and v).
struct SseAanScales {
  float s[64];
  SseAanScales() {
    double a[8];
    for (int k = 0; k < 8; ++k)
      a[k] = (k == 0 || k == 4) ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16.0);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u)
        s[8 * v + u] = static_cast<float>(1.0 / (a[u] * a[v] * 8.0));
  }
};

// Built when the library loads: a guarded local static would cost a check
// and a call in every transform.
const SseAanScales kSseAanScales;
const SseAanScales &sse_aan_scales() { return kSseAanScales; }

// a_u a_v: the AAN pre-scale of the inverse transform in single precision
// (symmetric in u and v), a_0 = 1, a_k = sqrt(2) cos(k pi/16).
struct SseAanPrescales {
  float s[64];
  SseAanPrescales() {
    double a[8];
    for (int k = 0; k < 8; ++k)
      a[k] = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16.0);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u)
        s[8 * v + u] = static_cast<float>(a[u] * a[v]);
  }
};

const SseAanPrescales kSseAanPrescales;
const SseAanPrescales &sse_aan_prescales() { return kSseAanPrescales; }

// The AAN inverse constants: sqrt(2), 2 cos(pi/8), 2 (cos(pi/8) - cos(3pi/8))
// and -2 (cos(pi/8) + cos(3pi/8)).
constexpr float kAanR2 = 1.4142135f, kAanC2 = 1.847759f, kAanC2mC6 = 1.0823922f,
                kAanMinusC2pC6 = -2.6131259f;

// One AAN inverse DCT down the columns of one half (eight row vectors of
// pre-scaled coefficients); leaves 8 times the samples.
inline void aan_inverse_columns(__m128 *d) {
  const __m128 r2 = _mm_set1_ps(kAanR2), c2 = _mm_set1_ps(kAanC2);
  const __m128 c2mc6 = _mm_set1_ps(kAanC2mC6), mc2pc6 = _mm_set1_ps(kAanMinusC2pC6);
  const __m128 t10 = _mm_add_ps(d[0], d[4]), t11 = _mm_sub_ps(d[0], d[4]);
  const __m128 t13 = _mm_add_ps(d[2], d[6]);
  const __m128 t12 = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(d[2], d[6]), r2), t13);
  const __m128 e0 = _mm_add_ps(t10, t13), e3 = _mm_sub_ps(t10, t13);
  const __m128 e1 = _mm_add_ps(t11, t12), e2 = _mm_sub_ps(t11, t12);

  const __m128 z13 = _mm_add_ps(d[5], d[3]), z10 = _mm_sub_ps(d[5], d[3]);
  const __m128 z11 = _mm_add_ps(d[1], d[7]), z12 = _mm_sub_ps(d[1], d[7]);
  const __m128 o7 = _mm_add_ps(z11, z13);
  const __m128 o11 = _mm_mul_ps(_mm_sub_ps(z11, z13), r2);
  const __m128 z5 = _mm_mul_ps(_mm_add_ps(z10, z12), c2);
  const __m128 o10 = _mm_sub_ps(_mm_mul_ps(c2mc6, z12), z5);
  const __m128 o12 = _mm_add_ps(_mm_mul_ps(mc2pc6, z10), z5);
  const __m128 o6 = _mm_sub_ps(o12, o7), o5 = _mm_sub_ps(o11, o6), o4 = _mm_add_ps(o10, o5);
  d[0] = _mm_add_ps(e0, o7);
  d[7] = _mm_sub_ps(e0, o7);
  d[1] = _mm_add_ps(e1, o6);
  d[6] = _mm_sub_ps(e1, o6);
  d[2] = _mm_add_ps(e2, o5);
  d[5] = _mm_sub_ps(e2, o5);
  d[4] = _mm_add_ps(e3, o4);
  d[3] = _mm_sub_ps(e3, o4);
}

}  // namespace

void fdct_mmx(int16_t *block) {
  __m128i r[8], y[8];
  load_block(block, r);
  ap922_columns(r, y);
  transpose8x8_epi16(y);
  ap922_rows(y, r, forward_row_tables());
  transpose8x8_epi16(r);
  store_block(block, r);
}

void idct_mmx(int16_t *block) {
  __m128i r[8], t[8];
  load_block(block, r);
  transpose8x8_epi16(r);
  fixed_point_pass<11>(r, t, inverse_matrix());
  transpose8x8_epi16(t);
  fixed_point_pass<20>(t, r, inverse_matrix());
  store_block(block, r);
}

void init_fdct_sse() { sse_aan_scales(); }

void fdct_sse(int16_t *block) {
  const SseAanScales &scales = sse_aan_scales();
  __m128i r[8];
  load_block(block, r);
  FloatBlock f;
  widen(r, f);
  aan_forward_columns(f.l);
  aan_forward_columns(f.r);
  transpose_float(f);
  aan_forward_columns(f.l);
  aan_forward_columns(f.r);
  // f now holds the coefficients transposed; the scale table is symmetric.
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const __m128 sl = _mm_loadu_ps(scales.s + 8 * i), sr = _mm_loadu_ps(scales.s + 8 * i + 4);
    r[i] = narrow_row(_mm_mul_ps(f.l[i], sl), _mm_mul_ps(f.r[i], sr));
  }
  transpose8x8_epi16(r);
  store_block(block, r);
}

void idct_sse(int16_t *block) {
  const SseAanPrescales &prescales = sse_aan_prescales();
  __m128i r[8];
  load_block(block, r);
  transpose8x8_epi16(r);
  FloatBlock f;
  widen(r, f);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    f.l[i] = _mm_mul_ps(f.l[i], _mm_loadu_ps(prescales.s + 8 * i));
    f.r[i] = _mm_mul_ps(f.r[i], _mm_loadu_ps(prescales.s + 8 * i + 4));
  }
  aan_inverse_columns(f.l);  // row pass on the transposed block
  aan_inverse_columns(f.r);
  transpose_float(f);
  aan_inverse_columns(f.l);  // column pass
  aan_inverse_columns(f.r);
  const __m128 eighth = _mm_set1_ps(0.125f);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = narrow_row(_mm_mul_ps(f.l[i], eighth), _mm_mul_ps(f.r[i], eighth));
  store_block(block, r);
}


// --- AVX2: one whole row of floats per register ------------------------
//
// The same single-precision operations as fdct_sse and idct_sse in the same
// order, element for element, so the results are identical. FMA stays off:
// a fused multiply-add rounds once where the SSE code rounds twice.

#define QUARN_AVX2 __attribute__((target("avx2")))

namespace {

QUARN_AVX2 inline __m256 widen_row_avx2(const int16_t *row) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row))));
}

QUARN_AVX2 inline void transpose8x8_ps(__m256 r[8]) {
  const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]), a1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]), a3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]), a5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]), a7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 b0 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b1 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 b2 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b3 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 b4 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b5 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 b6 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b7 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
  r[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
  r[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
  r[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
  r[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
  r[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
  r[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
  r[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// Nearest (ties to even) and saturated, as narrow_row, for two rows at once;
// stores them and returns them.
QUARN_AVX2 inline __m256i narrow_rows_avx2(__m256 a, __m256 b, int16_t *out) {
  const __m256 max = _mm256_set1_ps(32767.0f), min = _mm256_set1_ps(-32768.0f);
  a = _mm256_min_ps(_mm256_max_ps(a, min), max);
  b = _mm256_min_ps(_mm256_max_ps(b, min), max);
  // packs interleaves the 128-bit halves; the permute restores row order.
  const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
  const __m256i rows = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), rows);
  return rows;
}

QUARN_AVX2 inline void aan_forward_columns_avx2(__m256 *d) {
  const __m256 c4 = _mm256_set1_ps(0.70710677f);
  const __m256 c6 = _mm256_set1_ps(0.38268343f);
  const __m256 c2mc6 = _mm256_set1_ps(0.5411961f);
  const __m256 c2pc6 = _mm256_set1_ps(1.306563f);
  const __m256 t0 = _mm256_add_ps(d[0], d[7]), t7 = _mm256_sub_ps(d[0], d[7]);
  const __m256 t1 = _mm256_add_ps(d[1], d[6]), t6 = _mm256_sub_ps(d[1], d[6]);
  const __m256 t2 = _mm256_add_ps(d[2], d[5]), t5 = _mm256_sub_ps(d[2], d[5]);
  const __m256 t3 = _mm256_add_ps(d[3], d[4]), t4 = _mm256_sub_ps(d[3], d[4]);

  const __m256 e10 = _mm256_add_ps(t0, t3), e13 = _mm256_sub_ps(t0, t3);
  const __m256 e11 = _mm256_add_ps(t1, t2), e12 = _mm256_sub_ps(t1, t2);
  d[0] = _mm256_add_ps(e10, e11);
  d[4] = _mm256_sub_ps(e10, e11);
  const __m256 z1 = _mm256_mul_ps(_mm256_add_ps(e12, e13), c4);
  d[2] = _mm256_add_ps(e13, z1);
  d[6] = _mm256_sub_ps(e13, z1);

  const __m256 o10 = _mm256_add_ps(t4, t5), o11 = _mm256_add_ps(t5, t6), o12 = _mm256_add_ps(t6, t7);
  const __m256 z5 = _mm256_mul_ps(_mm256_sub_ps(o10, o12), c6);
  const __m256 z2 = _mm256_add_ps(_mm256_mul_ps(c2mc6, o10), z5);
  const __m256 z4 = _mm256_add_ps(_mm256_mul_ps(c2pc6, o12), z5);
  const __m256 z3 = _mm256_mul_ps(o11, c4);
  const __m256 z11 = _mm256_add_ps(t7, z3), z13 = _mm256_sub_ps(t7, z3);
  d[5] = _mm256_add_ps(z13, z2);
  d[3] = _mm256_sub_ps(z13, z2);
  d[1] = _mm256_add_ps(z11, z4);
  d[7] = _mm256_sub_ps(z11, z4);
}

// The forward transform of eight rows of prediction errors held as floats.
QUARN_AVX2 inline void fdct_rows_avx2(__m256 f[8], int16_t *block) {
  const SseAanScales &scales = sse_aan_scales();
  aan_forward_columns_avx2(f);
  transpose8x8_ps(f);
  aan_forward_columns_avx2(f);
  transpose8x8_ps(f);
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2)
    narrow_rows_avx2(_mm256_mul_ps(f[i], _mm256_loadu_ps(scales.s + 8 * i)),
                     _mm256_mul_ps(f[i + 1], _mm256_loadu_ps(scales.s + 8 * i + 8)), block + 8 * i);
}

// aan_inverse_columns on whole rows.
QUARN_AVX2 inline void aan_inverse_columns_avx2(__m256 *d) {
  const __m256 r2 = _mm256_set1_ps(kAanR2), c2 = _mm256_set1_ps(kAanC2);
  const __m256 c2mc6 = _mm256_set1_ps(kAanC2mC6), mc2pc6 = _mm256_set1_ps(kAanMinusC2pC6);
  const __m256 t10 = _mm256_add_ps(d[0], d[4]), t11 = _mm256_sub_ps(d[0], d[4]);
  const __m256 t13 = _mm256_add_ps(d[2], d[6]);
  const __m256 t12 = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(d[2], d[6]), r2), t13);
  const __m256 e0 = _mm256_add_ps(t10, t13), e3 = _mm256_sub_ps(t10, t13);
  const __m256 e1 = _mm256_add_ps(t11, t12), e2 = _mm256_sub_ps(t11, t12);

  const __m256 z13 = _mm256_add_ps(d[5], d[3]), z10 = _mm256_sub_ps(d[5], d[3]);
  const __m256 z11 = _mm256_add_ps(d[1], d[7]), z12 = _mm256_sub_ps(d[1], d[7]);
  const __m256 o7 = _mm256_add_ps(z11, z13);
  const __m256 o11 = _mm256_mul_ps(_mm256_sub_ps(z11, z13), r2);
  const __m256 z5 = _mm256_mul_ps(_mm256_add_ps(z10, z12), c2);
  const __m256 o10 = _mm256_sub_ps(_mm256_mul_ps(c2mc6, z12), z5);
  const __m256 o12 = _mm256_add_ps(_mm256_mul_ps(mc2pc6, z10), z5);
  const __m256 o6 = _mm256_sub_ps(o12, o7), o5 = _mm256_sub_ps(o11, o6),
               o4 = _mm256_add_ps(o10, o5);
  d[0] = _mm256_add_ps(e0, o7);
  d[7] = _mm256_sub_ps(e0, o7);
  d[1] = _mm256_add_ps(e1, o6);
  d[6] = _mm256_sub_ps(e1, o6);
  d[2] = _mm256_add_ps(e2, o5);
  d[5] = _mm256_sub_ps(e2, o5);
  d[4] = _mm256_add_ps(e3, o4);
  d[3] = _mm256_sub_ps(e3, o4);
}

}  // namespace

QUARN_AVX2 void fdct_avx2(int16_t *block) {
  __m256 f[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) f[i] = widen_row_avx2(block + 8 * i);
  fdct_rows_avx2(f, block);
}

// Eight rows of cur - pred straight into the transform: the differences are
// exact in 32-bit lanes, so this is sub_pred followed by fdct_avx2.
QUARN_AVX2 void sub_pred_fdct_avx2(const uint8_t *pred, const uint8_t *cur, int stride,
                                   int16_t *block) {
  __m256 f[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i, pred += stride, cur += stride) {
    const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cur)));
    const __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred)));
    f[i] = _mm256_cvtepi32_ps(_mm256_sub_epi32(c, p));
  }
  fdct_rows_avx2(f, block);
}

namespace {

// idct_sse's transform of a block that is not all zero, stored in place;
// returns rows 2i and 2i + 1 in rows[i].
QUARN_AVX2 inline void idct_rows_avx2(int16_t *block, __m128i r[8], __m256i rows[4]) {
  const SseAanPrescales &prescales = sse_aan_prescales();
  transpose8x8_epi16(r);
  __m256 f[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    f[i] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(r[i])),
                         _mm256_loadu_ps(prescales.s + 8 * i));
  aan_inverse_columns_avx2(f);  // row pass on the transposed block
  transpose8x8_ps(f);
  aan_inverse_columns_avx2(f);  // column pass
  const __m256 eighth = _mm256_set1_ps(0.125f);
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2)
    rows[i / 2] =
        narrow_rows_avx2(_mm256_mul_ps(f[i], eighth), _mm256_mul_ps(f[i + 1], eighth), block + 8 * i);
}

// An all-zero block (common among non-coded ones) transforms to zeros.
inline bool all_zero(const __m128i r[8]) {
  __m128i any = _mm_or_si128(_mm_or_si128(r[0], r[1]), _mm_or_si128(r[2], r[3]));
  any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7])));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
}

}  // namespace

QUARN_AVX2 void idct_avx2(int16_t *block) {
  __m128i r[8];
  load_block(block, r);
  if (all_zero(r))
    return;
  __m256i rows[4];
  idct_rows_avx2(block, r, rows);
}

// idct_avx2 then add_pred_mmx, the reconstruction taken from the registers
// rather than reloaded from the block just stored.
QUARN_AVX2 void idct_add_pred_avx2(const uint8_t *pred, uint8_t *rec, int stride,
                                   int16_t *block) {
  __m128i r[8];
  load_block(block, r);
  __m256i rows[4];
  if (all_zero(r)) {
    for (int i = 0; i < 4; ++i) rows[i] = _mm256_setzero_si256();
  } else {
    idct_rows_avx2(block, r, rows);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i, pred += 2 * stride, rec += 2 * stride) {
    // Two 8-sample rows through integer loads: they promise no alignment.
    const __m128i p =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + stride)));
    // Saturating add, then unsigned saturation: the clip of the exact sum.
    const __m256i sum = _mm256_adds_epi16(rows[i], _mm256_cvtepu8_epi16(p));
    const __m128i out = _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rec), out);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rec + stride), _mm_unpackhi_epi64(out, out));
  }
}

#else  // no SSE2: the names stay callable and compute the reference

void fdct_mmx(int16_t *block) { fdct_ref(block); }
void idct_mmx(int16_t *block) { idct_ref(block); }
void fdct_sse(int16_t *block) { fdct_ref(block); }
void idct_sse(int16_t *block) { idct_ref(block); }
void init_fdct_sse() {}
void fdct_avx2(int16_t *block) { fdct_ref(block); }
void idct_avx2(int16_t *block) { idct_ref(block); }
void sub_pred_fdct_avx2(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  sub_pred(pred, cur, stride, block);
  fdct_ref(block);
}
void idct_add_pred_avx2(const uint8_t *pred, uint8_t *rec, int stride, int16_t *block) {
  idct_ref(block);
  add_pred(pred, rec, stride, block);
}

#endif

}  // namespace quarnkit
