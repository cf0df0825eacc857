// Processor-specific motion kernels (not installed). The historic tier names
// stand for the two vector tiers of x86-64: "_mmx" the basic one (SSE2),
// "_mmxe" the extended one (SSE2, replaced by the "_avx2" kernels where the
// processor has AVX2). Each computes what its portable kernel computes except
// where noted.
#ifndef QUARN_SIMD_MOTION_SIMD_H
#define QUARN_SIMD_MOTION_SIMD_H

#include "motionsearch.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define QUARN_MOTION_SIMD 1

// Whether the processor and the operating system let AVX2 code run. Internal:
// the public feature bits of cpu_accel() stay as they are.
bool motion_cpu_has_avx2();
// What enable_mmxsse_motion does, with the AVX2 decision made by the caller
// (so the SSE2-only selection can be exercised on any processor).
void install_motion_kernels(uint32_t features, bool avx2);

// Basic tier (SSE2). sad_00_mmx ignores the limit and returns the full SAD.
int sad_00_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int limit);
int sad_01_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_10_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_11_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_sub22_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_sub44_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh);
int bsad_mmx(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
             int hyf, int hxb, int hyb, int h);
int sumsq_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy, int h);
int sumsq_sub22_mmx(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int bsumsq_mmx(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
               int hyf, int hxb, int hyb, int h);
int bsumsq_sub22_mmx(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride,
                     int h);
void variance_mmx(const uint8_t *p, int size, int stride, int *var_out, int *mean_out);
// The 4x4 stage through pmblocks_sub44_mests: a candidate is kept when
// s <= threshold (not <), with penalty 4 * max(|x|, |y|).
int build_sub44_mests_mmx(mest_set *set, int ilow, int jlow, int ihigh, int jhigh, int i0, int j0,
                          int null_ctl_sad, const uint8_t *s44org, const uint8_t *s44blk, int qlx,
                          int qh, int reduction);
int mblocks_sub44_mests_mmx(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                            int ihigh, int jhigh, int i0, int j0, int qlx, int qh, int *threshold,
                            mest *result, int count, int capacity);

// Both tiers (SSE2).
void subsample_image_sse2(const uint8_t *image, int stride, uint8_t *sub22_image,
                          uint8_t *sub44_image);

// The half-pel grid in one pass over the reference rows, in the extended
// tier; the AVX2 one where the processor has AVX2.
void halfpel_sads_3x3_sse2(const uint8_t *ref, const uint8_t *blk, int stride, int h, int *sads);
void halfpel_sads_3x3_avx2(const uint8_t *ref, const uint8_t *blk, int stride, int h, int *sads);

// Extended tier (SSE2). sad_00_mmxe ignores the limit and returns the full
// SAD; sad_11_mmxe_fast averages pairwise twice, (((a+b+1)>>1) + ((c+d+1)>>1)
// + 1) >> 1, and is never selected.
int sad_00_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int limit);

// The whole-pel stages' four neighbours of (x, y) at (x, y), (x + 1, y),
// (x, y + 1) and (x + 1, y + 1) one at a time, -1 for those past xmax or
// ymax: at the edge of the window, where the fused kernels would read too far.
inline void nearest4_sads_at_edge(const uint8_t *ref, const uint8_t *blk, int lx, int h, int x,
                                  int y, int xmax, int ymax, int sads[4]) {
  for (int n = 0; n < 4; ++n) {
    const int nx = x + (n & 1), ny = y + (n >> 1);
    sads[n] =
        nx > xmax || ny > ymax ? -1 : sad_00_mmxe(ref + (n & 1) + lx * (n >> 1), blk, lx, h, 0);
  }
}
int sad_01_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_10_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_11_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_11_mmxe_fast(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_sub22_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_sub44_mmxe(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh);
int bsad_mmxe(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
              int hyf, int hxb, int hyb, int h);
int build_sub22_mests_mmxe(const mest_set *sub44set, mest_set *sub22set, int i0, int j0, int ihigh,
                           int jhigh, int null_ctl_sad, const uint8_t *s22org,
                           const uint8_t *s22blk, int flx, int fh, int reduction);
void find_best_one_pel_mmxe(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk,
                            int i0, int j0, int ihigh, int jhigh, int lx, int h, mest *best);
// The whole-pel stage of both vector tiers, over their SADs of a 16-wide
// block at the four 1-pel neighbours (x, y), (x+1, y), (x, y+1), (x+1, y+1).
typedef void (*nearest4_sads_fn)(const uint8_t *ref, const uint8_t *blk, int stride, int h,
                                 int *sads);
void find_best_one_pel_by_nearest4(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk,
                                   int i0, int j0, int ihigh, int jhigh, int lx, int h, mest *best,
                                   nearest4_sads_fn nearest4);
int mblocks_sub44_mests_mmxe(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                             int ihigh, int jhigh, int i0, int j0, int qlx, int qh, int *threshold,
                             mest *result, int count, int capacity);

// The candidate mean filter the processor-specific stages run:
// sub_mean_reduction, or sub_mean_reduction_avx2 where the processor has
// AVX2 (the same candidates in the same order, the same mean). Set by
// install_motion_kernels.
extern void (*pstage_mean_reduction)(mest_set *set, int times, int *mean_out);
void sub_mean_reduction_avx2(mest_set *set, int times, int *mean_out);

// AVX2, run only where motion_cpu_has_avx2(); they take the place of the
// extended tier's kernels of the same family and compute exactly what those
// compute.
// Unlike the SSE2 tiers' sad_00 it stops once the sum reaches limit, as
// the portable one does (checked every four rows): it returns either the
// full sum or a partial one of at least limit.
int sad_00_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int limit);
int sad_11_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int bsad_avx2(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
              int hyf, int hxb, int hyb, int h);
int sumsq_avx2(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy, int h);
int bsumsq_avx2(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
                int hyf, int hxb, int hyb, int h);
void variance_avx2(const uint8_t *p, int size, int stride, int *var_out, int *mean_out);
void find_best_one_pel_avx2(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk,
                            int i0, int j0, int ihigh, int jhigh, int lx, int h, mest *best);
// The 4x4 stage with mblocks_sub44_mests_avx2's scan whatever
// pmblocks_sub44_mests holds, the candidates' weights summed during the
// scan for the mean filter's first pass.
int build_sub44_mests_avx2(mest_set *set, int ilow, int jlow, int ihigh, int jhigh, int i0, int j0,
                           int null_ctl_sad, const uint8_t *s44org, const uint8_t *s44blk, int qlx,
                           int qh, int reduction);
// What build_sub22_mests_mmxe computes, with all four neighbours of a
// candidate in one 256-bit pass.
int build_sub22_mests_avx2(const mest_set *sub44set, mest_set *sub22set, int i0, int j0, int ihigh,
                           int jhigh, int null_ctl_sad, const uint8_t *s22org,
                           const uint8_t *s22blk, int flx, int fh, int reduction);
// Like the extended tier's scan (s <= threshold, 4 * max(|x|, |y|)); it may
// write entries past the count it returns, within capacity.
int mblocks_sub44_mests_avx2(const uint8_t *s44org, const uint8_t *s44blk, int ilow, int jlow,
                             int ihigh, int jhigh, int i0, int j0, int qlx, int qh, int *threshold,
                             mest *result, int count, int capacity);

#endif

#endif
