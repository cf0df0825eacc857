// x86 quantiser kernels and their selection. Every kernel here gives the
// same levels, patterns, scales and reconstructions as the portable one, for
// every input: where the fast arithmetic could not be exact the portable
// kernel does the work.
#include "quantize.h"

#include "cpu_accel.h"
#include "quarn_logging.h"
#include "x86_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>

namespace quarnkit {

namespace {

// Largest |coefficient| for which 16 |x| fits the 16-bit reciprocal path.
constexpr int kReciprocalInputLimit = 4095;

// The kernels load and store without alignment, so callers may pass tables and blocks at any
// address.
inline __m128i load8(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store8(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// 32-bit products of eight unsigned 16-bit pairs, low and high halves.
inline void mul_u16_to_u32(__m128i a, __m128i b, __m128i &lo, __m128i &hi) {
  // SSE2 has no widening unsigned 16-bit multiply, so the two halves of each product are computed
  // apart and interleaved, low half first. Pairs 0 to 3 land in lo and pairs 4 to 7 in hi.
  const __m128i l = _mm_mullo_epi16(a, b), h = _mm_mulhi_epu16(a, b);
  lo = _mm_unpacklo_epi16(l, h);
  hi = _mm_unpackhi_epi16(l, h);
}

// Brings a level limit into the range of a 16-bit lane. A plain cast would wrap a limit of 40000
// to a negative number and make even zero levels look too large.
inline int saturate_to_int16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Reconstruction magnitude (2|x| + 1) m / 32 of eight levels, with m the
// scaled matrix entries; saturated to 16 bits (the clip follows).
inline __m128i non_intra_magnitude(__m128i a, __m128i m) {
  // With |x| = 3 and m = 40 the result is 7 * 40 / 32 = 8. The products need 32 bits, since 2 |x|
  // + 1 alone can exceed 16.
  __m128i p0, p1;
  mul_u16_to_u32(a, m, p0, p1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i m0 = _mm_unpacklo_epi16(m, zero), m1 = _mm_unpackhi_epi16(m, zero);
  // 2 |x| m + m < 2^31 for |x| <= 32768 and m <= 28560.
  const __m128i v0 = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(p0, 1), m0), 5);
  const __m128i v1 = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(p1, 1), m1), 5);
  // The signed pack turns anything above 32767 into 32767, so an oversized magnitude stays
  // positive and still meets the clip in the caller.
  return _mm_packs_epi32(v0, v1);
}

// Reconstructs one block of 64 non-intra levels, working on magnitudes and putting the sign back
// last. With mpeg1 set each value is made odd on its own; otherwise the values stay as they are
// and one bit of the last position corrects the parity of the whole block.
template <bool mpeg1>
void iquantize_non_intra(const int16_t *src, int16_t *dst, const uint16_t *scaled) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i limit = _mm_set1_epi16(2047);
  __m128i parity = zero;
  for (int j = 0; j < 64; j += 8) {
    const __m128i x = load8(src + j);
    // sign is 0 or -1 in each lane. XOR with it and then subtracting it negates the negative lanes
    // only, and the same pair of steps restores the sign further down.
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);  // 32768 as unsigned
    __m128i v = non_intra_magnitude(a, load8(scaled + j));
    if (mpeg1) {
      // ISO/IEC 11172-2: even reconstructions move one step toward zero.
      const __m128i even = _mm_andnot_si128(v, one);
      // Zero counts as even, so without this mask a magnitude of 0 would step to -1. A magnitude
      // of 6 becomes 5, and 7 stays 7.
      const __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi16(v, zero), _mm_set1_epi16(-1));
      v = _mm_sub_epi16(v, _mm_and_si128(even, nonzero));
    }
    // Clip to [-2048, 2047]: magnitude limit 2047 positive, 2048 negative.
    v = _mm_min_epi16(v, _mm_sub_epi16(limit, sign));
    __m128i y = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    // The magnitude formula gives m / 32 for a zero level, for instance 2 when m is 64. A zero
    // level has to reconstruct to zero, so those lanes are cleared.
    y = _mm_andnot_si128(_mm_cmpeq_epi16(x, zero), y);
    store8(dst + j, y);
    // Only bit 0 of each lane matters here. It is taken after clipping and zeroing, because the
    // parity must be that of the values stored.
    parity = _mm_xor_si128(parity, y);
  }
  if (!mpeg1) {
    // ISO/IEC 13818-2 7.4.4 mismatch control: the parity of the sum is the
    // parity of the XOR of all values.
    parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 8));
    // Each fold halves the width still to be combined, from 64 bits to 32 and then to 16, until
    // bit 0 of the lowest lane holds the parity of all 64 values.
    parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 4));
    parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 2));
    // An even sum is made odd by flipping the lowest bit of the last value: 0 becomes 1, 5 becomes
    // 4 and -2048 becomes -2047. The result cannot leave the clipped range.
    if ((_mm_cvtsi128_si32(parity) & 1) == 0)
      dst[63] = static_cast<int16_t>(dst[63] ^ 1);
  }
}

}  // namespace

// Tells whether the matrix suits the 16-bit reciprocal kernels, both the SSE2 and the AVX2 one. A
// divisor of 1 would need the reciprocal 65536, which does not fit 16 bits, while 3 keeps the
// quotient at 65520 / 3 = 21840 or less, positive in a signed compare. At the scale of 112 used in
// the bounds here, 292 gives 32704, still below 32768, where 293 would give 32816.
int quant_non_intra_can_use_mmx(const QuantTables *tables) {
  for (int i = 0; i < 64; ++i)
    if (tables->non_intra_matrix[i] < 3 || tables->non_intra_matrix[i] > 292)
      return 0;
  return 1;
}

// 16 |x| / m as a 16-bit multiply by floor(65536 / m) (at most one too
// small) and a correction by the remainder. Exact for |x| <= 4095 and
// 3 <= m < 32768; larger inputs go to the portable kernel.
int quant_non_intra_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                        int q_scale_type, int satlim, int *scale) {
  // The clamped scale stays in a local until the kernel has succeeded. Each fallback passes the
  // caller's pointer with its incoming value still in place.
  const int s = clamp_quant_scale(*scale);
  // 16 * 4095 = 65520 is the last multiple that fits an unsigned 16-bit lane; 4096 would wrap to
  // 0. All six blocks are scanned before anything is written. Comparing the signed value at both
  // ends also catches -32768, whose magnitude has no signed 16-bit form.
  const __m128i hi_lim = _mm_set1_epi16(kReciprocalInputLimit);
  const __m128i lo_lim = _mm_set1_epi16(-kReciprocalInputLimit);
  __m128i out_of_range = _mm_setzero_si128();
  for (int i = 0; i < 384; i += 8) {
    const __m128i x = load8(src + i);
    out_of_range = _mm_or_si128(out_of_range, _mm_or_si128(_mm_cmpgt_epi16(x, hi_lim),
                                                            _mm_cmplt_epi16(x, lo_lim)));
  }
  if (_mm_movemask_epi8(out_of_range) != 0)
    return quant_non_intra(tables, src, dst, q_scale_type, satlim, scale);

  const uint16_t *row = tables->non_intra_scaled[s];
  const uint16_t *recip = tables->non_intra_scaled_recip[s];
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  // The limit is compared in signed 16-bit lanes. Quotients reach 21840 at most under the matrix
  // check, so a limit saturated to 32767 is never exceeded, just as the larger one would not be.
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(saturate_to_int16(satlim)));
  __m128i over = zero;
  int pattern = 0;
  for (int b = 0; b < 6; ++b) {
    __m128i nonzero = zero;
    for (int j = 0; j < 64; j += 8) {
      const __m128i x = load8(src + 64 * b + j);
      const __m128i sign = _mm_srai_epi16(x, 15);
      const __m128i a16 = _mm_slli_epi16(_mm_sub_epi16(_mm_xor_si128(x, sign), sign), 4);
      const __m128i m = load8(row + j);
      // For |x| = 9 and m = 48, a16 is 144 and the reciprocal 1365. The product 196560 has the
      // high half 2, the remainder is 144 - 96 = 48, and since that is not below m the quotient is
      // raised to 3.
      __m128i q = _mm_mulhi_epu16(a16, load8(recip + j));
      const __m128i rem = _mm_sub_epi16(a16, _mm_mullo_epi16(q, m));
      // SSE2 has no unsigned 16-bit compare. The saturating subtraction of m - 1 leaves zero
      // exactly when the remainder is below m, so a lane that is not zero marks a quotient one
      // short.
      const __m128i short_by_one =
          _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(rem, _mm_sub_epi16(m, one)), zero),
                        _mm_set1_epi16(-1));
      q = _mm_add_epi16(q, _mm_and_si128(short_by_one, one));
      // Excess levels are only noted here and examined after all blocks. The fallback then reads
      // src again, by which time dst has been written, so the two must not overlap.
      over = _mm_or_si128(over, _mm_cmpgt_epi16(q, limit));
      nonzero = _mm_or_si128(nonzero, q);
      store8(dst + 64 * b + j, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
    }
    // The first block ends up in bit 5 and the last in bit 0. If only block 0 has a nonzero level
    // the pattern is 32; if only block 5 has one it is 1.
    pattern = (pattern << 1) | (_mm_movemask_epi8(_mm_cmpeq_epi16(nonzero, zero)) != 0xFFFF);
  }
  // A level above the limit: the portable kernel raises the scale from the
  // incoming value, exactly as it would have done.
  if (_mm_movemask_epi8(over) != 0 || satlim < 0)
    return quant_non_intra(tables, src, dst, q_scale_type, satlim, scale);
  *scale = s;
  return pattern;
}

// Follows the same steps as quant_non_intra_mmx with sixteen positions per register, and relies on
// the same matrix check. The target attribute lets the compiler emit AVX2 for this function alone,
// so it may be called only after x86_has_avx2() has said yes.
__attribute__((target("avx2"))) int quant_non_intra_avx2(const QuantTables *tables,
                                                         const int16_t *src, int16_t *dst,
                                                         int q_scale_type, int satlim,
                                                         int *scale) {
  const int s = clamp_quant_scale(*scale);
  const __m256i hi_lim = _mm256_set1_epi16(kReciprocalInputLimit);
  const __m256i lo_lim = _mm256_set1_epi16(-kReciprocalInputLimit);
  __m256i out_of_range = _mm256_setzero_si256();
  for (int i = 0; i < 384; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    // AVX2 offers only a greater-than compare for integers, so the lower bound is tested with its
    // operands swapped.
    out_of_range = _mm256_or_si256(out_of_range, _mm256_or_si256(_mm256_cmpgt_epi16(x, hi_lim),
                                                                 _mm256_cmpgt_epi16(lo_lim, x)));
  }
  if (!_mm256_testz_si256(out_of_range, out_of_range))
    return quant_non_intra(tables, src, dst, q_scale_type, satlim, scale);

  const uint16_t *row = tables->non_intra_scaled[s];
  const uint16_t *recip = tables->non_intra_scaled_recip[s];
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(saturate_to_int16(satlim)));
  __m256i over = zero;
  int pattern = 0;
  for (int b = 0; b < 6; ++b) {
    __m256i nonzero = zero;
    for (int j = 0; j < 64; j += 16) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 64 * b + j));
      // The range scan has already removed magnitudes above 4095, so neither the absolute value
      // nor the shift by four can overflow.
      const __m256i a16 = _mm256_slli_epi16(_mm256_abs_epi16(x), 4);
      const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + j));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(recip + j));
      __m256i q = _mm256_mulhi_epu16(a16, r);
      const __m256i rem = _mm256_sub_epi16(a16, _mm256_mullo_epi16(q, m));
      // rem >= m (unsigned) means the reciprocal quotient is one short.
      const __m256i enough = _mm256_cmpeq_epi16(_mm256_max_epu16(rem, m), rem);
      q = _mm256_add_epi16(q, _mm256_and_si256(enough, one));
      over = _mm256_or_si256(over, _mm256_cmpgt_epi16(q, limit));
      nonzero = _mm256_or_si256(nonzero, q);
      // The sign instruction negates q where x is negative and clears it where x is zero. The
      // quotient is already 0 there, so nothing is lost, and the pattern can be built from the
      // unsigned q.
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64 * b + j), _mm256_sign_epi16(q, x));
    }
    pattern = (pattern << 1) | (_mm256_testz_si256(nonzero, nonzero) ? 0 : 1);
  }
  if (!_mm256_testz_si256(over, over) || satlim < 0)
    return quant_non_intra(tables, src, dst, q_scale_type, satlim, scale);
  *scale = s;
  return pattern;
}

namespace {

// (32 |x| + m) / (2m) in eight 32-bit lanes; recip holds 1 / (2m) rounded.
__attribute__((target("avx2"))) inline __m256i intra_levels(__m256i x, __m256i m, __m256i divisor,
                                                            __m256 recip) {
  const __m256i one = _mm256_set1_epi32(1);
  // Adding half the divisor rounds 16 |x| / m to the nearest level. With |x| = 10 and m = 40, n is
  // 360, the divisor 80 and the level 4.
  const __m256i n = _mm256_add_epi32(_mm256_slli_epi32(_mm256_abs_epi32(x), 5), m);
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), recip));
  const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, divisor));
  // Truncation can fall one short when n is a multiple of the divisor: for n = 192 and divisor 192
  // a product just under 1 gives 0, and the remainder of 192 adds the one back. Comparing with
  // divisor - 1 expresses "at least" through a greater-than.
  q = _mm256_add_epi32(q, _mm256_and_si256(_mm256_cmpgt_epi32(r, _mm256_sub_epi32(divisor, one)), one));
  // A negative remainder means the rounded reciprocal carried the quotient one too high. Both
  // corrections test the same r, so at most one of them applies in a lane.
  return _mm256_sub_epi32(q, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), r), one));
}

// x W s / 16, truncated toward zero and clipped, in eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i intra_reconstruction(__m128i x, __m128i w,
                                                                    __m256i scale) {
  // |x| W s <= 32768 * 255 * 112 < 2^31.
  const __m256i p = _mm256_mullo_epi32(
      _mm256_mullo_epi32(_mm256_cvtepi16_epi32(x), _mm256_cvtepu16_epi32(w)), scale);
  // An arithmetic shift rounds toward minus infinity, so negative products first get 15 added. For
  // p = -17 this gives -2 >> 4 = -1, where the bare shift would give -2.
  const __m256i v = _mm256_srai_epi32(
      _mm256_add_epi32(p, _mm256_and_si256(_mm256_srai_epi32(p, 31), _mm256_set1_epi32(15))), 4);
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-2048)), _mm256_set1_epi32(2047));
}

}  // namespace

// Intra levels (32 |x| + m) / (2m), eight positions per register in 32-bit
// lanes: the quotient through a single-precision reciprocal is within one
// of the true one (numerator below 2^21, exact as a float), and one look at
// the remainder puts it right. Where a level would pass the limit the
// portable kernel, which raises the scale, does the macroblock instead.
__attribute__((target("avx2"))) void quant_intra_avx2(const QuantTables *tables,
                                                     const int16_t *src, int16_t *dst,
                                                     int q_scale_type, int dc_prec, int satlim,
                                                     int *scale) {
  // Even a zero level exceeds a negative limit, so the vector pass would be wasted and the
  // portable kernel takes the call at once.
  if (satlim < 0) {
    quant_intra(tables, src, dst, q_scale_type, dc_prec, satlim, scale);
    return;
  }
  const int s = clamp_quant_scale(*scale);
  const uint16_t *row = tables->intra_scaled[s];
  __m256i m[8], divisor[8];
  __m256 recip[8];
  // The weights, divisors and reciprocals depend only on the position and the scale. They are
  // prepared once, one entry per row of eight, and serve all six blocks.
  for (int k = 0; k < 8; ++k) {
    m[k] = _mm256_cvtepu16_epi32(load8(row + 8 * k));
    divisor[k] = _mm256_slli_epi32(m[k], 1);
    recip[k] = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(divisor[k]));
  }
  // Levels are packed to 16 bits further down. Capping the limit at 32767 sends any level that the
  // pack would saturate to the portable kernel, even if satlim itself is larger.
  const __m256i limit = _mm256_set1_epi32(satlim < 32767 ? satlim : 32767);
  // The DC is quantised apart and never meets the limit.
  const __m256i ac_lanes = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
  __m256i over = _mm256_setzero_si256();
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    const int x0 = in[0];
    for (int j = 0; j < 64; j += 16) {
      const int k = j / 8;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + j));
      const __m256i lo = intra_levels(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)), m[k],
                                      divisor[k], recip[k]);
      const __m256i hi = intra_levels(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)),
                                      m[k + 1], divisor[k + 1], recip[k + 1]);
      const __m256i lo_high = _mm256_cmpgt_epi32(lo, limit);
      // Lane 0 of the first register is the DC position, which is masked out so that a large DC
      // does not force the fallback. Elsewhere each lane counts.
      over = _mm256_or_si256(over, j == 0 ? _mm256_and_si256(lo_high, ac_lanes) : lo_high);
      over = _mm256_or_si256(over, _mm256_cmpgt_epi32(hi, limit));
      // packs interleaves the halves' 128-bit lanes; the permute restores the order.
      const __m256i q = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
      // The signs come from x in its original order, so the permute above has to be done before
      // this step.
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), _mm256_sign_epi16(q, x));
    }
    // The loop quantised position 0 like an AC coefficient, so the DC level has to be written
    // after it. It is computed from the value kept in x0.
    out[0] = intra_dc_level(x0, dc_prec);
  }
  // One level over the limit in any block hands over the whole macroblock, because its blocks
  // share one scale. *scale has not been touched yet, so the portable kernel starts from the
  // incoming value.
  if (!_mm256_testz_si256(over, over)) {
    quant_intra(tables, src, dst, q_scale_type, dc_prec, satlim, scale);
    return;
  }
  *scale = s;
}

// MPEG-2 intra reconstruction x W s / 16 (truncated toward zero), clipped,
// then the mismatch control, sixteen positions at a time.
__attribute__((target("avx2"))) void iquant_intra_m2_avx2(const QuantTables *tables,
                                                         const int16_t *src, int16_t *dst,
                                                         int dc_prec, int scale) {
  const int s = clamp_quant_scale(scale);
  // The DC is worked out before the loop stores anything. Each later load also comes before the
  // store to the same positions, so src and dst may be the same block.
  const int16_t dc = intra_dc_coefficient(src[0], dc_prec);
  const __m256i scale_v = _mm256_set1_epi32(s);
  __m256i sum = _mm256_setzero_si256();
  for (int j = 0; j < 64; j += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + j));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tables->intra_matrix + j));
    const __m256i lo = intra_reconstruction(_mm256_castsi256_si128(x), _mm256_castsi256_si128(w), scale_v);
    const __m256i hi =
        intra_reconstruction(_mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(w, 1), scale_v);
    // The sum is taken from the clipped 32-bit values, the same ones that are stored. Its size is
    // at most 64 * 2048 = 131072, so it cannot overflow.
    sum = _mm256_add_epi32(sum, _mm256_add_epi32(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + j),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  // The eight partial sums are folded to four, two and then one, leaving the total in the lowest
  // lane.
  __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
  // The vector pass reconstructed position 0 as an AC coefficient.
  const int ac0 = dst[0];
  dst[0] = dc;
  // The total is corrected by taking out the value stored at position 0 and putting in the real
  // DC. With a total of 11, ac0 = 3 and dc = 64 the sum is 72, which is even, so the last bit is
  // flipped.
  if (((_mm_cvtsi128_si32(total) - ac0 + dc) & 1) == 0)
    dst[63] = static_cast<int16_t>(dst[63] ^ 1);
}

// Sum of |x| w over 64 positions with exact 32-bit products of the
// unsigned 16-bit magnitude and weight, wrapping like the portable sum.
int quant_weight_coeff_sum_mmx(const int16_t *block, const uint16_t *weights) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < 64; j += 8) {
    const __m128i x = load8(block + j);
    const __m128i sign = _mm_srai_epi16(x, 15);
    // For -32768 this yields the bit pattern of 32768, which the unsigned multiply reads
    // correctly. No input therefore needs a special case.
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    __m128i p0, p1;
    mul_u16_to_u32(a, load8(weights + j), p0, p1);
    acc = _mm_add_epi32(acc, _mm_add_epi32(p0, p1));
  }
  // First the upper two lanes are added to the lower two, then the neighbouring lane. Wrapping
  // addition gives the same result in any order, so splitting the sum over lanes does not change
  // it.
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
}

// The same sum sixteen positions at a time.
__attribute__((target("avx2"))) int quant_weight_coeff_sum_avx2(const int16_t *block,
                                                               const uint16_t *weights) {
  // The unpacks work within each 128-bit half, so products arrive out of position order. That is
  // harmless in a sum, and no permute is needed.
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
  for (int j = 0; j < 64; j += 16) {
    const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + j)));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + j));
    const __m256i lo = _mm256_mullo_epi16(a, w), hi = _mm256_mulhi_epu16(a, w);
    acc0 = _mm256_add_epi32(acc0, _mm256_unpacklo_epi16(lo, hi));
    acc1 = _mm256_add_epi32(acc1, _mm256_unpackhi_epi16(lo, hi));
  }
  acc0 = _mm256_add_epi32(acc0, acc1);
  __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
}

void iquantize_non_intra_m1_mmx(const int16_t *src, int16_t *dst, const uint16_t *scaled) {
  iquantize_non_intra<true>(src, dst, scaled);
}

// Returns a mask with bit i set when block[i] is nonzero. Levels at positions 0 and 17 alone give
// bits 0 and 17, and an empty block gives 0.
uint64_t block_nonzero_mask_sse2(const int16_t *block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int j = 0; j < 64; j += 16) {
    // Signed saturation keeps a nonzero level nonzero in its byte.
    const __m128i bytes = _mm_packs_epi16(load8(block + j), load8(block + j + 8));
    // Each pass supplies 16 bits for positions j to j + 15. The widening to 64 bits must come
    // before the shift, since j reaches 48.
    zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) << j;
  }
  return ~zeros;
}

void iquantize_non_intra_m2_mmx(const int16_t *src, int16_t *dst, const uint16_t *scaled) {
  iquantize_non_intra<false>(src, dst, scaled);
}

#else  // no SSE2: the names compute through the portable kernels

// Answering 0 keeps init_x86_quantization from installing the non-intra quantiser names, so the
// entry already in the table stays.
int quant_non_intra_can_use_mmx(const QuantTables *) { return 0; }
int quant_non_intra_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                        int q_scale_type, int satlim, int *scale) {
  return quant_non_intra(tables, src, dst, q_scale_type, satlim, scale);
}
int quant_non_intra_avx2(const QuantTables *tables, const int16_t *src, int16_t *dst,
                         int q_scale_type, int satlim, int *scale) {
  return quant_non_intra(tables, src, dst, q_scale_type, satlim, scale);
}
void quant_intra_avx2(const QuantTables *tables, const int16_t *src, int16_t *dst,
                      int q_scale_type, int dc_prec, int satlim, int *scale) {
  quant_intra(tables, src, dst, q_scale_type, dc_prec, satlim, scale);
}
void iquant_intra_m2_avx2(const QuantTables *tables, const int16_t *src, int16_t *dst,
                          int dc_prec, int scale) {
  iquant_intra_m2(tables, src, dst, dc_prec, scale);
}
int quant_weight_coeff_sum_mmx(const int16_t *block, const uint16_t *weights) {
  // The sum is unsigned so that it wraps with defined behaviour, matching the vector versions. The
  // negation happens in int, where 32768 is representable.
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i)
    sum += static_cast<uint32_t>(block[i] < 0 ? -block[i] : block[i]) * weights[i];
  return static_cast<int>(sum);
}
int quant_weight_coeff_sum_avx2(const int16_t *block, const uint16_t *weights) {
  return quant_weight_coeff_sum_mmx(block, weights);
}
uint64_t block_nonzero_mask_sse2(const int16_t *block) { return block_nonzero_mask(block); }

namespace {
// Scalar counterpart of the iquantize_non_intra template, with the MPEG version as a run-time
// argument. For x = -2 and a scaled entry of 40 the magnitude is 5 * 40 / 32 = 6; MPEG-1 lowers it
// to 5 and the result is -5.
void iquantize_non_intra_scalar(const int16_t *src, int16_t *dst, const uint16_t *scaled,
                                bool mpeg1) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int x = src[i];
    int v = 0;
    if (x != 0) {
      v = (2 * (x < 0 ? -x : x) + 1) * scaled[i] / 32;
      if (mpeg1 && v != 0 && (v & 1) == 0)
        --v;
      // The clip is applied to the magnitude and depends on the sign, as the range reaches -2048
      // below but only 2047 above.
      v = x < 0 ? (v > 2048 ? -2048 : -v) : (v > 2047 ? 2047 : v);
    }
    dst[i] = static_cast<int16_t>(v);
    sum += v;
  }
  if (!mpeg1 && (sum & 1) == 0)
    dst[63] = static_cast<int16_t>(dst[63] ^ 1);
}
}  // namespace

void iquantize_non_intra_m1_mmx(const int16_t *src, int16_t *dst, const uint16_t *scaled) {
  iquantize_non_intra_scalar(src, dst, scaled, true);
}
void iquantize_non_intra_m2_mmx(const int16_t *src, int16_t *dst, const uint16_t *scaled) {
  iquantize_non_intra_scalar(src, dst, scaled, false);
}

#endif

// This and the next three functions fit the weight sums to the signature the call table expects,
// choosing the intra or non-intra weights.
int quant_weight_coeff_x86_intra(const QuantTables *tables, const int16_t *block) {
  return quant_weight_coeff_sum_mmx(block, tables->intra_weight);
}

int quant_weight_coeff_x86_inter(const QuantTables *tables, const int16_t *block) {
  return quant_weight_coeff_sum_mmx(block, tables->non_intra_weight);
}

int quant_weight_coeff_avx2_intra(const QuantTables *tables, const int16_t *block) {
  return quant_weight_coeff_sum_avx2(block, tables->intra_weight);
}

int quant_weight_coeff_avx2_inter(const QuantTables *tables, const int16_t *block) {
  return quant_weight_coeff_sum_avx2(block, tables->non_intra_weight);
}

void iquant_non_intra_m1_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                             int scale) {
  // The clamped scale is also the row index into the scaled matrices, so an out-of-range scale
  // cannot select a row outside them.
  iquantize_non_intra_m1_mmx(src, dst, tables->non_intra_scaled[clamp_quant_scale(scale)]);
}

void iquant_non_intra_m2_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                             int scale) {
  iquantize_non_intra_m2_mmx(src, dst, tables->non_intra_scaled[clamp_quant_scale(scale)]);
}

// Replaces entries of the call table with the fastest kernels the processor and the settings
// allow. An entry not chosen here keeps its value, so the caller has to fill the table with
// working functions first, and the matrices must be loaded before the range check reads them.
void init_x86_quantization(QuantizerCalls *calls, QuantTables *tables, int mpeg1) {
  const uint32_t flags = static_cast<uint32_t>(cpu_accel());
  if (!(flags & CPU_MMX))
    return;
  // Each family can be switched off by name. The answers are gathered first because some of them
  // govern more than one entry, and they are used again for the messages at the end.
  const bool d_nonintra = disable_simd("quant_nonintra") != 0;
  const bool d_weight_intra = disable_simd("quant_weight_intra") != 0;
  const bool d_weight_nonintra = disable_simd("quant_weight_nonintra") != 0;
  const bool d_iquant_intra = disable_simd("iquant_intra") != 0;
  const bool d_iquant_nonintra = disable_simd("iquant_nonintra") != 0;

  const bool avx2 = x86_has_avx2() != 0;
  // These words feed only the closing log line and have no influence on the selection.
  const char *first = "";
  if (!d_nonintra) {
    // The check guards the AVX2 kernel as well, because it uses the same 16-bit reciprocals. The
    // intra quantiser installed further down divides in 32-bit lanes and does not depend on it.
    if (quant_non_intra_can_use_mmx(tables)) {
      calls->non_intra_quant = avx2 ? quant_non_intra_avx2 : quant_non_intra_mmx;
      first = "MMX and";
    } else {
      quarn_warn("Non-intra quantization table out of range; disabling MMX");
    }
  }
  const char *second = "MMX";
  if (!d_weight_intra)
    calls->intra_weight_sum = avx2 ? quant_weight_coeff_avx2_intra : quant_weight_coeff_x86_intra;
  if (!d_weight_nonintra)
    calls->non_intra_weight_sum = avx2 ? quant_weight_coeff_avx2_inter : quant_weight_coeff_x86_inter;
  // The choice between the two mismatch rules is fixed here, once, so the kernels take no MPEG
  // version at run time.
  if (!d_iquant_nonintra)
    calls->non_intra_iquant = mpeg1 ? iquant_non_intra_m1_mmx : iquant_non_intra_m2_mmx;
  // The intra quantisers go with the names of their non-intra twins'
  // families: the forward one with "quant_nonintra", the inverse one with
  // "iquant_intra". (MPEG-1's inverse keeps the portable kernel.)
  if (avx2 && !d_nonintra)
    calls->intra_quant = quant_intra_avx2;
  if (avx2 && !d_iquant_intra && !mpeg1)
    calls->intra_iquant = iquant_intra_m2_avx2;

  if (d_nonintra)
    quarn_info(" Disabling quant_non_intra");
  if (d_iquant_intra)
    quarn_info(" Disabling iquant_intra");
  if (d_iquant_nonintra)
    quarn_info(" Disabling iquant_nonintra");
  if (d_weight_intra)
    quarn_info(" Disabling quant_weight_intra");
  if (d_weight_nonintra)
    quarn_info(" Disabling quant_weight_nonintra");
  quarn_info("SETTING %s %s for QUANTIZER!", first, second);
}

}  // namespace quarnkit
