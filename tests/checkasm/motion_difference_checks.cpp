// Checks of the processor-specific difference kernels (SAD, sums of
// squares, variance) against the portable ones.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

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

// Sample choices of the two (or three) blocks of one comparison.
const Fill kFillSets[][3] = {
    {Fill::random, Fill::random, Fill::random}, {Fill::zeros, Fill::max, Fill::random},
    {Fill::max, Fill::zeros, Fill::max},        {Fill::extremes, Fill::extremes, Fill::extremes},
    {Fill::max, Fill::max, Fill::zeros},
};

// Unaligned and aligned block addresses.
const int kMisalign[] = {0, 1, 7, 15};

// Only the first two of the three fills are printed. No two rows of kFillSets share that pair, so
// the label still tells which row was in use, also for the kernels that take a third block.
std::string describe(const char *what, int stride, int h, int misalign, const Fill *fills) {
  return std::string(what) + " stride " + std::to_string(stride) + " h " + std::to_string(h) +
         " misalign " + std::to_string(misalign) + " fills " + checkasm::fill_name(fills[0]) + "/" +
         checkasm::fill_name(fills[1]);
}

// Runs body(stride, h, misalign, fills) over the geometry of one block width.
template <typename Body>
void for_each_geometry(const std::vector<int> &strides, const std::vector<int> &heights,
                       Body body) {
  // The fills are the innermost loop and body gets them as a pointer to three entries, so f[2] is
  // valid but nothing after it. With kStrides16 and kSadHeights this makes 5 * 6 * 4 * 5 = 600
  // calls for one variant.
  for (int stride : strides)
    for (int h : heights)
      for (int misalign : kMisalign)
        for (const auto &fills : kFillSets) body(stride, h, misalign, fills);
}

// A 16-wide block read at the half-pel position (hx, hy): one more column
// with hx, one more row with hy, and not a sample more.
Block half_pel_block(int stride, int h, int hx, int hy, int misalign) {
  // At h 16 the position (1, 1) gives 17 rows of 17 samples, and (0, 0) gives 16 of 16. At stride
  // 16 with hx set, the seventeenth sample of a row has the address of the next row's first
  // sample.
  return Block(stride, h + hy, 16 + hx, misalign);
}

// The never-selected fast 2x2 average of the extended tier: pairwise twice.
int sad_11_pairwise_model(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  // Rounding twice is not the same as rounding the four samples once, so this kernel needs a
  // reference of its own. For the samples 0 and 1 above 0 and 0, top is 1, bottom is 0 and the
  // result (1 + 0 + 1) >> 1 is 1, while a single (0 + 1 + 0 + 0 + 2) >> 2 gives 0.
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 16; ++i) {
      // The reads at i + 1 and i + stride reach column 16 and row h, so blk1 must hold 17 columns
      // and h + 1 rows. blk2 is read at whole positions and needs 16 columns and h rows.
      const int top = (blk1[i] + blk1[i + 1] + 1) >> 1;
      const int bottom = (blk1[i + stride] + blk1[i + stride + 1] + 1) >> 1;
      sum += std::abs(((top + bottom + 1) >> 1) - blk2[i]);
    }
  return sum;
}

// The smallest stride equals the block width, which leaves no gap between rows. The odd ones, 17
// and 45, change the alignment of the address from row to row, so a kernel cannot rely on that of
// the first row.
const std::vector<int> kStrides16 = {16, 17, 32, 45, 720};
// motion_sad_sub takes the first entry of this list, and of kStrides4, times three as the stride
// of its timing run, giving 24 and 12. Keep the entry equal to the block width in front.
const std::vector<int> kStrides8 = {8, 13, 24, 360};
const std::vector<int> kStrides4 = {4, 7, 16, 180};
const std::vector<int> kHeights = {16, 8};
// Field blocks are 8 rows; the odd heights reach the rows after the last
// group of four.
const std::vector<int> kSadHeights = {16, 8, 1, 3, 6, 7};
// The half-pel kernels take any height; the AVX2 2x2 average works on pairs
// of rows.
const std::vector<int> kHalfPelHeights = {16, 8, 1, 2, 3, 5, 15};

}  // namespace

// The portable sad_00 without a limit gives the reference, and each variant then runs with limits
// around that sum. Variants marked stops_early are held to the exact sum below the limit and to a
// range at or above it.
CHECKASM_FAMILY(motion_sad_00) {
  struct Case {
    Variant<sad_00_fn> variant;
    bool stops_early;  // may return a partial sum once it reaches the limit
  };
  const Case cases[] = {{{"sad_00_mmx", sad_00_mmx, Isa::sse2}, false},
                        {{"sad_00_mmxe", sad_00_mmxe, Isa::sse2}, false},
                        {{"sad_00_avx2", sad_00_avx2, Isa::avx2}, true}};
  for (const Case &c : cases) {
    const auto &v = c.variant;
    // A variant is called only after check.variant has accepted it with its instruction set. Keep
    // this test ahead of the first call through v.fn.
    if (!check.variant("sad_00", v.name, v.isa)) continue;
    for_each_geometry(kStrides16, kSadHeights, [&](int stride, int h, int misalign, const Fill *f) {
      // The second block gets an offset of its own: 0, 1, 7 and 15 for a go with 0, 3, 5 and 13
      // for b, so apart from the first pair the two blocks are misaligned differently.
      Block a(stride, h, 16, misalign), b(stride, h, 16, (misalign * 3) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      // INT_MAX cannot be reached by a sum of at most 16 * 16 * 255 = 65280, so this is the
      // complete sum. The same bound keeps full + 1 below from overflowing.
      const int full = sad_00(a.ptr(), b.ptr(), stride, h, INT_MAX);
      const std::string what = describe("sad_00", stride, h, misalign, f);
      // Below the limit every variant gives the full sum; at or above it one
      // that stops early gives a sum no smaller than the limit, which its
      // callers reject as the full one.
      // Limits just above and at the sum of the first rows, where a kernel
      // that looks at the limit every few rows may stop.
      const int first_rows = sad_00(a.ptr(), b.ptr(), stride, h < 4 ? h : 4, INT_MAX);
      // Blocks that match exactly make full 0 and the list holds -1 and repeated zeros. The
      // conditions below still apply: a limit of -1 is not above full, and a result of 0 lies
      // between the two.
      for (int limit :
           {INT_MAX, full + 1, full, full - 1, full / 2, first_rows + 1, first_rows, 1, 0}) {
        const int got = v.fn(a.ptr(), b.ptr(), stride, h, limit);
        const std::string at = what + " limit " + std::to_string(limit);
        // With full 1000 and limit 500, a variant that stops early may return 640 but not 480,
        // which a caller would take for a match under the limit. With limit 1001 it must return
        // 1000, as must the other variants at any limit.
        if (!c.stops_early || full < limit)
          check.equal(full, got, at);
        else
          check.expect(got >= limit && got <= full, at + " stops at " + std::to_string(got));
        // The portable kernel may stop early too, so it is held to the same range here. The
        // reference above does not depend on this, as it was taken with INT_MAX.
        const int early = sad_00(a.ptr(), b.ptr(), stride, h, limit);
        check.expect(early == full || (early >= limit && early <= full),
                     what + " portable limit " + std::to_string(limit));
      }
    });
    Block a(32, 16, 16, 0), b(32, 16, 16, 3);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    // Both sides get INT_MAX, so no limit cuts the work short and the times are for all 16 rows.
    check.bench([&] { return sad_00(a.ptr(), b.ptr(), 32, 16, INT_MAX); },
                [&] { return v.fn(a.ptr(), b.ptr(), 32, 16, INT_MAX); });
  }
}

// Each case carries the reference and the half-pel position of its kernel. The position only sizes
// the first block, so a read of a column or row that the kernel does not need falls outside the
// block.
CHECKASM_FAMILY(motion_sad_half_pel) {
  struct Case {
    const char *kernel;
    sad_fn reference;
    Variant<sad_fn> variant;
    int hx, hy;  // the half-pel position the kernel reads at
  };
  const Case cases[] = {
      {"sad_01", sad_01, {"sad_01_mmx", sad_01_mmx, Isa::sse2}, 1, 0},
      {"sad_01", sad_01, {"sad_01_mmxe", sad_01_mmxe, Isa::sse2}, 1, 0},
      {"sad_10", sad_10, {"sad_10_mmx", sad_10_mmx, Isa::sse2}, 0, 1},
      {"sad_10", sad_10, {"sad_10_mmxe", sad_10_mmxe, Isa::sse2}, 0, 1},
      {"sad_11", sad_11, {"sad_11_mmx", sad_11_mmx, Isa::sse2}, 1, 1},
      {"sad_11", sad_11, {"sad_11_mmxe", sad_11_mmxe, Isa::sse2}, 1, 1},
      {"sad_11", sad_11, {"sad_11_avx2", sad_11_avx2, Isa::avx2}, 1, 1},
      {"pairwise 2x2 average",
       sad_11_pairwise_model,
       {"sad_11_mmxe_fast", sad_11_mmxe_fast, Isa::sse2},
       1,
       1},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa)) continue;
    for_each_geometry(kStrides16, kHalfPelHeights, [&](int stride, int h, int misalign, const Fill *f) {
      // The size follows hx and hy of the case: sad_01 gets 17 columns and h rows, sad_10 16
      // columns and h + 1 rows. One 17x17 block for all would hide a sad_01 that reads an extra
      // row.
      Block a = half_pel_block(stride, h, c.hx, c.hy, misalign);
      Block b(stride, h, 16, (misalign + 5) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      check.equal(c.reference(a.ptr(), b.ptr(), stride, h),
                  c.variant.fn(a.ptr(), b.ptr(), stride, h),
                  describe(c.kernel, stride, h, misalign, f));
    });
    // No rows: nothing may be read (a one-byte buffer each).
    Block none_a(16, 1, 1, 0), none_b(16, 1, 1, 0);
    check.equal(0, c.variant.fn(none_a.ptr(), none_b.ptr(), 16, 0), std::string("h 0"));
    // The timing block has the extra column and row for every case, since here one size that suits
    // all three positions is enough.
    Block a = half_pel_block(48, 16, 1, 1, 1), b(48, 16, 16, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    check.bench([&] { return c.reference(a.ptr(), b.ptr(), 48, 16); },
                [&] { return c.variant.fn(a.ptr(), b.ptr(), 48, 16); });
  }
}

CHECKASM_FAMILY(motion_sad_sub) {
  struct Case {
    const char *kernel;
    sad_fn reference;
    Variant<sad_fn> variant;
    int width;
    // This points at the lists of namespace scope, which outlive the table of cases.
    const std::vector<int> *strides;
    std::vector<int> heights;
  };
  // 2x2 blocks have h/2 rows; 4x4 blocks qh rows (1, 2 or 4; 0 and 3 round).
  const Case cases[] = {
      {"sad_sub22",
       sad_sub22,
       {"sad_sub22_mmx", sad_sub22_mmx, Isa::sse2},
       8,
       &kStrides8,
       {8, 4, 3}},
      {"sad_sub22",
       sad_sub22,
       {"sad_sub22_mmxe", sad_sub22_mmxe, Isa::sse2},
       8,
       &kStrides8,
       {8, 4, 3}},
      {"sad_sub44",
       sad_sub44,
       {"sad_sub44_mmx", sad_sub44_mmx, Isa::sse2},
       4,
       &kStrides4,
       {4, 2, 1, 0, 3}},
      {"sad_sub44",
       sad_sub44,
       {"sad_sub44_mmxe", sad_sub44_mmxe, Isa::sse2},
       4,
       &kStrides4,
       {4, 2, 1, 0, 3}},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa)) continue;
    for_each_geometry(*c.strides, c.heights, [&](int stride, int h, int misalign, const Fill *f) {
      // The height argument of the 4x4 kernels is rounded, so the buffer must follow the rounded
      // count: 0 and 1 give one row, 2 gives two, 3 and 4 give four. Sized by h itself, a height
      // of 3 would leave the fourth row outside the block.
      const int rows = c.width == 4 ? (h <= 1 ? 1 : h == 2 ? 2 : 4) : h;
      Block a(stride, rows, c.width, misalign), b(stride, rows, c.width, (misalign + 9) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      check.equal(c.reference(a.ptr(), b.ptr(), stride, h),
                  c.variant.fn(a.ptr(), b.ptr(), stride, h),
                  describe(c.kernel, stride, h, misalign, f));
    });
    // The first height in each list is the full block, 8 rows for 2x2 and 4 for 4x4, so the order
    // of the lists matters for the timing.
    const int h = c.heights.front();
    Block a(*c.strides->begin() * 3, h, c.width, 0), b(*c.strides->begin() * 3, h, c.width, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    const int stride = *c.strides->begin() * 3;
    check.bench([&] { return c.reference(a.ptr(), b.ptr(), stride, h); },
                [&] { return c.variant.fn(a.ptr(), b.ptr(), stride, h); });
  }
}

// The bidirectional kernels take a forward block, a backward block and the target, and four flags
// for the half-pel components. All 16 flag combinations are compared per geometry; the 2x2 kernel
// has no flags and is handled in a second loop.
CHECKASM_FAMILY(motion_bidirectional) {
  struct Case {
    const char *kernel;
    bsad_fn reference;
    Variant<bsad_fn> variant;
  };
  const Case cases[] = {
      {"bsad", bsad, {"bsad_mmx", bsad_mmx, Isa::sse2}},
      {"bsad", bsad, {"bsad_mmxe", bsad_mmxe, Isa::sse2}},
      {"bsad", bsad, {"bsad_avx2", bsad_avx2, Isa::avx2}},
      {"bsumsq", bsumsq, {"bsumsq_mmx", bsumsq_mmx, Isa::sse2}},
      {"bsumsq", bsumsq, {"bsumsq_avx2", bsumsq_avx2, Isa::avx2}},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa)) continue;
    for_each_geometry(kStrides16, kHeights, [&](int stride, int h, int misalign, const Fill *f) {
      // These hold the samples for the largest read, 17 columns by h + 1 rows. They are filled
      // once per geometry, so the 16 combinations below work on the same picture content and
      // differ only in the flags.
      Block fwd_all = half_pel_block(stride, h, 1, 1, misalign);
      Block bwd_all = half_pel_block(stride, h, 1, 1, (misalign + 3) % 16);
      Block target(stride, h, 16, (misalign + 11) % 16);
      fwd_all.fill(f[0], check.rng());
      bwd_all.fill(f[1], check.rng());
      target.fill(f[2], check.rng());
      // Every combination of whole- and half-pel components of both vectors,
      // each block exactly as large as that combination reads.
      for (int flags = 0; flags < 16; ++flags) {
        // From the lowest bit up the flags are forward x, forward y, backward x, backward y. The
        // value 13, binary 1101, gives hxf 1, hyf 0, hxb 1 and hyb 1. The last needs no mask
        // because flags stays below 16.
        const int hxf = flags & 1, hyf = (flags >> 1) & 1, hxb = (flags >> 2) & 1, hyb = flags >> 3;
        Block fwd = half_pel_block(stride, h, hxf, hyf, misalign);
        Block bwd = half_pel_block(stride, h, hxb, hyb, (misalign + 3) % 16);
        fwd.copy_from(fwd_all);
        bwd.copy_from(bwd_all);
        check.equal(c.reference(fwd.ptr(), bwd.ptr(), target.ptr(), stride, hxf, hyf, hxb, hyb, h),
                    c.variant.fn(fwd.ptr(), bwd.ptr(), target.ptr(), stride, hxf, hyf, hxb, hyb, h),
                    describe(c.kernel, stride, h, misalign, f) + " half-pel flags " +
                        std::to_string(flags));
      }
    });
    Block fwd = half_pel_block(48, 16, 1, 1, 0), bwd = half_pel_block(48, 16, 1, 1, 0);
    Block target(48, 16, 16, 0);
    fwd.fill(Fill::random, check.rng());
    bwd.fill(Fill::random, check.rng());
    target.fill(Fill::random, check.rng());
    check.bench(
        [&] { return c.reference(fwd.ptr(), bwd.ptr(), target.ptr(), 48, 1, 1, 1, 0, 16); },
        [&] { return c.variant.fn(fwd.ptr(), bwd.ptr(), target.ptr(), 48, 1, 1, 1, 0, 16); });
  }

  // bsumsq_sub22 takes no half-pel flags and has its own function type, so it cannot join the
  // table above.
  const Variant<bsumsq_sub22_fn> sub22_variants[] = {
      {"bsumsq_sub22_mmx", bsumsq_sub22_mmx, Isa::sse2}};
  for (const auto &v : sub22_variants) {
    if (!check.variant("bsumsq_sub22", v.name, v.isa)) continue;
    for_each_geometry(kStrides8, {8, 4, 3}, [&](int stride, int h, int misalign, const Fill *f) {
      Block fwd(stride, h, 8, misalign), bwd(stride, h, 8, (misalign + 1) % 16);
      Block target(stride, h, 8, (misalign + 2) % 16);
      fwd.fill(f[0], check.rng());
      bwd.fill(f[1], check.rng());
      target.fill(f[2], check.rng());
      check.equal(bsumsq_sub22(fwd.ptr(), bwd.ptr(), target.ptr(), stride, h),
                  v.fn(fwd.ptr(), bwd.ptr(), target.ptr(), stride, h),
                  describe("bsumsq_sub22", stride, h, misalign, f));
    });
    Block fwd(24, 8, 8, 0), bwd(24, 8, 8, 0), target(24, 8, 8, 0);
    fwd.fill(Fill::random, check.rng());
    bwd.fill(Fill::random, check.rng());
    target.fill(Fill::random, check.rng());
    check.bench([&] { return bsumsq_sub22(fwd.ptr(), bwd.ptr(), target.ptr(), 24, 8); },
                [&] { return v.fn(fwd.ptr(), bwd.ptr(), target.ptr(), 24, 8); });
  }
}

CHECKASM_FAMILY(motion_sumsq) {
  const Variant<sumsq_fn> variants[] = {{"sumsq_mmx", sumsq_mmx, Isa::sse2},
                                        {"sumsq_avx2", sumsq_avx2, Isa::avx2}};
  for (const auto &v : variants) {
    if (!check.variant("sumsq", v.name, v.isa)) continue;
    for_each_geometry(kStrides16, kHeights, [&](int stride, int h, int misalign, const Fill *f) {
      // Both blocks are allocated and filled anew for each of the four positions, so unlike in the
      // bidirectional check the positions do not share samples.
      for (int hx = 0; hx < 2; ++hx)
        for (int hy = 0; hy < 2; ++hy) {
          Block a = half_pel_block(stride, h, hx, hy, misalign);
          Block b(stride, h, 16, (misalign + 4) % 16);
          a.fill(f[0], check.rng());
          b.fill(f[1], check.rng());
          check.equal(sumsq(a.ptr(), b.ptr(), stride, hx, hy, h),
                      v.fn(a.ptr(), b.ptr(), stride, hx, hy, h),
                      describe("sumsq", stride, h, misalign, f) + " hx " + std::to_string(hx) +
                          " hy " + std::to_string(hy));
        }
    });
    Block a = half_pel_block(48, 16, 1, 0, 0), b(48, 16, 16, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    check.bench([&] { return sumsq(a.ptr(), b.ptr(), 48, 1, 0, 16); },
                [&] { return v.fn(a.ptr(), b.ptr(), 48, 1, 0, 16); });
  }

  // sumsq_sub22 takes two blocks, a stride and a row count just as the SAD kernels do, which is
  // why sad_fn serves as its type.
  const Variant<sad_fn> sub22_variants[] = {{"sumsq_sub22_mmx", sumsq_sub22_mmx, Isa::sse2}};
  for (const auto &v : sub22_variants) {
    if (!check.variant("sumsq_sub22", v.name, v.isa)) continue;
    for_each_geometry(kStrides8, {8, 4, 3}, [&](int stride, int h, int misalign, const Fill *f) {
      Block a(stride, h, 8, misalign), b(stride, h, 8, (misalign + 6) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      check.equal(sumsq_sub22(a.ptr(), b.ptr(), stride, h), v.fn(a.ptr(), b.ptr(), stride, h),
                  describe("sumsq_sub22", stride, h, misalign, f));
    });
    Block a(24, 8, 8, 0), b(24, 8, 8, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    check.bench([&] { return sumsq_sub22(a.ptr(), b.ptr(), 24, 8); },
                [&] { return v.fn(a.ptr(), b.ptr(), 24, 8); });
  }
}

// variance takes the size before the stride, the reverse of the stride and height order of the SAD
// kernels, and returns its two results through pointers.
CHECKASM_FAMILY(motion_variance) {
  const Variant<variance_fn> variants[] = {{"variance_mmx", variance_mmx, Isa::sse2},
                                           {"variance_avx2", variance_avx2, Isa::avx2}};
  for (const auto &v : variants) {
    if (!check.variant("variance", v.name, v.isa)) continue;
    // 16 and 8 are the sizes in use; others take the portable path.
    for_each_geometry(kStrides16, {16, 8, 4, 1, 0},
                      [&](int stride, int size, int misalign, const Fill *f) {
                        // The block is size by size samples. Size 0 still gets one sample, so that
                        // there is a valid address to pass.
                        Block p(stride, std::max(size, 1), std::max(size, 1), misalign);
                        p.fill(f[0], check.rng());
                        // The start values differ between reference and variant. A variant that
                        // leaves an output unwritten is therefore noticed, even when the true
                        // value is 0 or when the reference does not write it either.
                        int ref_var = -1, ref_mean = -1, var = -2, mean = -2;
                        variance(p.ptr(), size, stride, &ref_var, &ref_mean);
                        v.fn(p.ptr(), size, stride, &var, &mean);
                        const std::string what = describe("variance", stride, size, misalign, f);
                        check.equal(ref_var, var, what + " variance");
                        check.equal(ref_mean, mean, what + " mean");
                      });
    Block p(48, 16, 16, 0);
    p.fill(Fill::random, check.rng());
    check.bench(
        [&] {
          // The sum of both outputs gives the timed call a value to return, like the kernels that
          // return their result directly.
          int var, mean;
          variance(p.ptr(), 16, 48, &var, &mean);
          return var + mean;
        },
        [&] {
          int var, mean;
          v.fn(p.ptr(), 16, 48, &var, &mean);
          return var + mean;
        });
  }
}

#endif
