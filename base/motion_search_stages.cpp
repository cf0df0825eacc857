// Portable stages of the hierarchical search: the 4x4 scan, the 2x2
// refinement, the whole-pel choice, and the mean filter between them.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "motionsearch.h"

namespace {

inline int max_abs(int x, int y) {
  return std::max(std::abs(x), std::abs(y));
}

// Reductions come from user options; a value below 1 would divide by zero.
inline int reduction_divisor(int reduction) {
  return reduction < 1 ? 1 : reduction;
}

}  // namespace

void sub_mean_reduction(mest_set *set, int times, int *mean_out) {
  int len = set->len;
  if (len <= 0) {
    *mean_out = 100000;
    return;
  }
  if (len == 1) {
    *mean_out = set->mests[0].weight;
    return;
  }
  // Each filtering pass also sums what it keeps, so the next mean needs no
  // pass of its own.
  long long sum = 0;
  for (int i = 0; i < len; ++i) sum += set->mests[i].weight;
  int mean = static_cast<int>(sum / len);
  while (times > 0) {
    int kept = 0;
    sum = 0;
    // Branch-free compaction: whether an entry stays is data-dependent
    // and unpredictable, so every entry is written and only the kept ones
    // advance the write position.
    for (int i = 0; i < len; ++i) {
      const mest m = set->mests[i];
      const int keep = m.weight <= mean;
      set->mests[kept] = m;
      kept += keep;
      sum += keep * m.weight;
    }
    len = kept;
    // An empty set cannot arise: the smallest weight is never above the mean.
    mean = static_cast<int>(sum / len);
    --times;
  }
  set->len = len;
  *mean_out = mean;
}

int build_sub44_mests(mest_set *set, int ilow, int jlow, int ihigh, int jhigh, int i0, int j0,
                      int null_ctl_sad, const uint8_t *s44org, const uint8_t *s44blk, int qlx,
                      int qh, int reduction) {
  int threshold = 6 * null_ctl_sad / (16 * reduction_divisor(reduction));
  int len = 0;
  for (int y = jlow - j0; y <= jhigh - j0; y += 4) {
    const uint8_t *row = s44org + qlx * ((j0 + y) / 4);
    for (int x = ilow - i0; x <= ihigh - i0; x += 4) {
      const int s = psad_sub44(row + (i0 + x) / 4, s44blk, qlx, qh) & 0xffff;
      if (s < threshold) {
        if (len < MEST_SET_CAPACITY)
          set->mests[len++] = mest{static_cast<uint16_t>(s + 2 * max_abs(x, y)),
                                   static_cast<int8_t>(x), static_cast<int8_t>(y)};
        threshold = std::min(4 * s, threshold);
      }
    }
  }
  set->len = len;
  int mean;
  sub_mean_reduction(set, reduction >= 2 ? 2 : 1, &mean);
  return set->len;
}

int build_sub22_mests(const mest_set *sub44set, mest_set *sub22set, int i0, int j0, int ihigh,
                      int jhigh, int null_ctl_sad, const uint8_t *s22org, const uint8_t *s22blk,
                      int flx, int fh, int reduction) {
  const int threshold = 6 * null_ctl_sad / (4 * reduction_divisor(reduction));
  const int xmax = ihigh - i0, ymax = jhigh - j0;
  int len = 0;
  for (int k = 0; k < sub44set->len; ++k) {
    const int cx = sub44set->mests[k].x, cy = sub44set->mests[k].y;
    for (int n = 0; n < 4; ++n) {
      const int x = cx + 2 * (n & 1), y = cy + (n & 2);
      if (x > xmax || y > ymax) continue;
      const int s = psad_sub22(s22org + (i0 + x) / 2 + flx * ((j0 + y) / 2), s22blk, flx, fh) +
                    8 * max_abs(x, y);
      if (s < threshold && len < MEST_SET_CAPACITY)
        sub22set->mests[len++] =
            mest{static_cast<uint16_t>(s), static_cast<int8_t>(x), static_cast<int8_t>(y)};
    }
  }
  sub22set->len = len;
  int mean;
  sub_mean_reduction(sub22set, reduction, &mean);
  return sub22set->len;
}

void find_best_one_pel(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk, int i0,
                       int j0, int ihigh, int jhigh, int lx, int h, mest *best) {
  const int xmax = ihigh - i0, ymax = jhigh - j0;
  int dmin = INT_MAX;
  for (int k = 0; k < sub22set->len; ++k) {
    const int cx = sub22set->mests[k].x, cy = sub22set->mests[k].y;
    const int penalty = 8 * (std::abs(cx) + std::abs(cy));
    for (int n = 0; n < 4; ++n) {
      const int x = cx + (n & 1), y = cy + (n >> 1);
      if (x > xmax || y > ymax) continue;
      const int d = penalty + psad_00(org + (i0 + x) + lx * (j0 + y), blk, lx, h, dmin);
      if (d < dmin) {
        dmin = d;
        best->x = static_cast<int8_t>(x);
        best->y = static_cast<int8_t>(y);
      }
    }
  }
  best->weight = static_cast<uint16_t>(std::min(65025, dmin));
}
