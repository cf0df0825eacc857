// Checks of the fused half-pel grid kernels against the portable one (the
// nine portable SADs).
#include <string>

#include "checkasm.h"
#include "motion_check_support.h"
#include "motionsearch.h"
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD

using checkasm::Block;
using checkasm::Fill;
using checkasm::Isa;
using motion_checks::Variant;

namespace {

// Reference and target samples of one comparison.
const Fill kFills[][2] = {{Fill::random, Fill::random}, {Fill::zeros, Fill::max},
                          {Fill::max, Fill::zeros},     {Fill::extremes, Fill::extremes},
                          {Fill::grey, Fill::grey},     {Fill::extremes, Fill::grey}};

// Frame strides, the doubled field stride of SD (1440) and narrow ones whose
// rows overlap.
const int kStrides[] = {18, 19, 33, 720, 1440};
const int kHeights[] = {16, 8, 1, 2, 3, 7};
const int kMisalign[] = {0, 1, 7, 15};

// The footprint of the nine positions around a whole-pel position: rows -1
// to h, columns -1 to 16. The buffer starts at its first sample and ends at
// its last, so a read outside it is caught by AddressSanitizer.
Block grid_footprint(int stride, int h, int misalign) {
  return Block(stride, h + 2, 18, misalign);
}
const uint8_t *grid_centre(const Block &footprint, int stride) {
  return footprint.ptr() + stride + 1;
}

}  // namespace

CHECKASM_FAMILY(motion_halfpel_sads_3x3) {
  const Variant<halfpel_sads_3x3_fn> variants[] = {
      {"halfpel_sads_3x3_sse2", halfpel_sads_3x3_sse2, Isa::sse2},
      {"halfpel_sads_3x3_avx2", halfpel_sads_3x3_avx2, Isa::avx2}};
  for (const auto &v : variants) {
    if (!check.variant("halfpel_sads_3x3", v.name, v.isa)) continue;
    for (int stride : kStrides)
      for (int h : kHeights)
        for (int misalign : kMisalign)
          for (const auto &f : kFills) {
            Block ref = grid_footprint(stride, h, misalign);
            Block blk(stride, h, 16, (misalign * 5 + 3) % 16);
            ref.fill(f[0], check.rng());
            blk.fill(f[1], check.rng());
            int expected[9], actual[9];
            halfpel_sads_3x3(grid_centre(ref, stride), blk.ptr(), stride, h, expected);
            v.fn(grid_centre(ref, stride), blk.ptr(), stride, h, actual);
            check.equal_values(expected, actual, 9,
                               "stride " + std::to_string(stride) + " h " + std::to_string(h) +
                                   " misalign " + std::to_string(misalign) + " fills " +
                                   checkasm::fill_name(f[0]) + "/" + checkasm::fill_name(f[1]));
          }
    // No rows: nothing is read and every sum is 0.
    Block none(16, 1, 1, 0);
    int sads[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const int zeros[9] = {};
    v.fn(none.ptr(), none.ptr(), 16, 0, sads);
    check.equal_values(zeros, sads, 9, "h 0");
    // The common case: a field search of an SD picture.
    Block ref = grid_footprint(1440, 8, 1), blk(1440, 8, 16, 0);
    ref.fill(Fill::random, check.rng());
    blk.fill(Fill::random, check.rng());
    int out[9];
    check.bench(
        [&] {
          halfpel_sads_3x3(grid_centre(ref, 1440), blk.ptr(), 1440, 8, out);
          return out[4];
        },
        [&] {
          v.fn(grid_centre(ref, 1440), blk.ptr(), 1440, 8, out);
          return out[4];
        });
  }
}

#endif
