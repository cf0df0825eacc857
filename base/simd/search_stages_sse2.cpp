// SSE2 stages of the hierarchical search.
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "simd/simd_load.h"

using namespace quarn_simd;

namespace {

inline int max_abs(int x, int y) {
  return std::max(std::abs(x), std::abs(y));
}
inline int reduction_divisor(int reduction) {
  return reduction < 1 ? 1 : reduction;
}

inline mest make_mest(int weight, int x, int y) {
  return mest{static_cast<uint16_t>(weight), static_cast<int8_t>(x), static_cast<int8_t>(y)};
}

// The rows of a 4-wide block side by side in one register (rows beyond qh
// zero), so one psadbw compares a whole 4x4 block.
inline __m128i gather4(const uint8_t *p, int stride, int rows) {
  __m128i v = load4(p);
  if (rows >= 2) v = _mm_unpacklo_epi32(v, load4(p + stride));
  if (rows >= 4)
    v = _mm_unpacklo_epi64(v, _mm_unpacklo_epi32(load4(p + 2 * stride), load4(p + 3 * stride)));
  return v;
}

inline int rows_of_qh(int qh) {
  return qh <= 1 ? 1 : qh == 2 ? 2 : 4;
}

int scan_sub44(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow, int ihigh,
               int jhigh, int i0, int j0, int qlx, int qh, int *threshold, mest *result, int count,
               int capacity) {
  const int rows = rows_of_qh(qh);
  const __m128i block = gather4(s44blk, qlx, rows);
  int limit = *threshold;
  for (int y = jlow; y <= jhigh; y += 4) {
    const uint8_t *line = s44org + qlx * (y / 4);
    for (int x = ilow; x <= ihigh; x += 4) {
      const int s = hsum_sad(_mm_sad_epu8(gather4(line + x / 4, qlx, rows), block)) & 0xffff;
      if (s <= limit) {
        if (count < capacity)
          result[count++] = make_mest(s + 4 * max_abs(x - i0, y - j0), x - i0, y - j0);
        limit = std::min(4 * s, limit);
      }
    }
  }
  *threshold = limit;
  return count;
}

// The rows of an 8-wide block, each doubled into both halves of a register,
// made once per stage rather than once per candidate.
constexpr int kMaxPreparedRows = 16;
struct PreparedBlock8 {
  __m128i rows[kMaxPreparedRows];
  int h = 0;
};

inline void prepare_block8(const uint8_t *blk, int stride, int h, PreparedBlock8 *out) {
  out->h = h;
  for (int row = 0; row < h; ++row, blk += stride)
    out->rows[row] = _mm_unpacklo_epi64(load8(blk), load8(blk));
}

// SADs of an 8-wide block at (0, 0), (1, 0), (0, 1), (1, 1) samples from ref,
// in that order; h (1 to kMaxPreparedRows) rows. The left and the right
// neighbour sit side by side in one register, so one psadbw serves both, and
// each reference row is compared with the block row at its own height (upper
// positions) and the one above it (lower positions).
inline void nearest4_sads8(const uint8_t *ref, const PreparedBlock8 &blk, int stride, int *sads) {
  const int h = blk.h;
  __m128i pair = load8x2(ref, ref + 1);
  __m128i top = _mm_sad_epu8(pair, blk.rows[0]), bottom = _mm_setzero_si128();
  for (int row = 1; row < h; ++row) {
    ref += stride;
    pair = load8x2(ref, ref + 1);
    top = _mm_add_epi64(top, _mm_sad_epu8(pair, blk.rows[row]));
    bottom = _mm_add_epi64(bottom, _mm_sad_epu8(pair, blk.rows[row - 1]));
  }
  ref += stride;
  pair = load8x2(ref, ref + 1);
  bottom = _mm_add_epi64(bottom, _mm_sad_epu8(pair, blk.rows[h - 1]));
  sads[0] = _mm_cvtsi128_si32(top);
  sads[1] = _mm_cvtsi128_si32(_mm_srli_si128(top, 8));
  sads[2] = _mm_cvtsi128_si32(bottom);
  sads[3] = _mm_cvtsi128_si32(_mm_srli_si128(bottom, 8));
}

// SADs of a 16x16 or 16x8 block at the four 1-pel neighbours.
inline void nearest4_sads16(const uint8_t *ref, const uint8_t *blk, int stride, int h, int *sads) {
  __m128i s00 = _mm_setzero_si128(), s10 = s00, s01 = s00, s11 = s00;
  __m128i prev_blk = s00;
  for (int row = 0; row <= h; ++row, ref += stride) {
    const __m128i left = load16(ref), right = load16(ref + 1);
    if (row > 0) {
      s01 = _mm_add_epi64(s01, _mm_sad_epu8(left, prev_blk));
      s11 = _mm_add_epi64(s11, _mm_sad_epu8(right, prev_blk));
    }
    if (row < h) {
      prev_blk = load16(blk);
      s00 = _mm_add_epi64(s00, _mm_sad_epu8(left, prev_blk));
      s10 = _mm_add_epi64(s10, _mm_sad_epu8(right, prev_blk));
      blk += stride;
    }
  }
  sads[0] = hsum_sad(s00);
  sads[1] = hsum_sad(s10);
  sads[2] = hsum_sad(s01);
  sads[3] = hsum_sad(s11);
}

}  // namespace

int mblocks_sub44_mests_mmx(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                            int ihigh, int jhigh, int i0, int j0, int qlx, int qh, int *threshold,
                            mest *result, int count, int capacity) {
  return scan_sub44(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh, threshold, result,
                    count, capacity);
}

int mblocks_sub44_mests_mmxe(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                             int ihigh, int jhigh, int i0, int j0, int qlx, int qh, int *threshold,
                             mest *result, int count, int capacity) {
  return scan_sub44(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh, threshold, result,
                    count, capacity);
}

int build_sub44_mests_mmx(mest_set *set, int ilow, int jlow, int ihigh, int jhigh, int i0, int j0,
                          int null_ctl_sad, const uint8_t *s44org, const uint8_t *s44blk, int qlx,
                          int qh, int reduction) {
  int threshold = 6 * null_ctl_sad / (16 * reduction_divisor(reduction));
  // The scan runs at absolute positions: the first column and row of the
  // window are those the portable stage visits (ilow, jlow), stepping by 4.
  const mblocks_sub44_mests_fn scan =
      pmblocks_sub44_mests != nullptr ? pmblocks_sub44_mests : mblocks_sub44_mests_mmx;
  set->len = scan(s44org, s44blk, ilow, jlow, ihigh, jhigh, i0, j0, qlx, qh, &threshold, set->mests,
                  0, MEST_SET_CAPACITY);
  int mean;
  pstage_mean_reduction(set, reduction >= 2 ? 2 : 1, &mean);
  return set->len;
}

int build_sub22_mests_mmxe(const mest_set *sub44set, mest_set *sub22set, int i0, int j0, int ihigh,
                           int jhigh, int null_ctl_sad, const uint8_t *s22org,
                           const uint8_t *s22blk, int flx, int fh, int reduction) {
  const int threshold = 6 * null_ctl_sad / (4 * reduction_divisor(reduction));
  const int xmax = ihigh - i0, ymax = jhigh - j0;
  const bool together = fh > 0 && fh <= kMaxPreparedRows;
  PreparedBlock8 block;
  if (together) prepare_block8(s22blk, flx, fh, &block);
  int len = 0;
  for (int k = 0; k < sub44set->len; ++k) {
    const int x = sub44set->mests[k].x, y = sub44set->mests[k].y;
    const uint8_t *ref = s22org + (i0 + x) / 2 + flx * ((j0 + y) / 2);
    int sads[4];
    // All four neighbours at once only where every one of them lies inside
    // the window and at consecutive samples; otherwise one at a time, so no
    // sample outside the window is read.
    if (together && x + 2 <= xmax && y + 2 <= ymax && i0 + x >= 0 && j0 + y >= 0) {
      nearest4_sads8(ref, block, flx, sads);
    } else {
      for (int n = 0; n < 4; ++n) {
        const int nx = x + 2 * (n & 1), ny = y + (n & 2);
        sads[n] =
            nx > xmax || ny > ymax
                ? -1
                : sad_sub22_mmxe(s22org + (i0 + nx) / 2 + flx * ((j0 + ny) / 2), s22blk, flx, fh);
      }
    }
    for (int n = 0; n < 4; ++n) {
      if (sads[n] < 0) continue;
      const int nx = x + 2 * (n & 1), ny = y + (n & 2);
      const int s = sads[n] + 8 * max_abs(nx, ny);
      if (s < threshold && len < MEST_SET_CAPACITY) sub22set->mests[len++] = make_mest(s, nx, ny);
    }
  }
  sub22set->len = len;
  int mean;
  pstage_mean_reduction(sub22set, reduction, &mean);
  return sub22set->len;
}

void find_best_one_pel_by_nearest4(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk,
                                   int i0, int j0, int ihigh, int jhigh, int lx, int h, mest *best,
                                   nearest4_sads_fn nearest4) {
  const int xmax = ihigh - i0, ymax = jhigh - j0;
  int dmin = INT_MAX;
  for (int k = 0; k < sub22set->len; ++k) {
    const int x = sub22set->mests[k].x, y = sub22set->mests[k].y;
    const int penalty = 8 * (std::abs(x) + std::abs(y));
    // No neighbour can win on SAD alone once its penalty reaches the best.
    if (penalty >= dmin) continue;
    const uint8_t *ref = org + (i0 + x) + lx * (j0 + y);
    int sads[4];
    if (x + 1 <= xmax && y + 1 <= ymax && h > 0) {
      nearest4(ref, blk, lx, h, sads);
    } else {
      nearest4_sads_at_edge(ref, blk, lx, h, x, y, xmax, ymax, sads);
    }
    for (int n = 0; n < 4; ++n) {
      if (sads[n] < 0) continue;
      const int d = penalty + sads[n];
      if (d < dmin) {
        dmin = d;
        best->x = static_cast<int8_t>(x + (n & 1));
        best->y = static_cast<int8_t>(y + (n >> 1));
      }
    }
  }
  best->weight = static_cast<uint16_t>(std::min(65025, dmin));
}

void find_best_one_pel_mmxe(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk,
                            int i0, int j0, int ihigh, int jhigh, int lx, int h, mest *best) {
  find_best_one_pel_by_nearest4(sub22set, org, blk, i0, j0, ihigh, jhigh, lx, h, best,
                                nearest4_sads16);
}

#endif
