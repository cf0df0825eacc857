// Checks of the processor-specific motion kernels against the portable ones.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "checkasm.h"
#include "motionsearch.h"
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD

using checkasm::Block;
using checkasm::Buffer;
using checkasm::Fill;
using checkasm::Isa;

// Compares processor-specific motion kernels with portable references on generated blocks, and
// times each pair. The leaf kernels (SADs, squared sums, variance) run over strides, heights,
// misalignments and fills through for_each_geometry. The search stages run on generated pictures:
// SearchPicture builds an image and its two reductions, SearchBlock cuts a displaced, noisy
// macroblock from it, and the resulting candidates are compared with this operator. Portable
// stages reach leaf kernels through global function pointers, so their reference runs sit inside a
// PortableKernels guard, whose scope decides when the previous pointers come back.
bool operator==(const mest &a, const mest &b) {
  return a.weight == b.weight && a.x == b.x && a.y == b.y;
}
// x and y are printed through int because an int8_t would come out as a character.
std::ostream &operator<<(std::ostream &out, const mest &m) {
  return out << "{" << m.weight << ", " << int(m.x) << ", " << int(m.y) << "}";
}

namespace {

// One kernel under test. The name and isa go to check.variant, and a family skips the kernel when
// that returns false, so fn is not called on that path.
template <typename Fn>
struct Variant {
  const char *name;
  Fn fn;
  Isa isa;
};

// Every pointer at its portable kernel while a reference is computed, so the
// portable stages do not call the variants under test.
class PortableKernels {
 public:
  // Saves four pointers but replaces three. pmblocks_sub44_mests keeps its value until
  // motion_sub44_stage points it at the scan under test, inside the guard's scope.
  PortableKernels()
      : sad_00_(psad_00), sad_sub22_(psad_sub22), sad_sub44_(psad_sub44),
        mblocks_(pmblocks_sub44_mests) {
    psad_00 = sad_00;
    psad_sub22 = sad_sub22;
    psad_sub44 = sad_sub44;
  }
  // Also restores the 4x4 scan pointer, which the constructor left alone. This undoes the
  // assignment made in motion_sub44_stage.
  ~PortableKernels() {
    psad_00 = sad_00_;
    psad_sub22 = sad_sub22_;
    psad_sub44 = sad_sub44_;
    pmblocks_sub44_mests = mblocks_;
  }

 private:
  // The pointer values found at construction. Guards have to end in the reverse order of their
  // creation, as nested scopes do, or the last one to end would leave the portable kernels
  // installed.
  sad_00_fn sad_00_;
  sad_fn sad_sub22_, sad_sub44_;
  mblocks_sub44_mests_fn mblocks_;
};

// Sample choices of the two (or three) blocks of one comparison.
const Fill kFillSets[][3] = {
    {Fill::random, Fill::random, Fill::random},
    {Fill::zeros, Fill::max, Fill::random},
    {Fill::max, Fill::zeros, Fill::max},
    {Fill::extremes, Fill::extremes, Fill::extremes},
    {Fill::max, Fill::max, Fill::zeros},
};

// Unaligned and aligned block addresses.
const int kMisalign[] = {0, 1, 7, 15};

// Names the first two fills and leaves out the third. The text still identifies the row of
// kFillSets, since its five leading pairs all differ.
std::string describe(const char *what, int stride, int h, int misalign, const Fill *fills) {
  return std::string(what) + " stride " + std::to_string(stride) + " h " + std::to_string(h) +
         " misalign " + std::to_string(misalign) + " fills " + checkasm::fill_name(fills[0]) +
         "/" + checkasm::fill_name(fills[1]);
}

// Runs body(stride, h, misalign, fills) over the geometry of one block width.
template <typename Body>
void for_each_geometry(const std::vector<int> &strides, const std::vector<int> &heights,
                       Body body) {
  // With kStrides16 and kHeights this makes 5 * 2 * 4 * 5 = 200 calls. The body gets a pointer to
  // a row of three fills, of which kernels with two blocks use the first two.
  for (int stride : strides)
    for (int h : heights)
      for (int misalign : kMisalign)
        for (const auto &fills : kFillSets)
          body(stride, h, misalign, fills);
}

// A 16-wide block read at half-pel offsets reads one more column and row.
Block half_pel_block(int stride, int h, int misalign) { return Block(stride, h + 1, 17, misalign); }

// The never-selected fast 2x2 average of the extended tier: pairwise twice.
int sad_11_pairwise_model(const uint8_t *blk1, const uint8_t *blk2, int stride, int h) {
  int sum = 0;
  for (int row = 0; row < h; ++row, blk1 += stride, blk2 += stride)
    for (int i = 0; i < 16; ++i) {
      // Rounds up at both averaging steps, which is not the same as rounding once. Samples 0 and 1
      // above 0 and 0 give top 1, bottom 0 and a result of 1, while (0 + 1 + 0 + 0 + 2) >> 2 would
      // be 0. The reads reach column 16 and row h.
      const int top = (blk1[i] + blk1[i + 1] + 1) >> 1;
      const int bottom = (blk1[i + stride] + blk1[i + stride + 1] + 1) >> 1;
      sum += std::abs(((top + bottom + 1) >> 1) - blk2[i]);
    }
  return sum;
}

// At stride 16 the 17th column of a half-pel block is also the first column of its next row. The
// lists for 8-wide and 4-wide blocks likewise begin at the block width, where rows follow each
// other without a gap.
const std::vector<int> kStrides16 = {16, 17, 32, 45, 720};
const std::vector<int> kStrides8 = {8, 13, 24, 360};
const std::vector<int> kStrides4 = {4, 7, 16, 180};
const std::vector<int> kHeights = {16, 8};

}  // namespace

// The portable sad_00 may stop early once its sum reaches the limit, while the variants return the
// whole sum. Both are therefore measured against the full SAD and not against each other under a
// limit.
CHECKASM_FAMILY(motion_sad_00) {
  const Variant<sad_00_fn> variants[] = {{"sad_00_mmx", sad_00_mmx, Isa::sse2},
                                         {"sad_00_mmxe", sad_00_mmxe, Isa::sse2}};
  for (const auto &v : variants) {
    if (!check.variant("sad_00", v.name, v.isa))
      continue;
    for_each_geometry(kStrides16, kHeights, [&](int stride, int h, int misalign, const Fill *f) {
      // The misalignment pairs are 0/0, 1/3, 7/5 and 15/13, so one pair is equal and three are
      // mixed.
      Block a(stride, h, 16, misalign), b(stride, h, 16, (misalign * 3) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      // This limit cannot be reached: the largest sum is 16 * 16 * 255 = 65280.
      const int full = sad_00(a.ptr(), b.ptr(), stride, h, INT_MAX);
      const std::string what = describe("sad_00", stride, h, misalign, f);
      // The variants ignore the limit: the full SAD whatever the limit.
      for (int limit : {INT_MAX, full, full / 2, 1, 0}) {
        check.equal(full, v.fn(a.ptr(), b.ptr(), stride, h, limit),
                    what + " limit " + std::to_string(limit));
        const int early = sad_00(a.ptr(), b.ptr(), stride, h, limit);
        // A sum that stopped early has reached the limit and cannot exceed the full SAD. With a
        // full SAD of 1000 and a limit of 500, results from 500 to 1000 pass.
        check.expect(early == full || (early >= limit && early <= full),
                     what + " portable limit " + std::to_string(limit));
      }
    });
    Block a(32, 16, 16, 0), b(32, 16, 16, 3);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    check.bench([&] { return sad_00(a.ptr(), b.ptr(), 32, 16, INT_MAX); },
                [&] { return v.fn(a.ptr(), b.ptr(), 32, 16, INT_MAX); });
  }
}

// The first block is read between samples and needs one more row and column than the second.
// sad_11_mmxe_fast is paired with the pairwise model instead of sad_11, because it rounds in two
// steps.
CHECKASM_FAMILY(motion_sad_half_pel) {
  struct Case {
    const char *kernel;
    sad_fn reference;
    Variant<sad_fn> variant;
  };
  const Case cases[] = {
      {"sad_01", sad_01, {"sad_01_mmx", sad_01_mmx, Isa::sse2}},
      {"sad_01", sad_01, {"sad_01_mmxe", sad_01_mmxe, Isa::sse2}},
      {"sad_10", sad_10, {"sad_10_mmx", sad_10_mmx, Isa::sse2}},
      {"sad_10", sad_10, {"sad_10_mmxe", sad_10_mmxe, Isa::sse2}},
      {"sad_11", sad_11, {"sad_11_mmx", sad_11_mmx, Isa::sse2}},
      {"sad_11", sad_11, {"sad_11_mmxe", sad_11_mmxe, Isa::sse2}},
      {"sad_11", sad_11, {"sad_11_avx2", sad_11_avx2, Isa::avx2}},
      {"pairwise 2x2 average", sad_11_pairwise_model,
       {"sad_11_mmxe_fast", sad_11_mmxe_fast, Isa::sse2}},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa))
      continue;
    for_each_geometry(kStrides16, kHeights, [&](int stride, int h, int misalign, const Fill *f) {
      Block a = half_pel_block(stride, h, misalign);
      // Misalignments 0, 1, 7 and 15 become 5, 6, 12 and 4 here, so the two blocks never share
      // one.
      Block b(stride, h, 16, (misalign + 5) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      check.equal(c.reference(a.ptr(), b.ptr(), stride, h),
                  c.variant.fn(a.ptr(), b.ptr(), stride, h),
                  describe(c.kernel, stride, h, misalign, f));
    });
    Block a = half_pel_block(48, 16, 1), b(48, 16, 16, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    check.bench([&] { return c.reference(a.ptr(), b.ptr(), 48, 16); },
                [&] { return c.variant.fn(a.ptr(), b.ptr(), 48, 16); });
  }
}

// The kernels for both reduced image sizes share this loop. Blocks of the 2x2 image are 8 wide and
// those of the 4x4 image 4 wide, so each case brings its own width, strides and heights.
CHECKASM_FAMILY(motion_sad_sub) {
  struct Case {
    const char *kernel;
    sad_fn reference;
    Variant<sad_fn> variant;
    int width;
    const std::vector<int> *strides;
    std::vector<int> heights;
  };
  // 2x2 blocks have h/2 rows; 4x4 blocks qh rows (1, 2 or 4; 0 and 3 round).
  const Case cases[] = {
      {"sad_sub22", sad_sub22, {"sad_sub22_mmx", sad_sub22_mmx, Isa::sse2}, 8, &kStrides8, {8, 4, 3}},
      {"sad_sub22", sad_sub22, {"sad_sub22_mmxe", sad_sub22_mmxe, Isa::sse2}, 8, &kStrides8, {8, 4, 3}},
      {"sad_sub44", sad_sub44, {"sad_sub44_mmx", sad_sub44_mmx, Isa::sse2}, 4, &kStrides4, {4, 2, 1, 0, 3}},
      {"sad_sub44", sad_sub44, {"sad_sub44_mmxe", sad_sub44_mmxe, Isa::sse2}, 4, &kStrides4, {4, 2, 1, 0, 3}},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa))
      continue;
    for_each_geometry(*c.strides, c.heights, [&](int stride, int h, int misalign, const Fill *f) {
      // The buffers must hold the rows a kernel really reads. For 4-wide blocks h 0 and 1 mean one
      // row, 2 means two, and 3 and 4 mean four; for 8-wide blocks h is the row count itself.
      const int rows = c.width == 4 ? (h <= 1 ? 1 : h == 2 ? 2 : 4) : h;
      Block a(stride, rows, c.width, misalign), b(stride, rows, c.width, (misalign + 9) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      // h is passed unrounded, so the treatment of 0 and 3 by the 4x4 kernels is compared too.
      check.equal(c.reference(a.ptr(), b.ptr(), stride, h), c.variant.fn(a.ptr(), b.ptr(), stride, h),
                  describe(c.kernel, stride, h, misalign, f));
    });
    const int h = c.heights.front();
    // Three times the first stride gives 24 for 8-wide and 12 for 4-wide blocks. The first height
    // of each list, 8 or 4, is its largest.
    Block a(*c.strides->begin() * 3, h, c.width, 0), b(*c.strides->begin() * 3, h, c.width, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    const int stride = *c.strides->begin() * 3;
    check.bench([&] { return c.reference(a.ptr(), b.ptr(), stride, h); },
                [&] { return c.variant.fn(a.ptr(), b.ptr(), stride, h); });
  }
}

// Forward and backward blocks can both be read at half-pel offsets, so both have the extra row and
// column. The target is read at whole positions and takes the third fill of the set.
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
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa))
      continue;
    for_each_geometry(kStrides16, kHeights, [&](int stride, int h, int misalign, const Fill *f) {
      Block fwd = half_pel_block(stride, h, misalign);
      Block bwd = half_pel_block(stride, h, (misalign + 3) % 16);
      Block target(stride, h, 16, (misalign + 11) % 16);
      fwd.fill(f[0], check.rng());
      bwd.fill(f[1], check.rng());
      target.fill(f[2], check.rng());
      // Every combination of whole- and half-pel components of both vectors.
      for (int flags = 0; flags < 16; ++flags) {
        // One bit per flag, in the order hxf, hyf, hxb, hyb. Flags 13, binary 1101, gives 1, 0, 1,
        // 1. The last shift needs no mask because flags stays below 16.
        const int hxf = flags & 1, hyf = (flags >> 1) & 1, hxb = (flags >> 2) & 1, hyb = flags >> 3;
        check.equal(c.reference(fwd.ptr(), bwd.ptr(), target.ptr(), stride, hxf, hyf, hxb, hyb, h),
                    c.variant.fn(fwd.ptr(), bwd.ptr(), target.ptr(), stride, hxf, hyf, hxb, hyb, h),
                    describe(c.kernel, stride, h, misalign, f) + " half-pel flags " +
                        std::to_string(flags));
      }
    });
    Block fwd = half_pel_block(48, 16, 0), bwd = half_pel_block(48, 16, 0), target(48, 16, 16, 0);
    fwd.fill(Fill::random, check.rng());
    bwd.fill(Fill::random, check.rng());
    target.fill(Fill::random, check.rng());
    // Timed with the forward vector at half-pel in both directions and the backward one
    // horizontally.
    check.bench([&] { return c.reference(fwd.ptr(), bwd.ptr(), target.ptr(), 48, 1, 1, 1, 0, 16); },
                [&] { return c.variant.fn(fwd.ptr(), bwd.ptr(), target.ptr(), 48, 1, 1, 1, 0, 16); });
  }

  // The 2x2 form takes no half-pel flags, so all three blocks are exactly 8 wide and h rows high.
  const Variant<bsumsq_sub22_fn> sub22_variants[] = {
      {"bsumsq_sub22_mmx", bsumsq_sub22_mmx, Isa::sse2}};
  for (const auto &v : sub22_variants) {
    if (!check.variant("bsumsq_sub22", v.name, v.isa))
      continue;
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
    if (!check.variant("sumsq", v.name, v.isa))
      continue;
    for_each_geometry(kStrides16, kHeights, [&](int stride, int h, int misalign, const Fill *f) {
      // One pair of blocks serves the four half-pel combinations, so the first has the extra row
      // and column even while hx and hy are 0. A read one sample too far in the whole-pel case
      // would therefore stay inside it.
      Block a = half_pel_block(stride, h, misalign), b(stride, h, 16, (misalign + 4) % 16);
      a.fill(f[0], check.rng());
      b.fill(f[1], check.rng());
      for (int hx = 0; hx < 2; ++hx)
        for (int hy = 0; hy < 2; ++hy)
          check.equal(sumsq(a.ptr(), b.ptr(), stride, hx, hy, h),
                      v.fn(a.ptr(), b.ptr(), stride, hx, hy, h),
                      describe("sumsq", stride, h, misalign, f) + " hx " + std::to_string(hx) +
                          " hy " + std::to_string(hy));
    });
    Block a = half_pel_block(48, 16, 0), b(48, 16, 16, 0);
    a.fill(Fill::random, check.rng());
    b.fill(Fill::random, check.rng());
    check.bench([&] { return sumsq(a.ptr(), b.ptr(), 48, 1, 0, 16); },
                [&] { return v.fn(a.ptr(), b.ptr(), 48, 1, 0, 16); });
  }

  // sumsq_sub22 has the same parameters and result as the SAD kernels, so the sad_fn type fits it.
  const Variant<sad_fn> sub22_variants[] = {{"sumsq_sub22_mmx", sumsq_sub22_mmx, Isa::sse2}};
  for (const auto &v : sub22_variants) {
    if (!check.variant("sumsq_sub22", v.name, v.isa))
      continue;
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

// Variance and mean come back through pointers and are compared separately. The height slot of
// for_each_geometry carries the block size here, so "h" in a message means the size of a square
// block.
CHECKASM_FAMILY(motion_variance) {
  const Variant<variance_fn> variants[] = {{"variance_mmx", variance_mmx, Isa::sse2},
                                           {"variance_avx2", variance_avx2, Isa::avx2}};
  for (const auto &v : variants) {
    if (!check.variant("variance", v.name, v.isa))
      continue;
    // 16 and 8 are the sizes in use; others take the portable path.
    for_each_geometry(kStrides16, {16, 8, 4, 1, 0}, [&](int stride, int size, int misalign,
                                                        const Fill *f) {
      // Size 0 still gets a block of one sample, so there is an address to pass, while the kernels
      // receive the 0.
      Block p(stride, std::max(size, 1), std::max(size, 1), misalign);
      p.fill(f[0], check.rng());
      // The reference and the variant start from different values. An output that both leave
      // unwritten therefore fails the comparison, which matters most for size 0.
      int ref_var = -1, ref_mean = -1, var = -2, mean = -2;
      variance(p.ptr(), size, stride, &ref_var, &ref_mean);
      v.fn(p.ptr(), size, stride, &var, &mean);
      const std::string what = describe("variance", stride, size, misalign, f);
      check.equal(ref_var, var, what + " variance");
      check.equal(ref_mean, mean, what + " mean");
    });
    Block p(48, 16, 16, 0);
    p.fill(Fill::random, check.rng());
    check.bench([&] { int var, mean; variance(p.ptr(), 16, 48, &var, &mean); return var + mean; },
                [&] { int var, mean; v.fn(p.ptr(), 16, 48, &var, &mean); return var + mean; });
  }
}

namespace {

// A picture of the search stages with its three images in separate buffers
// of exactly their size, so a stage reading past any of them is caught.
struct SearchPicture {
  // h is the height of the macroblocks searched in this picture, 16 or 8, while height is that of
  // the picture itself.
  int width, height, h;
  std::unique_ptr<Buffer> full, sub22, sub44;
  SearchPicture(int w, int ht, int block_h, Fill fill, checkasm::Random &rng)
      : width(w), height(ht), h(block_h) {
    // subsample_image wants the contiguous layout; the stages are then given
    // exact copies of each part.
    Buffer whole(static_cast<size_t>(w) * ht + (w / 2) * (ht / 2) + (w / 4) * (ht / 4));
    whole.fill(fill, rng);
    // Replaces the random samples with gradients; the other fills stay as they are. This has to
    // come before the reduction, or the two smaller images would not match the full one.
    if (fill == Fill::random)
      smooth(whole.data(), w, ht, rng);
    // The three images lie one behind the other at this point. For 96x64 they hold 6144, 1536 and
    // 384 samples and start at 0, 6144 and 7680.
    subsample_image(whole.data(), w, whole.data() + w * ht, whole.data() + w * ht + (w / 2) * (ht / 2));
    full = copy(whole.data(), static_cast<size_t>(w) * ht);
    sub22 = copy(whole.data() + w * ht, static_cast<size_t>(w / 2) * (ht / 2));
    sub44 = copy(whole.data() + w * ht + (w / 2) * (ht / 2), static_cast<size_t>(w / 4) * (ht / 4));
  }
  static std::unique_ptr<Buffer> copy(const uint8_t *p, size_t n) {
    auto b = std::make_unique<Buffer>(n);
    std::memcpy(b->data(), p, n);
    return b;
  }
  // Random gradients with noise, so that nearby positions match better than
  // far ones and the thresholds keep some candidates and drop others.
  static void smooth(uint8_t *p, int w, int ht, checkasm::Random &rng) {
    // The slopes are drawn once per picture. The cast below wraps at 256, so a gradient repeats as
    // a sawtooth: with fx 2 and no noise, x 50 in row 0 gives 300, which is stored as 44.
    const int fx = rng.range(1, 5), fy = rng.range(1, 5);
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x)
        p[y * w + x] = static_cast<uint8_t>((x * fx + y * fy) * 3 + rng.range(0, 12));
  }
};

// The macroblock being searched: its three images, each an exact buffer.
struct SearchBlock {
  // The block uses the stride of the picture, halved and quartered for the reductions, because the
  // kernels take a single stride for both of their inputs.
  Block full, sub22, sub44;
  SearchBlock(const SearchPicture &pic, int i0, int j0, int stride, checkasm::Random &rng)
      : full(stride, pic.h, 16, 0), sub22(stride / 2, pic.h / 2, 8, 0),
        sub44(stride / 4, pic.h / 4, 4, 0) {
    // The current picture's block: the reference displaced a little, plus noise.
    const int dx = rng.range(-3, 3), dy = rng.range(-3, 3);
    // Clamping keeps the displaced source inside the picture: at i0 0, a dx of -3 still copies
    // from column 0.
    const int sx = std::clamp(i0 + dx, 0, pic.width - 16), sy = std::clamp(j0 + dy, 0, pic.height - pic.h);
    // Laid out for 16 rows even when pic.h is 8, so the offsets of the two reduced images do not
    // depend on the block height.
    Buffer whole(static_cast<size_t>(stride) * 16 + (stride / 2) * 8 + (stride / 4) * 4);
    // subsample_image is given no block size, just the stride and the start of each image. The
    // zeros give defined values to the columns right of the block and, for field blocks, to the
    // rows below it.
    std::memset(whole.data(), 0, whole.size());
    for (int y = 0; y < pic.h; ++y)
      for (int x = 0; x < 16; ++x)
        whole.data()[y * stride + x] = static_cast<uint8_t>(
            std::clamp(pic.full->data()[(sy + y) * pic.width + sx + x] + rng.range(-2, 2), 0, 255));
    uint8_t *w22 = whole.data() + stride * 16, *w44 = w22 + (stride / 2) * 8;
    subsample_image(whole.data(), stride, w22, w44);
    // Copies the 16 columns of the block and not whole strides, because a Block need not extend to
    // a full stride in its last row.
    for (int y = 0; y < pic.h; ++y)
      std::memcpy(full.ptr() + y * stride, whole.data() + y * stride, 16);
    // A field block of 8 rows has 4 rows here and 2 in the 4x4 image.
    for (int y = 0; y < pic.h / 2; ++y)
      std::memcpy(sub22.ptr() + y * (stride / 2), w22 + y * (stride / 2), 8);
    for (int y = 0; y < pic.h / 4; ++y)
      std::memcpy(sub44.ptr() + y * (stride / 4), w44 + y * (stride / 4), 4);
  }
};

// An inclusive range of positions for the top left sample of the block, in whole pels of the
// picture. (i0, j0) is the block's own position, from which candidate offsets are counted.
struct Window {
  int i0, j0, ilow, jlow, ihigh, jhigh;
};

// The upper limits stop where a whole block still fits. In the 96x64 scene with radius 16,
// position (80, 48) gets columns 64 to 80 and rows 32 to 48, while (0, 0) gets 0 to 15 in both
// directions.
Window window_at(const SearchPicture &pic, int i0, int j0, int radius) {
  return Window{i0, j0, std::max(i0 - radius, 0), std::max(j0 - radius, 0),
                std::min(i0 + radius - 1, pic.width - 16), std::min(j0 + radius - 1, pic.height - pic.h)};
}

// Macroblock positions: corners and edges of the picture and one inside.
std::vector<std::pair<int, int>> block_positions(const SearchPicture &pic) {
  // Positions are rounded down to multiples of 16. A 96x64 frame scene gives right 80 and bottom
  // 48, and its inner block lies at (32, 16).
  const int right = (pic.width - 16) / 16 * 16, bottom = (pic.height - pic.h) / 16 * 16;
  return {{0, 0}, {right, bottom}, {right, 0}, {0, bottom}, {right / 2 / 16 * 16, bottom / 2 / 16 * 16}};
}

// The contract of the processor-specific 4x4 scan: kept at s <= threshold,
// penalty 4 * max(|x|, |y|).
int sub44_scan_model(const uint8_t *org, const uint8_t *blk, int ilow, int jlow, int ihigh,
                     int jhigh, int i0, int j0, int qlx, int qh, int *threshold, mest *result,
                     int count, int capacity) {
  // Candidates are stored in scan order, row by row, which the comparison by index relies on. The
  // limit applies to the bare SAD, and the distance penalty goes into the stored weight: a SAD of
  // 10 at offset (-8, 4) is stored as 10 + 4 * 8 = 42.
  int limit = *threshold;
  for (int y = jlow; y <= jhigh; y += 4)
    for (int x = ilow; x <= ihigh; x += 4) {
      // org is the 4x4 image, so the position is divided by 4 here, while the window and the
      // stored offsets stay in whole pels.
      const int s = sad_sub44(org + qlx * (y / 4) + x / 4, blk, qlx, qh) & 0xffff;
      if (s <= limit) {
        if (count < capacity)
          result[count++] = mest{static_cast<uint16_t>(s + 4 * std::max(std::abs(x - i0), std::abs(y - j0))),
                                 static_cast<int8_t>(x - i0), static_cast<int8_t>(y - j0)};
        // A SAD of 10 cuts a limit of 100 to 40, and a SAD of 0 leaves room for exact matches
        // alone. This also happens for a hit that finds the set full, so the final threshold does
        // not depend on the capacity.
        limit = std::min(4 * s, limit);
      }
    }
  *threshold = limit;
  return count;
}

// Entries are compared by index, so the same candidates in another order fail. Returning at the
// first difference keeps one early mismatch from filling the report with its successors.
void compare_sets(checkasm::Check &check, const mest_set &expected, const mest_set &actual,
                  const std::string &what) {
  if (!check.equal(expected.len, actual.len, what + " count"))
    return;
  for (int i = 0; i < expected.len; ++i)
    if (!check.equal(expected.mests[i], actual.mests[i], what + " entry " + std::to_string(i)))
      return;
}

// The radius must keep offsets within int8_t, the type of the stored x and y. The largest one
// here, 32, gives offsets from -32 to 31.
struct Scene {
  const char *name;
  int width, height, h, radius;
  Fill fill;
};
// Frame and field macroblocks, search radii 8 to 32, flat and textured
// pictures; the widths make the right edge fall inside and outside a window.
const Scene kScenes[] = {
    {"frame 96x64 r16", 96, 64, 16, 16, Fill::random},
    {"frame 80x48 r8", 80, 48, 16, 8, Fill::random},
    {"field 96x32 r16", 96, 32, 8, 16, Fill::random},
    {"frame 128x96 r32", 128, 96, 16, 32, Fill::random},
    {"flat 64x48 r16", 64, 48, 16, 16, Fill::zeros},
    {"white 64x48 r16", 64, 48, 16, 16, Fill::max},
    {"noise 64x64 r16", 64, 64, 16, 16, Fill::extremes},
};

std::string scene_text(const Scene &s, const Window &w) {
  return std::string(s.name) + " at (" + std::to_string(w.i0) + ", " + std::to_string(w.j0) + ")";
}

}  // namespace

// Checks each 4x4 scan twice: called directly, then through pmblocks_sub44_mests inside
// build_sub44_mests_mmx. The reference is sub44_scan_model in both cases, because the model
// follows the threshold and penalty rules of these variants.
CHECKASM_FAMILY(motion_sub44_stage) {
  const Variant<mblocks_sub44_mests_fn> scans[] = {
      {"mblocks_sub44_mests_mmx", mblocks_sub44_mests_mmx, Isa::sse2},
      {"mblocks_sub44_mests_mmxe", mblocks_sub44_mests_mmxe, Isa::sse2},
      {"mblocks_sub44_mests_avx2", mblocks_sub44_mests_avx2, Isa::avx2},
  };
  auto expected = std::make_unique<mest_set>();
  auto actual = std::make_unique<mest_set>();
  for (const auto &v : scans) {
    if (!check.variant("4x4 scan (<= threshold, penalty 4)", v.name, v.isa))
      continue;
    for (const Scene &scene : kScenes) {
      SearchPicture pic(scene.width, scene.height, scene.h, scene.fill, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, scene.radius);
        SearchBlock blk(pic, i0, j0, scene.width, check.rng());
        // Stride and row count in the 4x4 image: frame blocks have 4 rows there and field blocks
        // 2.
        const int qlx = scene.width / 4, qh = scene.h / 4;
        // The SAD at zero displacement. It sets the starting threshold of the scans and is also an
        // argument of the whole stage.
        const int null_sad = sad_00(pic.full->data() + i0 + scene.width * j0, blk.full.ptr(),
                                    scene.width, scene.h, INT_MAX);
        for (int reduction : {1, 2, 3, 0}) {
          const std::string what = scene_text(scene, w) + " reduction " + std::to_string(reduction);
          // The scan alone, with a small capacity as well.
          for (int capacity : {MEST_SET_CAPACITY, 3}) {
            // A null SAD of 1600 gives 600 for reduction 1 and 200 for reduction 3. The max avoids
            // a division by zero and makes reduction 0 start like 1. Model and variant need
            // separate copies, since both change theirs.
            int thr_ref = 6 * null_sad / (16 * std::max(reduction, 1)), thr = thr_ref;
            const int n_ref = sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow,
                                               w.ihigh, w.jhigh, i0, j0, qlx, qh, &thr_ref,
                                               expected->mests, 0, capacity);
            const int n = v.fn(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh,
                               w.jhigh, i0, j0, qlx, qh, &thr, actual->mests, 0, capacity);
            // A scan receives the bare array and returns the count, so len is filled in here
            // before the sets are compared.
            expected->len = n_ref;
            actual->len = n;
            compare_sets(check, *expected, *actual, what + " scan capacity " + std::to_string(capacity));
            // The threshold is both input and output, so the value each scan leaves behind has to
            // agree as well.
            check.equal(thr_ref, thr, what + " final threshold");
          }
          // The whole stage through the pointer.
          {
            // The guard must live until the stage has run. The scan pointer is redirected inside
            // this block, and the guard's destructor puts the previous scan back.
            PortableKernels portable;
            int thr = 6 * null_sad / (16 * std::max(reduction, 1));
            expected->len = sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow,
                                             w.ihigh, w.jhigh, i0, j0, qlx, qh, &thr,
                                             expected->mests, 0, MEST_SET_CAPACITY);
            int mean;
            // The expected set is filtered twice for reductions 2 and 3, and once for 0 and 1. The
            // mean itself is not compared.
            sub_mean_reduction(expected.get(), reduction >= 2 ? 2 : 1, &mean);
            pmblocks_sub44_mests = v.fn;
            // Reaches the variant through the pointer assigned just above, so the order of these
            // two statements matters.
            const int n = build_sub44_mests_mmx(actual.get(), w.ilow, w.jlow, w.ihigh, w.jhigh, i0,
                                                j0, null_sad, pic.sub44->data(), blk.sub44.ptr(),
                                                qlx, qh, reduction);
            // Checks the returned count apart from the len of the set, which compare_sets looks
            // at.
            check.equal(expected->len, n, what + " build_sub44_mests_mmx result");
            compare_sets(check, *expected, *actual, what + " build_sub44_mests_mmx");
          }
        }
      }
    }
    SearchPicture pic(128, 96, 16, Fill::random, check.rng());
    SearchBlock blk(pic, 48, 32, 128, check.rng());
    // The window covers columns 16 to 79 and rows 0 to 63, so a scan visits 16 * 16 = 256
    // positions.
    const Window w = window_at(pic, 48, 32, 32);
    check.bench(
        [&] {
          // Set again on each run, because the scan lowers it. 1 << 20 is far above the largest
          // 4x4 SAD, 16 * 255 = 4080, so the first position is always kept.
          int thr = 1 << 20;
          return sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh,
                                  w.jhigh, 48, 32, 32, 4, &thr, expected->mests, 0, MEST_SET_CAPACITY);
        },
        [&] {
          int thr = 1 << 20;
          return v.fn(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh, w.jhigh, 48, 32,
                      32, 4, &thr, actual->mests, 0, MEST_SET_CAPACITY);
        });
  }
}

namespace {

// A candidate set of a coarser stage: offsets on the grid of that stage
// (step 4 from the window's corner for 4x4 candidates, any offset for 2x2
// ones), including the window's last row and column.
void random_candidates(mest_set *set, const Window &w, int step, int count, checkasm::Random &rng) {
  // Counts the whole steps that fit into the window. Columns 16 to 79 at step 4 give nx 15, so the
  // last grid column is 16 + 60 = 76, or offset 28 from i0 48.
  const int nx = (w.ihigh - w.ilow) / step, ny = (w.jhigh - w.jlow) / step;
  set->len = 0;
  for (int k = 0; k < count; ++k) {
    int x = w.ilow + step * rng.range(0, nx) - w.i0;
    int y = w.jlow + step * rng.range(0, ny) - w.j0;
    // Each set that is not empty contains this corner, so the edge of the window is tested without
    // depending on chance. Later draws may repeat an offset.
    if (k == 0) {  // the far corner of the window
      x = w.ilow + step * nx - w.i0;
      y = w.jlow + step * ny - w.j0;
    }
    // The weights are random and have no relation to the picture, unlike those a real scan would
    // store.
    set->mests[set->len++] = mest{static_cast<uint16_t>(rng.range(0, 5000)), static_cast<int8_t>(x),
                                  static_cast<int8_t>(y)};
  }
}

}  // namespace

// Compares the stage that refines 4x4 candidates on the 2x2 image. Its input comes from
// random_candidates and not from a scan, so the set sizes, including an empty one, are under the
// control of the check.
CHECKASM_FAMILY(motion_sub22_stage) {
  const Variant<build_sub22_mests_fn> variants[] = {
      {"build_sub22_mests_mmxe", build_sub22_mests_mmxe, Isa::sse2}};
  auto coarse = std::make_unique<mest_set>();
  auto expected = std::make_unique<mest_set>();
  auto actual = std::make_unique<mest_set>();
  for (const auto &v : variants) {
    if (!check.variant("build_sub22_mests", v.name, v.isa))
      continue;
    for (const Scene &scene : kScenes) {
      SearchPicture pic(scene.width, scene.height, scene.h, scene.fill, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, scene.radius);
        SearchBlock blk(pic, i0, j0, scene.width, check.rng());
        const int null_sad = sad_00(pic.full->data() + i0 + scene.width * j0, blk.full.ptr(),
                                    scene.width, scene.h, INT_MAX);
        for (int count : {0, 1, 7, 40}) {
          // One coarse set serves three reductions and two SAD scales, and both functions read it.
          // They must leave it unchanged for the comparisons to stay valid.
          random_candidates(coarse.get(), w, 4, count, check.rng());
          for (int reduction : {1, 3, 0}) {
            // Scale 8 hands both functions a null SAD eight times the real one, with all other
            // arguments equal.
            for (int sad_scale : {1, 8}) {
              const std::string what = scene_text(scene, w) + " candidates " + std::to_string(count) +
                                       " reduction " + std::to_string(reduction);
              int n_ref;
              {
                // The guard ends with this block, so the variant below runs with the previous
                // pointers again. n_ref is declared outside to outlive it.
                PortableKernels portable;
                n_ref = build_sub22_mests(coarse.get(), expected.get(), i0, j0, w.ihigh, w.jhigh,
                                          null_sad * sad_scale, pic.sub22->data(), blk.sub22.ptr(),
                                          scene.width / 2, scene.h / 2, reduction);
              }
              const int n = v.fn(coarse.get(), actual.get(), i0, j0, w.ihigh, w.jhigh,
                                 null_sad * sad_scale, pic.sub22->data(), blk.sub22.ptr(),
                                 scene.width / 2, scene.h / 2, reduction);
              check.equal(n_ref, n, what + " result");
              compare_sets(check, *expected, *actual, what);
            }
          }
        }
      }
    }
    SearchPicture pic(128, 96, 16, Fill::random, check.rng());
    SearchBlock blk(pic, 48, 32, 128, check.rng());
    const Window w = window_at(pic, 48, 32, 32);
    random_candidates(coarse.get(), w, 4, 24, check.rng());
    check.bench(
        [&] {
          // The guard is built on each run, so saving and restoring the pointers counts towards
          // the portable time.
          PortableKernels portable;
          return build_sub22_mests(coarse.get(), expected.get(), 48, 32, w.ihigh, w.jhigh, 1 << 20,
                                   pic.sub22->data(), blk.sub22.ptr(), 64, 8, 3);
        },
        [&] {
          // 64 and 8 are the stride and the rows of the 2x2 image, 128 / 2 and 16 / 2.
          return v.fn(coarse.get(), actual.get(), 48, 32, w.ihigh, w.jhigh, 1 << 20,
                      pic.sub22->data(), blk.sub22.ptr(), 64, 8, 3);
        });
  }
}

// The stage reduces a candidate set to a single best match. The comparison covers the offset as
// well as the weight, so a tie that a variant settles for another position fails.
CHECKASM_FAMILY(motion_one_pel_stage) {
  const Variant<find_best_one_pel_fn> variants[] = {
      {"find_best_one_pel_mmxe", find_best_one_pel_mmxe, Isa::sse2},
      {"find_best_one_pel_avx2", find_best_one_pel_avx2, Isa::avx2}};
  auto fine = std::make_unique<mest_set>();
  for (const auto &v : variants) {
    if (!check.variant("find_best_one_pel", v.name, v.isa))
      continue;
    for (const Scene &scene : kScenes) {
      SearchPicture pic(scene.width, scene.height, scene.h, scene.fill, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, scene.radius);
        SearchBlock blk(pic, i0, j0, scene.width, check.rng());
        for (int count : {0, 1, 5, 30}) {
          // 2x2 candidates on the 2-pel grid, their last neighbours outside
          // the window at its last row and column.
          random_candidates(fine.get(), w, 2, count, check.rng());
          const std::string what = scene_text(scene, w) + " candidates " + std::to_string(count);
          // Both results start from the same value, so with no candidates a result that neither
          // function touches still compares equal.
          mest expected{1234, 0, 0}, actual{1234, 0, 0};
          {
            PortableKernels portable;
            find_best_one_pel(fine.get(), pic.full->data(), blk.full.ptr(), i0, j0, w.ihigh,
                              w.jhigh, scene.width, scene.h, &expected);
          }
          v.fn(fine.get(), pic.full->data(), blk.full.ptr(), i0, j0, w.ihigh, w.jhigh, scene.width,
               scene.h, &actual);
          check.equal(expected, actual, what);
        }
      }
    }
    SearchPicture pic(128, 96, 16, Fill::random, check.rng());
    SearchBlock blk(pic, 48, 32, 128, check.rng());
    const Window w = window_at(pic, 48, 32, 32);
    // The candidates are drawn once before timing, so both sides search the same twelve positions.
    random_candidates(fine.get(), w, 2, 12, check.rng());
    check.bench(
        [&] {
          PortableKernels portable;
          mest best{0, 0, 0};
          find_best_one_pel(fine.get(), pic.full->data(), blk.full.ptr(), 48, 32, w.ihigh, w.jhigh,
                            128, 16, &best);
          return best.weight;
        },
        [&] {
          // Starts afresh on each run, so no result carries over from the run before.
          mest best{0, 0, 0};
          v.fn(fine.get(), pic.full->data(), blk.full.ptr(), 48, 32, w.ihigh, w.jhigh, 128, 16,
               &best);
          return best.weight;
        });
  }
}

#endif
