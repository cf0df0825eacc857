// AVX2 motion kernels, compiled for AVX2 by function attribute only: the rest
// of the library stays runnable on any x86-64 processor, and these run only
// once motion_cpu_has_avx2() has said yes.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cpu_accel.h"
#include "simd/simd_load.h"

#define QUARN_AVX2 __attribute__((target("avx2")))

using namespace quarn_simd;

bool motion_cpu_has_avx2() {
  // __builtin_cpu_supports also checks that the operating system saves the
  // 256-bit registers (XCR0), not only the CPUID bit. The explicit init makes
  // it safe even when called from another library's static constructor.
  __builtin_cpu_init();
  return (static_cast<uint32_t>(cpu_accel()) & CPU_SSE) && __builtin_cpu_supports("avx2");
}

namespace {

QUARN_AVX2 inline __m256i widen16(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// 16 prediction samples at the half-pel offsets (hx, hy), as 16-bit words.
QUARN_AVX2 inline __m256i pred16(const uint8_t *p, int stride, int hx, int hy) {
  const int vy = stride * hy;
  if (hx && hy) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(widen16(p), widen16(p + hx)),
                                         _mm256_add_epi16(widen16(p + vy), widen16(p + vy + hx)));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
  }
  if (hx || hy) return _mm256_avg_epu16(widen16(p), widen16(p + hx + vy));
  return widen16(p);
}

QUARN_AVX2 inline int hsum8_epi32(__m256i v) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return hsum_epi32(s);
}

}  // namespace

namespace {

// sad_11 in 16-bit words: each row's horizontal pair sums serve as the
// lower half of one average and the upper half of the next.
QUARN_AVX2 int sad_11_words(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  const __m256i ones = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
  __m256i acc = _mm256_setzero_si256();
  __m256i upper = _mm256_add_epi16(widen16(blk1), widen16(blk1 + 1));
  for (int row = 0; row < h; ++row, blk2 += stride) {
    blk1 += stride;
    const __m256i lower = _mm256_add_epi16(widen16(blk1), widen16(blk1 + 1));
    const __m256i p = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(upper, lower), two), 2);
    const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(p, widen16(blk2)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, ones));
    upper = lower;
  }
  return hsum8_epi32(acc);
}

// The byte average of a row with its right neighbour, and their XOR (whose
// low bit says whether the average rounded up), for two rows side by side.
struct PairAverages {
  __m256i avg, odd;
};

QUARN_AVX2 inline PairAverages pair_averages(__m256i left, __m256i right) {
  return {_mm256_avg_epu8(left, right), _mm256_xor_si256(left, right)};
}

}  // namespace

// Two rows per register, in bytes. With P = pavgb(a, b) and Q = pavgb(c, d),
// pavgb(P, Q) rounds up once too often exactly where a + b or c + d is odd
// and P + Q is odd, so (a + b + c + d + 2) >> 2 is
// pavgb(P, Q) - (((a ^ b) | (c ^ d)) & (P ^ Q) & 1), for every a, b, c, d.
QUARN_AVX2 int sad_11_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  if (h <= 0)
    return 0;
  if (h & 1) return sad_11_words(blk1, blk2, stride, h);
  const __m256i one = _mm256_set1_epi8(1);
  const auto rows = [stride](const uint8_t *p, int offset) __attribute__((always_inline, target("avx2"))) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + stride + offset),
                               reinterpret_cast<const __m128i *>(p + offset));
  };
  // Rows 2k and 2k + 1 of the pair averages, then rows 2k + 1 and 2k + 2.
  PairAverages top = pair_averages(rows(blk1, 0), rows(blk1, 1));
  __m256i acc = _mm256_setzero_si256();
  for (int row = 0; row < h; row += 2, blk2 += 2 * stride) {
    blk1 += 2 * stride;
    // Below the last pair only row h exists (low lane).
    const PairAverages next =
        row + 2 < h ? pair_averages(rows(blk1, 0), rows(blk1, 1))
                    : pair_averages(_mm256_castsi128_si256(load16(blk1)),
                                    _mm256_castsi128_si256(load16(blk1 + 1)));
    const __m256i avg = _mm256_permute2x128_si256(top.avg, next.avg, 0x21);
    const __m256i odd = _mm256_permute2x128_si256(top.odd, next.odd, 0x21);
    const __m256i correction = _mm256_and_si256(
        _mm256_and_si256(_mm256_or_si256(top.odd, odd), _mm256_xor_si256(top.avg, avg)), one);
    const __m256i p = _mm256_sub_epi8(_mm256_avg_epu8(top.avg, avg), correction);
    const __m256i target = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(blk2 + stride),
                                               reinterpret_cast<const __m128i *>(blk2));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(p, target));
    top = next;
  }
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return hsum_sad(s);
}

QUARN_AVX2 int bsad_avx2(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride,
                         int hxf, int hyf, int hxb, int hyb, int h) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i acc = _mm256_setzero_si256();
  for (int row = 0; row < h; ++row, pf += stride, pb += stride, target += stride) {
    const __m256i p = _mm256_avg_epu16(pred16(pf, stride, hxf, hyf), pred16(pb, stride, hxb, hyb));
    const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(p, widen16(target)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, ones));
  }
  return hsum8_epi32(acc);
}

QUARN_AVX2 int sumsq_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy,
                          int h) {
  __m256i acc = _mm256_setzero_si256();
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride) {
    const __m256i d = _mm256_sub_epi16(pred16(blk1, stride, hx, hy), widen16(blk2));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
  }
  return hsum8_epi32(acc);
}

QUARN_AVX2 int bsumsq_avx2(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride,
                           int hxf, int hyf, int hxb, int hyb, int h) {
  __m256i acc = _mm256_setzero_si256();
  for (int row = 0; row < h; ++row, pf += stride, pb += stride, target += stride) {
    const __m256i p = _mm256_avg_epu16(pred16(pf, stride, hxf, hyf), pred16(pb, stride, hxb, hyb));
    const __m256i d = _mm256_sub_epi16(p, widen16(target));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
  }
  return hsum8_epi32(acc);
}

QUARN_AVX2 void variance_avx2(const uint8_t *p, int size, int stride, int *var_out, int *mean_out) {
  if (size != 16) {
    variance_mmx(p, size, stride, var_out, mean_out);
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero, squares = zero;
  for (int row = 0; row < 16; ++row, p += stride) {
    const __m256i v = widen16(p);
    sum = _mm256_add_epi16(sum, v);  // at most 16 * 255 per word
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(v, v));
  }
  const uint32_t s =
      static_cast<uint32_t>(hsum8_epi32(_mm256_madd_epi16(sum, _mm256_set1_epi16(1))));
  const uint32_t q = static_cast<uint32_t>(hsum8_epi32(squares));
  *mean_out = static_cast<int>(s / 256);
  *var_out = static_cast<int>(q - s * s / 256);
}

// ---- Search stages -----------------------------------------------------------

namespace {

inline int reduction_divisor(int reduction) {
  return reduction < 1 ? 1 : reduction;
}

// For each 8-bit keep mask, the lanes to gather, kept lanes first: byte k
// of entry m is the index of the k-th set bit of m.
struct CompactionTable {
  uint64_t lanes[256];
  constexpr CompactionTable() : lanes() {
    for (int m = 0; m < 256; ++m) {
      uint64_t packed = 0;
      int k = 0;
      for (int lane = 0; lane < 8; ++lane)
        if (m & (1 << lane)) packed |= static_cast<uint64_t>(lane) << (8 * k++);
      lanes[m] = packed;
    }
  }
};
constexpr CompactionTable kCompaction;

// Writes the candidates of v whose bit is set in keep (8 bits) to out, in
// order, and returns how many: all eight entries of out are written, those
// past the count with what is left over.
QUARN_AVX2 inline int store_kept8(mest *out, __m256i v, unsigned keep) {
  const __m256i order = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kCompaction.lanes[keep])));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permutevar8x32_epi32(v, order));
  return __builtin_popcount(keep);
}

// Sum of the eight unsigned 32-bit lanes.
QUARN_AVX2 inline long long hsum_epu32(__m256i v) {
  const __m256i s = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                     _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si64(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t)));
}

// ceil(2^32 / d) for d below 256: (sum * kReciprocal[d]) >> 32 is sum / d
// exactly for any sum of d weights below 65536. With sum < 65536 * d and
// kReciprocal[d] * d - 2^32 = e < d, the product overshoots sum / d * 2^32
// by sum * e / d < 2^32 / d, which never reaches the next multiple of 2^32 / d.
struct ReciprocalTable {
  uint64_t r[256];
  constexpr ReciprocalTable() : r() {
    for (int d = 1; d < 256; ++d) r[d] = ((1ULL << 32) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
  }
};
constexpr ReciprocalTable kReciprocal;

// sum / count for a set's count (> 0) and the sum of its weights.
inline int mean_of(long long sum, int count) {
  if (count < 256 && sum >= 0 && (sum >> 16) < count)
    return static_cast<int>((static_cast<uint64_t>(sum) * kReciprocal.r[count]) >> 32);
  if (sum >= 0 && sum < (1LL << 32))
    return static_cast<int>(static_cast<uint32_t>(sum) / static_cast<uint32_t>(count));
  return static_cast<int>(sum / count);
}

// The lanes of e + i that lie inside a set of len entries, all ones.
QUARN_AVX2 inline __m256i inside_lanes(int i, int len) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(len - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The sum of the eight 32-bit lanes of sums and that of counts, each below
// 2^32.
struct SumCount {
  uint32_t sum;
  int count;
};

QUARN_AVX2 inline SumCount hsum_pair(__m256i sums, __m256i counts) {
  const __m256i h = _mm256_hadd_epi32(sums, counts);  // s01 s23 c01 c23 | s45 s67 c45 c67
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  t = _mm_hadd_epi32(t, t);
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(t)), _mm_extract_epi32(t, 1)};
}

// mean_filter_avx2 for sets of 2 to 8 entries, which stay in a register
// from the one load to the one store of the filtered set.
QUARN_AVX2 void mean_filter_small(mest_set *set, int times, int mean, int *mean_out) {
  const int len = set->len;
  mest *e = set->mests;
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e));
  const __m256i w = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
  const __m256i inside = inside_lanes(0, len);
  __m256i keep;
  for (int pass = 1;; ++pass) {
    keep = _mm256_andnot_si256(_mm256_cmpgt_epi32(w, _mm256_set1_epi32(mean)), inside);
    if (pass == times) break;
    const SumCount sc = hsum_pair(_mm256_and_si256(keep, w), _mm256_sub_epi32(_mm256_setzero_si256(), keep));
    mean = mean_of(sc.sum, sc.count);
  }
  const unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
  set->len = store_kept8(e, v, bits);
  if (mean_out != nullptr)
    *mean_out = mean_of(hsum_pair(_mm256_and_si256(keep, w), _mm256_setzero_si256()).sum, set->len);
}

// The filtering passes of sub_mean_reduction over a set whose weights add
// up to sum, which the stage that made the set has counted on the way.
// The mean of the weights at or below a mean is at or below it too, so
// what a pass keeps is what every earlier pass kept: the filtered set is
// the entries at or below the last mean, in order. The means come from
// passes that only read and count, and one final pass gathers the kept
// entries to the front, eight at a time with one permutation. No pass
// then reads what another has just written, which would wait for the
// stores to complete. Each 32-bit lane sums at most MEST_SET_CAPACITY / 8
// weights below 65536. mean_out may be null, and the last mean is then not
// formed.
QUARN_AVX2 void mean_filter_avx2(mest_set *set, int times, long long sum, int *mean_out) {
  const int len = set->len;
  if (len <= 1 || len > MEST_SET_CAPACITY) {
    int mean;
    sub_mean_reduction(set, times, &mean);
    if (mean_out != nullptr) *mean_out = mean;
    return;
  }
  static_assert(MEST_SET_CAPACITY / 8 * 65535LL < (1LL << 32), "lane sums fit 32 bits");
  static_assert(MEST_SET_CAPACITY * 65535LL < (1LL << 32), "a set's weights sum below 2^32");
  static_assert(MEST_SET_CAPACITY % 8 == 0, "the last eight entries lie inside the set");
  mest *e = set->mests;
  const __m256i weight_mask = _mm256_set1_epi32(0xFFFF);
  int mean = mean_of(sum, len);
  if (times <= 0) {
    if (mean_out != nullptr) *mean_out = mean;
    return;
  }
  // The entries past the set belong to its storage, whatever they hold:
  // the last few are read as eight and those past the end left out.
  if (len <= 8) {
    mean_filter_small(set, times, mean, mean_out);
    return;
  }
  const int full = len & ~7;
  for (int pass = 1; pass < times; ++pass) {
    const __m256i above = _mm256_set1_epi32(mean);
    __m256i sums = _mm256_setzero_si256(), counts = sums;
    for (int i = 0; i < full; i += 8) {
      const __m256i w =
          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i)), weight_mask);
      const __m256i keep = _mm256_andnot_si256(_mm256_cmpgt_epi32(w, above), _mm256_set1_epi32(-1));
      sums = _mm256_add_epi32(sums, _mm256_and_si256(keep, w));
      counts = _mm256_sub_epi32(counts, keep);
    }
    if (full < len) {
      const __m256i w = _mm256_and_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + full)), weight_mask);
      const __m256i keep = _mm256_andnot_si256(_mm256_cmpgt_epi32(w, above), inside_lanes(full, len));
      sums = _mm256_add_epi32(sums, _mm256_and_si256(keep, w));
      counts = _mm256_sub_epi32(counts, keep);
    }
    // Never empty: the smallest weight is never above the mean.
    const SumCount sc = hsum_pair(sums, counts);
    mean = mean_of(sc.sum, sc.count);
  }
  const __m256i above = _mm256_set1_epi32(mean);
  __m256i sums = _mm256_setzero_si256();
  int kept = 0;
  for (int i = 0; i < full; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i));
    const __m256i w = _mm256_and_si256(v, weight_mask);
    const __m256i drop = _mm256_cmpgt_epi32(w, above);
    const unsigned keep_bits = ~_mm256_movemask_ps(_mm256_castsi256_ps(drop)) & 0xFFu;
    // The store reaches at most entry i + 7, all of which are loaded.
    kept += store_kept8(e + kept, v, keep_bits);
    sums = _mm256_add_epi32(sums, _mm256_andnot_si256(drop, w));
  }
  if (full < len) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + full));
    const __m256i w = _mm256_and_si256(v, weight_mask);
    const __m256i keep = _mm256_andnot_si256(_mm256_cmpgt_epi32(w, above), inside_lanes(full, len));
    const unsigned keep_bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
    kept += store_kept8(e + kept, v, keep_bits);
    sums = _mm256_add_epi32(sums, _mm256_and_si256(keep, w));
  }
  set->len = kept;
  if (mean_out != nullptr) *mean_out = mean_of(hsum_epu32(sums), kept);
}

}  // namespace

QUARN_AVX2 void sub_mean_reduction_avx2(mest_set *set, int times, int *mean_out) {
  const int len = set->len;
  if (len <= 1) {
    sub_mean_reduction(set, times, mean_out);
    return;
  }
  const mest *e = set->mests;
  const __m256i weight_mask = _mm256_set1_epi32(0xFFFF);
  __m256i acc = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= len; i += 8)
    acc = _mm256_add_epi32(
        acc, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i)),
                              weight_mask));
  long long sum = hsum_epu32(acc);
  for (; i < len; ++i) sum += e[i].weight;
  mean_filter_avx2(set, times, sum, mean_out);
}

namespace {

// ---- The 4x4 scan

// Sixteen 4x4 positions per vmpsadbw: the low lane compares the block row
// with the samples at positions 0 to 7, the high lane at 8 to 15, so bytes
// [0, 16) of p go to the low lane and [8, 24) of p to the high one. With
// eight positions or fewer, two block rows share one vmpsadbw instead:
// bytes [0, 16) of p in the low lane and of q in the high one.
QUARN_AVX2 inline __m256i load_lanes(const uint8_t *lo, const uint8_t *hi) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(hi),
                             reinterpret_cast<const __m128i *>(lo));
}

// Shuffle controls that move bytes s to 15 of a register down to 0 to
// 15 - s and clear the rest: 16 bytes from kShiftDown + s.
alignas(32) constexpr uint8_t kShiftDown[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Bytes [0, k) of p (k <= 16) in a register, the rest zero, reading no byte
// past p + k: the 16 bytes ending there where they start at begin or later
// (the first byte the scan may read), shifted down.
QUARN_AVX2 inline __m128i load_exact(const uint8_t *p, int k, const uint8_t *begin) {
  if (k <= 0) return _mm_setzero_si128();
  if ((p - begin) + k >= 16)
    return _mm_shuffle_epi8(load16(p + k - 16), load16(kShiftDown + 16 - k));
  alignas(16) uint8_t bytes[16] = {};
  std::memcpy(bytes, p, static_cast<size_t>(k));
  return _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
}

// load_lanes reading only the bytes that n positions use: n + 3 from lo and
// n + 3 - hi_skip from hi, for the end of the scanned area.
QUARN_AVX2 inline __m256i load_lanes_exact(const uint8_t *lo, const uint8_t *hi, int hi_skip, int n,
                                           const uint8_t *begin) {
  return _mm256_setr_m128i(load_exact(lo, std::min(16, n + 3), begin),
                           load_exact(hi, std::min(16, n + 3 - hi_skip), begin));
}

// One load of the SAD pass: 16 bytes from lo and from hi, or only the bytes
// n positions use where hi's would pass end (one past the last byte the
// scan may read). hi is 8 bytes on in the same row (sixteen positions) or
// the next row (two block rows sharing a vmpsadbw).
template <bool kSameRow>
QUARN_AVX2 inline __m256i load_positions(const uint8_t *lo, const uint8_t *hi, int n,
                                         const uint8_t *begin, const uint8_t *end) {
  if (end - hi >= 16) return load_lanes(lo, hi);
  return load_lanes_exact(lo, hi, kSameRow ? 8 : 0, n, begin);
}

// The SADs of one group of n (up to 16) positions in each of rows position
// rows from line (one row of the 4x4 image per position row), into out.
// Each reference row is loaded once and meets the block rows in turn as it
// moves up through the four position rows that use it.
template <int kRows>
QUARN_AVX2 inline void sads_sub44_column(const uint8_t *line, int qlx, int rows, int n,
                                         __m256i block, const uint8_t *begin, const uint8_t *end,
                                         __m256i *out, int out_step) {
  const ptrdiff_t stride = qlx;
  if (kRows >= 2 && n <= 8) {
    // Eight positions or fewer: block rows 0 and 1 (then 2 and 3) in the
    // two lanes, reference rows r and r + 1 beside each other.
    const auto pair = [&](int r) __attribute__((always_inline, target("avx2"))) {
      return load_positions<false>(line + stride * r, line + stride * (r + 1), n, begin, end);
    };
    __m256i p0 = pair(0), p1 = kRows >= 4 && rows > 1 ? pair(1) : p0;
    for (int r = 0; r < rows; ++r) {
      __m256i sad = _mm256_mpsadbw_epu8(p0, block, 0x08);
      if (kRows >= 4) {
        const __m256i p2 = pair(r + 2);
        sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(p2, block, 0x1A));
        p0 = p1;
        p1 = p2;
      } else if (r + 1 < rows) {
        p0 = pair(r + 1);
      }
      out[r * out_step] = _mm256_castsi128_si256(
          _mm_add_epi16(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1)));
    }
    return;
  }
  const auto wide = [&](int r) __attribute__((always_inline, target("avx2"))) {
    return load_positions<true>(line + stride * r, line + stride * r + 8, n, begin, end);
  };
  __m256i w0 = wide(0), w1 = w0, w2 = w0;
  if (kRows >= 2) w1 = wide(1);
  if (kRows >= 4) w2 = wide(2);
  for (int r = 0; r < rows; ++r) {
    __m256i sad = _mm256_mpsadbw_epu8(w0, block, 0x00);
    if (kRows == 1) {
      if (r + 1 < rows) w0 = wide(r + 1);
    } else if (kRows == 2) {
      sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(w1, block, 0x09));
      w0 = w1;
      if (r + 1 < rows) w1 = wide(r + 2);
    } else {
      const __m256i w3 = wide(r + 3);
      sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(w1, block, 0x09));
      sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(w2, block, 0x12));
      sad = _mm256_add_epi16(sad, _mm256_mpsadbw_epu8(w3, block, 0x1B));
      w0 = w1;
      w1 = w2;
      w2 = w3;
    }
    out[r * out_step] = sad;
  }
}

// The sixteen 16-bit words of v moved up one place, lane 0's top word into
// lane 1, fill's word entering at the bottom.
QUARN_AVX2 inline __m256i words_up_one(__m256i v, __m256i fill) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, fill, 0x02), 14);
}

// Word 15 of v in every word.
QUARN_AVX2 inline __m256i last_word(__m256i v) {
  const __m256i tops = _mm256_shuffle_epi8(v, _mm256_set1_epi16(0x0F0E));
  return _mm256_permute2x128_si256(tops, tops, 0x11);
}

// The running minimum of the sixteen unsigned words in order; fill is all
// ones.
QUARN_AVX2 inline __m256i prefix_min_epu16(__m256i v, __m256i fill) {
  v = _mm256_min_epu16(v, _mm256_alignr_epi8(v, fill, 14));
  v = _mm256_min_epu16(v, _mm256_alignr_epi8(v, fill, 12));
  v = _mm256_min_epu16(v, _mm256_alignr_epi8(v, fill, 8));
  const __m256i tops = _mm256_shuffle_epi8(v, _mm256_set1_epi16(0x0F0E));
  return _mm256_min_epu16(v, _mm256_permute2x128_si256(tops, fill, 0x02));
}

// 0 for the positions of a row, all ones for those past its end: loaded
// at 16 - n for n positions.
alignas(32) constexpr int16_t kPastEnd[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                              0,  0,  0,  0,  0,  -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The SADs one band of the 4x4 scan holds: a row of up to 16 * kBandSads
// positions.
constexpr int kBandSads = 256;

// The scan of mblocks_sub44_mests_fn over kRows block rows, also adding up
// in *kept_sum the weights it appends.
//
// A position is kept when s <= limit, and the limit then becomes
// min(4 * s, limit). At a position that is not kept, s > limit >= 0, so
// 4 * s > limit too: the limit may take min(4 * s, limit) after every
// position. The limit a position meets is then the threshold it started
// from and four times the least SAD before it in scan order, which sixteen
// positions get at once from a running minimum, without any decision in
// between. SADs are at most 16 * 255, so the limit fits a 16-bit word
// once a threshold above 32767 is taken as 32767.
template <int kRows>
QUARN_AVX2 int scan_sub44(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                          int ihigh, int jhigh, int i0, int j0, int qlx, int *threshold,
                          mest *result, int count, int capacity, long long *kept_sum) {
  *kept_sum = 0;
  const int threshold0 = *threshold;
  // Below a negative threshold nothing is kept and the threshold stays.
  if (ihigh < ilow || jhigh < jlow || threshold0 < 0) return count;
  const int columns = (ihigh - ilow) / 4 + 1;
  const int last_x = ilow + 4 * (columns - 1), last_y = jlow + (jhigh - jlow) / 4 * 4;
  // The scan reads from begin up to (not including) end, and any byte in
  // between may be read.
  const uint8_t *const begin = s44org + static_cast<ptrdiff_t>(qlx) * (jlow / 4) + ilow / 4;
  const uint8_t *const end =
      s44org + static_cast<ptrdiff_t>(qlx) * (last_y / 4 + kRows - 1) + last_x / 4 + 4;
  // The block rows as the dwords of both lanes that vmpsadbw selects.
  __m128i rows = load4(s44blk);
  if (kRows >= 2) rows = _mm_unpacklo_epi32(rows, load4(s44blk + qlx));
  if (kRows >= 4)
    rows = _mm_unpacklo_epi64(
        rows, _mm_unpacklo_epi32(load4(s44blk + 2 * qlx), load4(s44blk + 3 * qlx)));
  const __m256i block = _mm256_broadcastsi128_si256(rows);
  const __m256i all_ones = _mm256_set1_epi16(-1);
  const __m256i low_words = _mm256_set1_epi32(0xFFFF);
  const __m256i byte_mask = _mm256_set1_epi16(0xFF);
  const __m256i steps = _mm256_setr_epi16(0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60);
  __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(std::min(threshold0, 32767)));
  __m256i sums = _mm256_setzero_si256();
  long long scalar_sum = 0;
  const int position_rows = (jhigh - jlow) / 4 + 1, groups = (columns + 15) / 16;
  // The SADs of a band of position rows first, group by group, then the
  // candidates in scan order.
  alignas(32) __m256i band_sads[kBandSads];
  const int band_rows = std::max(1, kBandSads / groups);
  for (int band = 0; band < position_rows; band += band_rows) {
    const int rows_here = std::min(band_rows, position_rows - band);
    const uint8_t *first_line =
        s44org + static_cast<ptrdiff_t>(qlx) * (jlow / 4 + band) + ilow / 4;
    for (int g = 0; g < groups; ++g)
      sads_sub44_column<kRows>(first_line + 16 * g, qlx, rows_here, std::min(16, columns - 16 * g),
                               block, begin, end, band_sads + g, groups);
    for (int r = 0; r < rows_here; ++r) {
      const int y = jlow + 4 * (band + r), dy = y - j0;
      const __m256i abs_dy = _mm256_set1_epi16(static_cast<int16_t>(std::abs(dy)));
      const __m256i y_byte = _mm256_set1_epi16(static_cast<int16_t>((dy & 0xFF) << 8));
      for (int g = 0; g < groups; ++g) {
        const int c = 16 * g, n = std::min(16, columns - c);
        const __m256i sad = band_sads[r * groups + g];
        // Positions past the row's end take part in neither the minimum nor
        // the result.
        const __m256i past = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kPastEnd + 16 - n));
        const __m256i least = prefix_min_epu16(_mm256_or_si256(_mm256_slli_epi16(sad, 2), past), all_ones);
        const __m256i bound = _mm256_min_epu16(words_up_one(least, all_ones), limit);
        limit = _mm256_min_epu16(limit, last_word(least));
        const __m256i drop = _mm256_or_si256(_mm256_cmpgt_epi16(sad, bound), past);
        // Bits 0-7: positions 0-7; bits 16-23: positions 8-15.
        const unsigned keep =
            ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(drop, drop))) &
            0x00FF00FFu;
        const __m256i dx =
            _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(ilow + 4 * c - i0)), steps);
        const __m256i weight = _mm256_add_epi16(
            sad, _mm256_slli_epi16(_mm256_max_epi16(_mm256_abs_epi16(dx), abs_dy), 2));
        const __m256i xy = _mm256_or_si256(_mm256_and_si256(dx, byte_mask), y_byte);
        // The candidates as mest words: positions 0-3 | 8-11 and 4-7 | 12-15,
        // then reordered to 0-7 and 8-15.
        const __m256i lo = _mm256_unpacklo_epi16(weight, xy), hi = _mm256_unpackhi_epi16(weight, xy);
        const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
        const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
        if (capacity - count >= 16) {
          count += store_kept8(result + count, first, keep & 0xFF);
          count += store_kept8(result + count, second, keep >> 16);
          const __m256i kept = _mm256_andnot_si256(drop, weight);
          sums = _mm256_add_epi32(sums, _mm256_add_epi32(_mm256_and_si256(kept, low_words),
                                                         _mm256_srli_epi32(kept, 16)));
        } else {
          alignas(32) mest entries[16];
          _mm256_store_si256(reinterpret_cast<__m256i *>(entries), first);
          _mm256_store_si256(reinterpret_cast<__m256i *>(entries + 8), second);
          for (int k = 0; k < 16 && count < capacity; ++k)
            if (keep & (1u << (k < 8 ? k : k + 8))) {
              result[count++] = entries[k];
              scalar_sum += entries[k].weight;
            }
        }
      }
    }
  }
  *threshold = std::min(threshold0, _mm256_extract_epi16(limit, 0));
  *kept_sum = hsum_epu32(sums) + scalar_sum;
  return count;
}

QUARN_AVX2 int scan_sub44_rows(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                               int ihigh, int jhigh, int i0, int j0, int qlx, int qh,
                               int *threshold, mest *result, int count, int capacity,
                               long long *kept_sum) {
  if (ihigh >= ilow && (ihigh - ilow) / 4 + 1 > 16 * kBandSads) {
    // Rows wider than a band (over 16 thousand pels) go the SSE2 way.
    const int first = count;
    count = mblocks_sub44_mests_mmxe(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh,
                                     threshold, result, count, capacity);
    *kept_sum = 0;
    for (int i = first; i < count; ++i) *kept_sum += result[i].weight;
    return count;
  }
  if (qh <= 1)
    return scan_sub44<1>(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, threshold, result,
                         count, capacity, kept_sum);
  if (qh == 2)
    return scan_sub44<2>(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, threshold, result,
                         count, capacity, kept_sum);
  return scan_sub44<4>(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, threshold, result,
                       count, capacity, kept_sum);
}

}  // namespace

QUARN_AVX2 int mblocks_sub44_mests_avx2(const uint8_t *s44org, const uint8_t *s44blk, int ilow,
                                        int jlow, int ihigh, int jhigh, int i0, int j0, int qlx,
                                        int qh, int *threshold, mest *result, int count,
                                        int capacity) {
  // Positions 4 pels apart are neighbouring 4x4 samples only where the
  // division by 4 does not truncate towards zero from below.
  if (ilow < 0 || jlow < 0)
    return mblocks_sub44_mests_mmxe(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh,
                                    threshold, result, count, capacity);
  long long kept_sum;
  return scan_sub44_rows(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh, threshold,
                         result, count, capacity, &kept_sum);
}

QUARN_AVX2 int build_sub44_mests_avx2(mest_set *set, int ilow, int jlow, int ihigh, int jhigh,
                                      int i0, int j0, int null_ctl_sad, const uint8_t *s44org,
                                      const uint8_t *s44blk, int qlx, int qh, int reduction) {
  if (ilow < 0 || jlow < 0)
    return build_sub44_mests_mmx(set, ilow, jlow, ihigh, jhigh, i0, j0, null_ctl_sad, s44org,
                                 s44blk, qlx, qh, reduction);
  int threshold = 6 * null_ctl_sad / (16 * reduction_divisor(reduction));
  long long sum;
  set->len = scan_sub44_rows(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh, &threshold,
                             set->mests, 0, MEST_SET_CAPACITY, &sum);
  mean_filter_avx2(set, reduction >= 2 ? 2 : 1, sum, nullptr);
  return set->len;
}

// ---- The 2x2 refinement

namespace {

constexpr int kMaxSub22Rows = 16;

// The rows of an 8-wide block arranged for the four neighbours of a
// candidate in one vpsadbw: entry j (0 < j < h) holds row j twice (for the
// upper neighbours) and then row j - 1 twice (for the lower ones, one
// reference row further down); entry 0 holds row 0 twice and then row
// h - 1 twice, for reference rows 0 and h, each of which one pair only uses.
struct Sub22Block {
  __m256i rows[kMaxSub22Rows];
  int h;
};

QUARN_AVX2 inline void prepare_sub22_block(const uint8_t *blk, int stride, int h, Sub22Block *out) {
  __m128i twice[kMaxSub22Rows];
  for (int j = 0; j < h; ++j) {
    const __m128i row = load8(blk + j * stride);
    twice[j] = _mm_unpacklo_epi64(row, row);
  }
  out->h = h;
  out->rows[0] = _mm256_setr_m128i(twice[0], twice[h - 1]);
  for (int j = 1; j < h; ++j) out->rows[j] = _mm256_setr_m128i(twice[j], twice[j - 1]);
}

// One reference row at the left and the right neighbour, twice: p[0, 8),
// p[1, 9), p[0, 8), p[1, 9). Exactly the bytes the neighbours use are read.
QUARN_AVX2 inline __m256i neighbours4(const uint8_t *p) {
  return _mm256_blend_epi32(_mm256_broadcastq_epi64(load8(p)), _mm256_broadcastq_epi64(load8(p + 1)),
                            0xCC);
}

// SADs of an 8-wide block at (0, 0), (1, 0), (0, 1), (1, 1) samples from
// ref, in that order, in the four 32-bit lanes; kH rows (0: blk.h).
template <int kH>
QUARN_AVX2 inline __m128i nearest4_sads8_avx2(const uint8_t *ref, int stride, const Sub22Block &blk) {
  const int h = kH > 0 ? kH : blk.h;
  const uint8_t *bottom = ref + static_cast<ptrdiff_t>(stride) * h;
  const __m256i ends = _mm256_setr_m128i(load8x2(ref, ref + 1), load8x2(bottom, bottom + 1));
  __m256i acc = _mm256_sad_epu8(ends, blk.rows[0]);
#pragma GCC unroll 16
  for (int j = 1; j < h; ++j)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(neighbours4(ref + j * stride), blk.rows[j]));
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(acc, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The SADs of a candidate's four neighbours (32-bit lanes) and which of
// them lie inside the window (all ones).
struct Neighbours4 {
  __m128i sads, inside;
};

// The four neighbours of the 4x4 candidate c: at once where all of them lie
// inside the window at consecutive samples (0 <= i0 + x <= ihigh - 2, and
// likewise for y), otherwise one at a time, so no sample outside the window
// is read.
template <int kH>
QUARN_AVX2 inline Neighbours4 sub22_neighbours(mest c, int i0, int j0, int ihigh, int jhigh,
                                               const uint8_t *s22org, const uint8_t *s22blk,
                                               int flx, int fh, const Sub22Block *block) {
  const int ax = i0 + c.x, ay = j0 + c.y;
  if (block != nullptr && static_cast<unsigned>(ax) <= static_cast<unsigned>(ihigh - 2) &&
      static_cast<unsigned>(ay) <= static_cast<unsigned>(jhigh - 2) && ihigh >= 2 && jhigh >= 2) {
    const uint8_t *ref = s22org + (ax >> 1) + static_cast<ptrdiff_t>(flx) * (ay >> 1);
    return {nearest4_sads8_avx2<kH>(ref, flx, *block), _mm_set1_epi32(-1)};
  }
  alignas(16) int each[4], ok[4];
  for (int n = 0; n < 4; ++n) {
    const int nx = ax + 2 * (n & 1), ny = ay + (n & 2);
    const bool in = nx <= ihigh && ny <= jhigh;
    each[n] = in ? sad_sub22_mmxe(s22org + nx / 2 + flx * (ny / 2), s22blk, flx, fh) : 0;
    ok[n] = in ? -1 : 0;
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i *>(each)),
          _mm_load_si128(reinterpret_cast<const __m128i *>(ok))};
}

// The candidates of build_sub22_mests_avx2, two 4x4 candidates (eight
// neighbours) at a time; the weights of what it appends are added to *sum.
template <int kH>
QUARN_AVX2 int sub22_candidates(const mest_set *sub44set, mest_set *sub22set, int i0, int j0,
                                int ihigh, int jhigh, int threshold, const uint8_t *s22org,
                                const uint8_t *s22blk, int flx, int fh, const Sub22Block *block,
                                long long *sum) {
  const __m256i thresholds = _mm256_set1_epi32(threshold);
  const __m256i step_x = _mm256_setr_epi32(0, 2, 0, 2, 0, 2, 0, 2);
  const __m256i step_y = _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2);
  const __m256i low_words = _mm256_set1_epi32(0xFFFF), low_byte = _mm256_set1_epi32(0xFF);
  __m256i sums = _mm256_setzero_si256();
  long long scalar_sum = 0;
  const mest *in = sub44set->mests;
  mest *out = sub22set->mests;
  const int count = sub44set->len;
  int len = 0;
  for (int k = 0; k < count; k += 2) {
    const mest a = in[k], b = in[k + 1 < count ? k + 1 : k];
    const Neighbours4 na =
        sub22_neighbours<kH>(a, i0, j0, ihigh, jhigh, s22org, s22blk, flx, fh, block);
    Neighbours4 nb = {_mm_setzero_si128(), _mm_setzero_si128()};
    if (k + 1 < count)
      nb = sub22_neighbours<kH>(b, i0, j0, ihigh, jhigh, s22org, s22blk, flx, fh, block);
    // Offsets from the candidates' words: x is byte 2, y byte 3.
    uint32_t wa, wb;
    std::memcpy(&wa, &a, sizeof wa);
    std::memcpy(&wb, &b, sizeof wb);
    const __m256i words = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int>(wa)),
                                            _mm_set1_epi32(static_cast<int>(wb)));
    const __m256i nx = _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(words, 8), 24), step_x);
    const __m256i ny = _mm256_add_epi32(_mm256_srai_epi32(words, 24), step_y);
    const __m256i s = _mm256_add_epi32(
        _mm256_setr_m128i(na.sads, nb.sads),
        _mm256_slli_epi32(_mm256_max_epi32(_mm256_abs_epi32(nx), _mm256_abs_epi32(ny)), 3));
    const __m256i keep =
        _mm256_and_si256(_mm256_setr_m128i(na.inside, nb.inside), _mm256_cmpgt_epi32(thresholds, s));
    const unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
    // Stored whether any is kept or not: that none is is as unpredictable
    // as which are.
    const __m256i weights = _mm256_and_si256(s, low_words);
    const __m256i entries = _mm256_or_si256(
        weights, _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(nx, low_byte), 16),
                                 _mm256_slli_epi32(ny, 24)));
    if (MEST_SET_CAPACITY - len >= 8) {
      len += store_kept8(out + len, entries, bits);
      sums = _mm256_add_epi32(sums, _mm256_and_si256(weights, keep));
    } else {
      if (bits == 0) continue;
      alignas(32) mest each[8];
      _mm256_store_si256(reinterpret_cast<__m256i *>(each), entries);
      for (int n = 0; n < 8 && len < MEST_SET_CAPACITY; ++n)
        if (bits & (1u << n)) {
          out[len++] = each[n];
          scalar_sum += each[n].weight;
        }
    }
  }
  // Each lane adds at most MEST_SET_CAPACITY weights below 65536.
  *sum = hsum_epu32(sums) + scalar_sum;
  return len;
}

}  // namespace

QUARN_AVX2 int build_sub22_mests_avx2(const mest_set *sub44set, mest_set *sub22set, int i0, int j0,
                                      int ihigh, int jhigh, int null_ctl_sad, const uint8_t *s22org,
                                      const uint8_t *s22blk, int flx, int fh, int reduction) {
  const int threshold = 6 * null_ctl_sad / (4 * reduction_divisor(reduction));
  Sub22Block block;
  const bool together = fh > 0 && fh <= kMaxSub22Rows;
  if (together) prepare_sub22_block(s22blk, flx, fh, &block);
  const Sub22Block *rows = together ? &block : nullptr;
  long long sum;
  sub22set->len =
      fh == 8   ? sub22_candidates<8>(sub44set, sub22set, i0, j0, ihigh, jhigh, threshold, s22org,
                                      s22blk, flx, fh, rows, &sum)
      : fh == 4 ? sub22_candidates<4>(sub44set, sub22set, i0, j0, ihigh, jhigh, threshold, s22org,
                                      s22blk, flx, fh, rows, &sum)
                : sub22_candidates<0>(sub44set, sub22set, i0, j0, ihigh, jhigh, threshold, s22org,
                                      s22blk, flx, fh, rows, &sum);
  mean_filter_avx2(sub22set, reduction, sum, nullptr);
  return sub22set->len;
}

// ---- The whole-pel choice

namespace {

// SADs of a 16-wide block at the 1-pel neighbours (0, 0), (1, 0), (0, 1),
// (1, 1): each reference row holds the left and the right neighbour in the
// two lanes, compared with the block row at its own height and the one above.
QUARN_AVX2 inline void nearest4_sads16_avx2(const uint8_t *ref, const uint8_t *blk, int stride,
                                            int h, int *sads) {
  __m256i upper = _mm256_setzero_si256(), lower = upper, prev_blk = upper;
  for (int row = 0; row <= h; ++row, ref += stride) {
    const __m256i pair =
        _mm256_inserti128_si256(_mm256_castsi128_si256(load16(ref)), load16(ref + 1), 1);
    if (row > 0) lower = _mm256_add_epi64(lower, _mm256_sad_epu8(pair, prev_blk));
    if (row < h) {
      prev_blk = _mm256_broadcastsi128_si256(load16(blk));
      upper = _mm256_add_epi64(upper, _mm256_sad_epu8(pair, prev_blk));
      blk += stride;
    }
  }
  sads[0] = hsum_sad(_mm256_castsi256_si128(upper));
  sads[1] = hsum_sad(_mm256_extracti128_si256(upper, 1));
  sads[2] = hsum_sad(_mm256_castsi256_si128(lower));
  sads[3] = hsum_sad(_mm256_extracti128_si256(lower, 1));
}

// A 16-wide reference row at the left neighbour (low lane) and the right one.
QUARN_AVX2 inline __m256i neighbours2(const uint8_t *p) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 1),
                             reinterpret_cast<const __m128i *>(p));
}

// nearest4_sads16_avx2 over kH rows that gives up, returning false, after a
// quarter, a half or three quarters of the rows once each of the four
// partial sums has reached bound (> 0): none of the four SADs can then be
// below it.
template <int kH>
QUARN_AVX2 inline bool nearest4_sads16_below(const uint8_t *ref, const uint8_t *blk, int stride,
                                             int bound, int *sads) {
  __m256i prev = _mm256_broadcastsi128_si256(load16(blk));
  __m256i upper = _mm256_sad_epu8(neighbours2(ref), prev), lower = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int row = 1; row < kH; ++row) {
    const __m256i p = neighbours2(ref + static_cast<ptrdiff_t>(stride) * row);
    const __m256i b = _mm256_broadcastsi128_si256(load16(blk + static_cast<ptrdiff_t>(stride) * row));
    upper = _mm256_add_epi64(upper, _mm256_sad_epu8(p, b));
    lower = _mm256_add_epi64(lower, _mm256_sad_epu8(p, prev));
    prev = b;
    if (row == kH / 4 - 1 || row == kH / 2 - 1 || row == 3 * kH / 4 - 1) {
      // Lane 0's first dword: the (0, 0) or (0, 1) sum; lane 1's: (1, 0) or (1, 1).
      const __m256i u = _mm256_add_epi64(upper, _mm256_shuffle_epi32(upper, 0x4E));
      const __m256i l = _mm256_add_epi64(lower, _mm256_shuffle_epi32(lower, 0x4E));
      const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(bound), _mm256_min_epu32(u, l));
      if ((_mm256_movemask_ps(_mm256_castsi256_ps(below)) & 0x11) == 0) return false;
    }
  }
  lower = _mm256_add_epi64(lower, _mm256_sad_epu8(neighbours2(ref + static_cast<ptrdiff_t>(stride) * kH), prev));
  sads[0] = hsum_sad(_mm256_castsi256_si128(upper));
  sads[1] = hsum_sad(_mm256_extracti128_si256(upper, 1));
  sads[2] = hsum_sad(_mm256_castsi256_si128(lower));
  sads[3] = hsum_sad(_mm256_extracti128_si256(lower, 1));
  return true;
}

}  // namespace

// The winner is the first of the least sums in the order of the candidates
// and their neighbours, as in the portable stage; the candidates are only
// visited in another order. The lightest one goes first: its neighbours
// are usually the best, and most others can then stop early, which is
// exact for the first of equal sums because each visit knows whether it
// comes before the best so far.
QUARN_AVX2 void find_best_one_pel_avx2(const mest_set *sub22set, const uint8_t *org,
                                       const uint8_t *blk, int i0, int j0, int ihigh, int jhigh,
                                       int lx, int h, mest *best) {
  const int xmax = ihigh - i0, ymax = jhigh - j0;
  const int len = sub22set->len;
  const mest *cands = sub22set->mests;
  int lightest = 0;
  for (int k = 1; k < len; ++k)
    if (cands[k].weight < cands[lightest].weight) lightest = k;
  int dmin = INT_MAX, best_order = INT_MAX;  // order: 4 * candidate + neighbour
  for (int visit = 0; visit < len; ++visit) {
    const int k = visit == 0 ? lightest : visit <= lightest ? visit - 1 : visit;
    const int x = cands[k].x, y = cands[k].y;
    const int penalty = 8 * (std::abs(x) + std::abs(y));
    // A neighbour wins below dmin, or at dmin when it comes first.
    const long long reach = static_cast<long long>(dmin) - penalty + (4 * k < best_order ? 1 : 0);
    if (reach <= 0) continue;
    const int bound = static_cast<int>(std::min<long long>(reach, INT_MAX));
    const uint8_t *ref = org + (i0 + x) + lx * (j0 + y);
    int sads[4];
    if (x + 1 <= xmax && y + 1 <= ymax && h > 0) {
      if (h == 16) {
        if (!nearest4_sads16_below<16>(ref, blk, lx, bound, sads)) continue;
      } else if (h == 8) {
        if (!nearest4_sads16_below<8>(ref, blk, lx, bound, sads)) continue;
      } else {
        nearest4_sads16_avx2(ref, blk, lx, h, sads);
      }
    } else {
      nearest4_sads_at_edge(ref, blk, lx, h, x, y, xmax, ymax, sads);
    }
    for (int n = 0; n < 4; ++n) {
      if (sads[n] < 0) continue;
      const int d = penalty + sads[n], order = 4 * k + n;
      if (d < dmin || (d == dmin && order < best_order)) {
        dmin = d;
        best_order = order;
        best->x = static_cast<int8_t>(x + (n & 1));
        best->y = static_cast<int8_t>(y + (n >> 1));
      }
    }
  }
  best->weight = static_cast<uint16_t>(std::min(65025, dmin));
}

#endif
