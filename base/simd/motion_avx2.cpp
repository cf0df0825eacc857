// AVX2 motion kernels, compiled for AVX2 by function attribute only: the rest
// of the library stays runnable on any x86-64 processor, and these run only
// once motion_cpu_has_avx2() has said yes.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <immintrin.h>

#include <algorithm>
#include <climits>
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

inline int max_abs(int x, int y) {
  return std::max(std::abs(x), std::abs(y));
}

}  // namespace

QUARN_AVX2 int sad_11_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  if (h <= 0)
    return 0;
  const __m256i ones = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
  __m256i acc = _mm256_setzero_si256();
  // Each row's horizontal pair sums serve as the lower half of one average
  // and the upper half of the next.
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

}  // namespace

void find_best_one_pel_avx2(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk,
                            int i0, int j0, int ihigh, int jhigh, int lx, int h, mest *best) {
  find_best_one_pel_by_nearest4(sub22set, org, blk, i0, j0, ihigh, jhigh, lx, h, best,
                                nearest4_sads16_avx2);
}

namespace {

// Bytes [0, n) of p in a register, the rest zero; exactly 11 for the eight
// positions of one mpsadbw, fewer at the end of a row.
QUARN_AVX2 inline __m128i load_span(const uint8_t *p, int n) {
  if (n == 11) return _mm_or_si128(load8(p), _mm_slli_si128(load8(p + 3), 3));
  alignas(16) uint8_t bytes[16] = {};
  std::memcpy(bytes, p, static_cast<size_t>(n));
  return _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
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
  const int rows = qh <= 1 ? 1 : qh == 2 ? 2 : 4;
  __m128i block[4];
  for (int r = 0; r < rows; ++r) block[r] = load4(s44blk + r * qlx);
  int limit = *threshold;
  alignas(16) uint16_t sads[8];
  for (int y = jlow; y <= jhigh; y += 4) {
    const uint8_t *line = s44org + qlx * (y / 4);
    for (int x = ilow; x <= ihigh;) {
      const int n = std::min(8, (ihigh - x) / 4 + 1);
      const uint8_t *p = line + x / 4;
      // Eight 4-wide SADs at consecutive samples per instruction.
      __m128i acc = _mm_mpsadbw_epu8(load_span(p, n + 3), block[0], 0);
      for (int r = 1; r < rows; ++r)
        acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(load_span(p + r * qlx, n + 3), block[r], 0));
      // The threshold only falls, so a position whose SAD is above it now
      // is never kept: only the others are looked at one by one.
      const __m128i above =
          _mm_cmpgt_epi16(acc, _mm_set1_epi16(static_cast<short>(std::clamp(limit, -1, 32767))));
      // One bit per position: the high byte of each 16-bit comparison.
      int candidates = ~_mm_movemask_epi8(above) & 0xaaaa & ((1 << (2 * n)) - 1);
      if (candidates != 0) {
        _mm_store_si128(reinterpret_cast<__m128i *>(sads), acc);
        // In scan order; a later position is tested against the threshold
        // as lowered by the earlier ones.
        do {
          const int k = __builtin_ctz(static_cast<unsigned>(candidates)) / 2;
          candidates &= candidates - 1;
          const int s = sads[k];
          if (s <= limit) {
            const int px = x + 4 * k;
            if (count < capacity)
              result[count++] = mest{static_cast<uint16_t>(s + 4 * max_abs(px - i0, y - j0)),
                                     static_cast<int8_t>(px - i0), static_cast<int8_t>(y - j0)};
            limit = std::min(4 * s, limit);
          }
        } while (candidates != 0);
      }
      x += 4 * n;
    }
  }
  *threshold = limit;
  return count;
}


namespace {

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

QUARN_AVX2 inline long long hsum_epi32_64(__m256i v) {
  const __m256i lo = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v));
  const __m256i hi = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1));
  const __m256i s = _mm256_add_epi64(lo, hi);
  alignas(32) long long parts[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(parts), s);
  return parts[0] + parts[1] + parts[2] + parts[3];
}

}  // namespace

// sub_mean_reduction eight candidates at a time: compare the weights with
// the mean, gather the kept candidates to the front with one permutation
// and sum their weights in the same pass. Each 32-bit lane sums at most
// MEST_SET_CAPACITY / 8 weights below 65536, well inside 32 bits.
QUARN_AVX2 void sub_mean_reduction_avx2(mest_set *set, int times, int *mean_out) {
  int len = set->len;
  if (len <= 1) {
    sub_mean_reduction(set, times, mean_out);
    return;
  }
  static_assert(MEST_SET_CAPACITY / 8 * 65535LL < (1LL << 32), "lane sums fit 32 bits");
  mest *e = set->mests;
  const __m256i weight_mask = _mm256_set1_epi32(0xFFFF);
  long long sum = 0;
  {
    __m256i acc = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= len; i += 8)
      acc = _mm256_add_epi32(acc, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i)), weight_mask));
    sum = hsum_epi32_64(acc);
    for (; i < len; ++i) sum += e[i].weight;
  }
  int mean = static_cast<int>(sum / len);
  while (times > 0) {
    const __m256i meanv = _mm256_set1_epi32(mean);
    __m256i acc = _mm256_setzero_si256();
    int kept = 0, i = 0;
    long long tail = 0;
    for (; i + 8 <= len; i += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i));
      const __m256i w = _mm256_and_si256(v, weight_mask);
      // weight <= mean: not (weight > mean).
      const __m256i drop = _mm256_cmpgt_epi32(w, meanv);
      const int keep_bits = ~_mm256_movemask_ps(_mm256_castsi256_ps(drop)) & 0xFF;
      const __m256i order = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kCompaction.lanes[keep_bits])));
      // The store reaches at most entry i + 7, all of which are loaded.
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(e + kept), _mm256_permutevar8x32_epi32(v, order));
      kept += __builtin_popcount(static_cast<unsigned>(keep_bits));
      acc = _mm256_add_epi32(acc, _mm256_andnot_si256(drop, w));
    }
    for (; i < len; ++i) {
      const mest m = e[i];
      if (m.weight <= mean) {
        e[kept++] = m;
        tail += m.weight;
      }
    }
    len = kept;
    // Never empty: the smallest weight is never above the mean.
    mean = static_cast<int>((hsum_epi32_64(acc) + tail) / len);
    --times;
  }
  set->len = len;
  *mean_out = mean;
}

#endif
