// Block-matching arithmetic of motion estimation: the kernel pointers and
// their portable versions.
//
// Samples are unsigned 8-bit. A block is a pointer to its top-left sample and
// a row stride in bytes; h is its height in rows (16 for frame macroblocks, 8
// for field macroblocks). Macroblock kernels are 16 samples wide, 2x2
// sub-sampled kernels 8 wide, 4x4 sub-sampled kernels 4 wide.
//
// Sub-sampled image layout (made by subsample_image, relied on by the search
// stages): one buffer holds the full image (stride S), immediately followed by
// its 2x2 sub-sampled image (stride S/2, half as many rows) and then its 4x4
// sub-sampled image (stride S/4, a quarter as many rows).
//
// Every kernel is reached through a p-prefixed pointer; init_motion_search()
// fills them once at start-up. The kernels keep no state.
#ifndef QUARN_MOTIONSEARCH_H
#define QUARN_MOTIONSEARCH_H

#include <cstddef>
#include <cstdint>

// One search candidate: weight (SAD plus distance penalty) and the offset in
// full-image pels from the macroblock's own position.
struct mest {
  uint16_t weight;
  int8_t x;
  int8_t y;
};
static_assert(sizeof(mest) == 4 && offsetof(mest, x) == 2 && offsetof(mest, y) == 3,
              "a candidate is one 32-bit word: weight, x, y");

// Entries a candidate set can hold: every 4x4-stage position of a +-128 pel
// window, and the four 2x2 neighbours of each.
constexpr int MEST_SET_CAPACITY = 16384;

// A count followed by the candidates. The stages never append beyond
// MEST_SET_CAPACITY entries.
struct mest_set {
  int32_t len;
  mest mests[MEST_SET_CAPACITY];
};

// A search radius rounded to the nearest multiple of 8 (halves up), at least 8.
int round_search_radius(int radius);

// ---- Kernel signatures ------------------------------------------------------

typedef int (*sad_00_fn)(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int limit);
typedef int (*sad_fn)(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
typedef int (*bsad_fn)(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride,
                       int hxf, int hyf, int hxb, int hyb, int h);
typedef int (*sumsq_fn)(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy,
                        int h);
typedef int (*bsumsq_sub22_fn)(const uint8_t *pf, const uint8_t *pb, const uint8_t *target,
                               int stride, int h);
typedef void (*variance_fn)(const uint8_t *p, int size, int stride, int *var_out, int *mean_out);
typedef void (*subsample_image_fn)(const uint8_t *image, int stride, uint8_t *sub22_image,
                                   uint8_t *sub44_image);
typedef int (*build_sub44_mests_fn)(mest_set *set, int ilow, int jlow, int ihigh, int jhigh, int i0,
                                    int j0, int null_ctl_sad, const uint8_t *s44org,
                                    const uint8_t *s44blk, int qlx, int qh, int reduction);
typedef int (*build_sub22_mests_fn)(const mest_set *sub44set, mest_set *sub22set, int i0, int j0,
                                    int ihigh, int jhigh, int null_ctl_sad, const uint8_t *s22org,
                                    const uint8_t *s22blk, int flx, int fh, int reduction);
// The nine SADs of the half-pel grid around a whole-pel position ref, in
// raster order: sads[3 * (dy + 1) + (dx + 1)] for the half-pel offsets dx, dy
// in {-1, 0, 1}. Reads rows -1 to h and columns -1 to 16 of ref, as the nine
// SADs do.
typedef void (*halfpel_sads_3x3_fn)(const uint8_t *ref, const uint8_t *blk, int stride, int h,
                                    int *sads);
typedef void (*find_best_one_pel_fn)(const mest_set *sub22set, const uint8_t *org,
                                     const uint8_t *blk, int i0, int j0, int ihigh, int jhigh,
                                     int lx, int h, mest *best);
// The scan of the processor-specific 4x4 stage: appends to result, in scan
// order (y outer, x inner, steps of 4 pels over [ilow, ihigh] x [jlow, jhigh],
// absolute positions), every position whose 4x4 SAD s (low 16 bits) is at most
// *threshold, with weight s + 4 * max(|x - i0|, |y - j0|), then lowers
// *threshold to min(4 * s, *threshold). Returns the new count, never more
// than capacity.
typedef int (*mblocks_sub44_mests_fn)(const uint8_t *s44org, const uint8_t *s44blk, int ilow,
                                      int jlow, int ihigh, int jhigh, int i0, int j0, int qlx,
                                      int qh, int *threshold, mest *result, int count,
                                      int capacity);

// ---- Kernel pointers (read at every call) ----------------------------------

extern sad_00_fn psad_00;              // SAD, 16 wide; may stop early once the sum reaches limit
extern sad_fn psad_01;                 // blk1 averaged horizontally
extern sad_fn psad_10;                 // blk1 averaged vertically
extern sad_fn psad_11;                 // blk1 averaged over 2x2
extern sad_fn psad_sub22;              // SAD, 8 wide
extern sad_fn psad_sub44;              // SAD, 4 wide; h is qh: 1 row if <= 1, 2 if 2, else 4
extern bsad_fn pbsad;                  // SAD of the bidirectional average
extern sumsq_fn psumsq;                // sum of squared differences, 16 wide
extern bsad_fn pbsumsq;                // ... of the bidirectional average
extern sad_fn psumsq_sub22;            // sum of squared differences, 8 wide
extern bsumsq_sub22_fn pbsumsq_sub22;  // ... of the plain average, 8 wide
extern variance_fn pvariance;
extern subsample_image_fn psubsample_image;
extern build_sub44_mests_fn pbuild_sub44_mests;
extern build_sub22_mests_fn pbuild_sub22_mests;
extern find_best_one_pel_fn pfind_best_one_pel;
extern halfpel_sads_3x3_fn phalfpel_sads_3x3;
// Null until a processor-specific 4x4 stage is installed.
extern mblocks_sub44_mests_fn pmblocks_sub44_mests;

// ---- Portable kernels -------------------------------------------------------

// Sum of |blk1 - blk2|, 16 wide. After each row, a running sum at or above
// limit is returned as it is: callers treat it as no better than their best.
int sad_00(const uint8_t *blk1, const uint8_t *blk2, int stride, int h, int limit);
// blk1 replaced by (a + b + 1) >> 1 with its right / lower neighbour, or by
// (a + b + c + d + 2) >> 2 over its 2x2 neighbourhood.
int sad_01(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_10(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_11(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int sad_sub22(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
// The nine through sad_11, sad_10, sad_01 and sad_00 (full sums, no limit).
void halfpel_sads_3x3(const uint8_t *ref, const uint8_t *blk, int stride, int h, int *sads);
int sad_sub44(const uint8_t *blk1, const uint8_t *blk2, int stride, int qh);
// Forward prediction: the four-sample average at offsets 0, hxf, stride * hyf
// and both (so a whole-pel component repeats a sample); backward likewise;
// combined (fwd + bwd + 1) >> 1 and compared with target.
int bsad(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf, int hyf,
         int hxb, int hyb, int h);
int bsumsq(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int hxf,
           int hyf, int hxb, int hyb, int h);
// Sum of (p - blk2)^2 with p blk1 at the half-pel position (hx, hy).
int sumsq(const uint8_t *blk1, const uint8_t *blk2, int stride, int hx, int hy, int h);
int sumsq_sub22(const uint8_t *blk1, const uint8_t *blk2, int stride, int h);
int bsumsq_sub22(const uint8_t *pf, const uint8_t *pb, const uint8_t *target, int stride, int h);
// Over a size x size block: *mean = sum / size^2 and *variance = sum of
// squares - sum^2 / size^2 (the sum of squared deviations, not divided by the
// sample count). A size below 1 gives 0 and 0.
void variance(const uint8_t *p, int size, int stride, int *var_out, int *mean_out);
// Fills the 2x2 image from the full image (rounded averages of 2x2 groups)
// up to where the 2x2 image starts, then the 4x4 image from the 2x2 image up
// to where the 4x4 image starts.
void subsample_image(const uint8_t *image, int stride, uint8_t *sub22_image, uint8_t *sub44_image);
// Keeps, in order, the candidates no worse than the mean weight, times times;
// *mean_out gets the last mean (100000 for an empty set).
void sub_mean_reduction(mest_set *set, int times, int *mean_out);
// The 4x4 scan of the window [ilow, ihigh] x [jlow, jhigh] (absolute pels)
// around the macroblock at (i0, j0); returns the surviving candidate count.
int build_sub44_mests(mest_set *set, int ilow, int jlow, int ihigh, int jhigh, int i0, int j0,
                      int null_ctl_sad, const uint8_t *s44org, const uint8_t *s44blk, int qlx,
                      int qh, int reduction);
// The 2x2 refinement of each 4x4 candidate at its four 2-pel neighbours.
int build_sub22_mests(const mest_set *sub44set, mest_set *sub22set, int i0, int j0, int ihigh,
                      int jhigh, int null_ctl_sad, const uint8_t *s22org, const uint8_t *s22blk,
                      int flx, int fh, int reduction);
// The whole-pel choice among each 2x2 candidate's four 1-pel neighbours;
// *best arrives holding the zero vector and leaves with the winner, its weight
// at most 65025.
void find_best_one_pel(const mest_set *sub22set, const uint8_t *org, const uint8_t *blk, int i0,
                       int j0, int ihigh, int jhigh, int lx, int h, mest *best);

// ---- Selection --------------------------------------------------------------

// Sets every pointer to its portable kernel, then enable_mmxsse_motion(cpu_accel()).
void init_motion_search();
// Installs the processor-specific kernels for the feature bits of cpu_accel(),
// skipping (and logging) those QUARNKIT_SIMD_DISABLE switches off.
void enable_mmxsse_motion(int flags);
// Puts the named kernel back to its portable version.
void reset_motion_simd(const char *name);

#endif
