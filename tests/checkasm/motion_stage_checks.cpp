// Checks of the processor-specific search stages and of the kernel
// selection.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "checkasm.h"
#include "cpu_accel.h"
#include "motion_check_support.h"
#include "motionsearch.h"
#include "quarn_logging.h"
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD

using checkasm::Block;
using checkasm::Buffer;
using checkasm::Fill;
using checkasm::Isa;
using motion_checks::PortableKernels;
using motion_checks::Variant;

namespace {

// A picture of the search stages with its three images in separate buffers
// of exactly their size, so a stage reading past any of them is caught.
struct SearchPicture {
  // width and height are those of the whole picture in pels, whereas h is the number of rows of
  // the macroblock searched in it: 16, 8 or 4.
  int width, height, h;
  std::unique_ptr<Buffer> full, sub22, sub44;
  SearchPicture(int w, int ht, int block_h, Fill fill, checkasm::Random &rng)
      : width(w), height(ht), h(block_h) {
    // subsample_image wants the contiguous layout; the stages are then given
    // exact copies of each part.
    Buffer whole(static_cast<size_t>(w) * ht + (w / 2) * (ht / 2) + (w / 4) * (ht / 4));
    // The fill covers the space of all three images. For Fill::random the full image is then
    // replaced by gradients, because pure noise would give the search nothing to follow.
    whole.fill(fill, rng);
    if (fill == Fill::random) smooth(whole.data(), w, ht, rng);
    // The smaller images are derived from the full one, so this has to come after the last change
    // to it. It overwrites whatever the fill left in their space.
    subsample_image(whole.data(), w, whole.data() + w * ht,
                    whole.data() + w * ht + (w / 2) * (ht / 2));
    // For a 96x64 picture the parts are 6144, 1536 and 384 bytes, at offsets 0, 6144 and 7680.
    // Each goes into a buffer of just that size.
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
    // One pel to the right adds 3 * fx and one down adds 3 * fy, with noise of 0 to 12 on top.
    // With fx 2 and fy 1 the sample at (10, 5) is 75 plus noise. The cast keeps the low eight
    // bits, so a long gradient starts again from 0 and forms a sawtooth.
    const int fx = rng.range(1, 5), fy = rng.range(1, 5);
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x)
        p[y * w + x] = static_cast<uint8_t>((x * fx + y * fy) * 3 + rng.range(0, 12));
  }
};

// The macroblock being searched: its three images, each an exact buffer.
struct SearchBlock {
  // The rows of the three blocks are stride, stride / 2 and stride / 4 apart. Callers pass the
  // width of the picture as stride, because the kernels take a single stride for both the picture
  // and the block.
  Block full, sub22, sub44;
  SearchBlock(const SearchPicture &pic, int i0, int j0, int stride, checkasm::Random &rng,
              int reach = 3)
      : full(stride, pic.h, 16, 0),
        sub22(stride / 2, pic.h / 2, 8, 0),
        sub44(stride / 4, pic.h / 4, 4, 0) {
    // The current picture's block: the reference displaced a little (up to
    // reach pels), plus noise.
    const int dx = rng.range(-reach, reach), dy = rng.range(-reach, reach);
    // Clamping keeps the whole source block inside the picture. At i0 0 with dx -3 the source
    // column is 0, and at the right edge it is at most width - 16.
    const int sx = std::clamp(i0 + dx, 0, pic.width - 16),
              sy = std::clamp(j0 + dy, 0, pic.height - pic.h);
    // The layout has 16 rows even when pic.h is 8 or 4. The rows below the block and the samples
    // right of column 15 stay zero, so that the sub-sampling reads defined values.
    Buffer whole(static_cast<size_t>(stride) * 16 + (stride / 2) * 8 + (stride / 4) * 4);
    std::memset(whole.data(), 0, whole.size());
    // The noise is applied in int and clamped before the cast. Without the clamp a sample of 255
    // with noise 2 would wrap to 1 and add a large difference to a nearly matching position.
    for (int y = 0; y < pic.h; ++y)
      for (int x = 0; x < 16; ++x)
        whole.data()[y * stride + x] = static_cast<uint8_t>(
            std::clamp(pic.full->data()[(sy + y) * pic.width + sx + x] + rng.range(-2, 2), 0, 255));
    uint8_t *w22 = whole.data() + stride * 16, *w44 = w22 + (stride / 2) * 8;
    subsample_image(whole.data(), stride, w22, w44);
    // Only the samples of the block itself are copied, 16, 8 and 4 per row, since nothing past the
    // last sample of the last row belongs to the exact blocks. A macroblock of 4 rows leaves a
    // single row in the 4x4 image.
    for (int y = 0; y < pic.h; ++y)
      std::memcpy(full.ptr() + y * stride, whole.data() + y * stride, 16);
    for (int y = 0; y < pic.h / 2; ++y)
      std::memcpy(sub22.ptr() + y * (stride / 2), w22 + y * (stride / 2), 8);
    for (int y = 0; y < pic.h / 4; ++y)
      std::memcpy(sub44.ptr() + y * (stride / 4), w44 + y * (stride / 4), 4);
  }
};

// Both ends of the ranges are inclusive and in pels of the full picture, also for the stages that
// work on the smaller images.
struct Window {
  int i0, j0, ilow, jlow, ihigh, jhigh;
};

// The upper end is radius - 1, so an unclipped window spans 2 * radius positions. For a 96x64
// picture with radius 16 the block at (32, 16) gets columns 16 to 47, and the one at (80, 48) gets
// 64 to 80, cut off where the block would leave the picture.
Window window_at(const SearchPicture &pic, int i0, int j0, int radius) {
  return Window{i0,
                j0,
                std::max(i0 - radius, 0),
                std::max(j0 - radius, 0),
                std::min(i0 + radius - 1, pic.width - 16),
                std::min(j0 + radius - 1, pic.height - pic.h)};
}

// Macroblock positions: corners and edges of the picture and one inside.
std::vector<std::pair<int, int>> block_positions(const SearchPicture &pic) {
  // The divisions round down before the multiplication, which puts the last position on a multiple
  // of 16. A width of 96 gives 80; a width of 88 gives 64, and the window there still extends to
  // column 72.
  const int right = (pic.width - 16) / 16 * 16, bottom = (pic.height - pic.h) / 16 * 16;
  return {{0, 0},
          {right, bottom},
          {right, 0},
          {0, bottom},
          {right / 2 / 16 * 16, bottom / 2 / 16 * 16}};
}

// The contract of the processor-specific 4x4 scan: kept at s <= threshold,
// penalty 4 * max(|x|, |y|).
int sub44_scan_model(const uint8_t *org, const uint8_t *blk, int ilow, int jlow, int ihigh,
                     int jhigh, int i0, int j0, int qlx, int qh, int *threshold, mest *result,
                     int count, int capacity) {
  // The limit tightens as the scan proceeds, so the result depends on the order, row by row and
  // left to right. From a threshold of 100, a sum of 20 lowers the limit to 80 and a later 90 is
  // dropped, although the same 90 before it would have been kept.
  int limit = *threshold;
  for (int y = jlow; y <= jhigh; y += 4)
    for (int x = ilow; x <= ihigh; x += 4) {
      // Positions are in pels and step by 4, so dividing by 4 gives the sample of the 4x4 image.
      // The sum is over 16 samples at most, 4080 at the largest, so it passes the 16-bit mask
      // unchanged.
      const int s = sad_sub44(org + qlx * (y / 4) + x / 4, blk, qlx, qh) & 0xffff;
      if (s <= limit) {
        // When the set is full the entry is dropped, but the limit below is still lowered. A
        // variant that stops tightening at that point ends with a different threshold.
        if (count < capacity)
          result[count++] =
              mest{static_cast<uint16_t>(s + 4 * std::max(std::abs(x - i0), std::abs(y - j0))),
                   static_cast<int8_t>(x - i0), static_cast<int8_t>(y - j0)};
        // After an exact match s is 0 and so is the limit, and from then on only other exact
        // matches are kept.
        limit = std::min(4 * s, limit);
      }
    }
  *threshold = limit;
  // The count includes the entries that were there on entry, so it can be stored as the length of
  // the set directly.
  return count;
}

void compare_sets(checkasm::Check &check, const mest_set &expected, const mest_set &actual,
                  const std::string &what) {
  // Entries are compared only when the counts agree, since past the shorter length there may be
  // leftovers of an earlier run. The first differing entry ends the comparison, which keeps one
  // early slip from being reported for all entries after it.
  if (!check.equal(expected.len, actual.len, what + " count")) return;
  for (int i = 0; i < expected.len; ++i)
    if (!check.equal(expected.mests[i], actual.mests[i], what + " entry " + std::to_string(i)))
      return;
}

// h is the number of rows of the macroblock and radius the reach of the search, both in pels.
// window_at cuts the radius off at the picture's edges.
struct Scene {
  const char *name;
  int width, height, h, radius;
  Fill fill;
};
// Frame and field macroblocks (and 4-row blocks, the smallest the kernels
// take), search radii 8 to 64, flat and textured pictures; the widths make
// the right edge fall inside and outside a window, and windows of 2 to 32
// columns of 4x4 positions split into full and partial groups of sixteen
// (and of eight). Strides of 88 and 104 are not multiples of 16 at any
// scale.
const Scene kScenes[] = {
    {"frame 96x64 r16", 96, 64, 16, 16, Fill::random},
    {"frame 80x48 r8", 80, 48, 16, 8, Fill::random},
    {"field 96x32 r16", 96, 32, 8, 16, Fill::random},
    {"frame 128x96 r32", 128, 96, 16, 32, Fill::random},
    {"flat 64x48 r16", 64, 48, 16, 16, Fill::zeros},
    {"white 64x48 r16", 64, 48, 16, 16, Fill::max},
    {"noise 64x64 r16", 64, 64, 16, 16, Fill::extremes},
    {"frame 176x144 r48", 176, 144, 16, 48, Fill::random},
    {"field 208x80 r64", 208, 80, 8, 64, Fill::random},
    {"frame 88x72 r24", 88, 72, 16, 24, Fill::random},
    {"field 104x40 r40", 104, 40, 8, 40, Fill::random},
    {"rows4 96x32 r16", 96, 32, 4, 16, Fill::random},
    {"grey 176x96 r48", 176, 96, 16, 48, Fill::grey},
};

std::string scene_text(const Scene &s, const Window &w) {
  return std::string(s.name) + " at (" + std::to_string(w.i0) + ", " + std::to_string(w.j0) + ")";
}

}  // namespace

namespace {

// The timing input of the stages, alike for every variant: a macroblock of
// a smooth texture displaced by a few pels, searched over +-48 pels (a P
// picture three pictures from its reference), with the candidate sets the
// portable stages leave for it. Its survivors (203 positions kept by the
// 4x4 scan, 46 into the 2x2 stage, 13 into the whole-pel choice) are those
// of such a P picture of a panning clip, where the average over all
// pictures is some 130, 30 and 7.
struct StageBench {
  // The window runs from 112 to 207 across and from 80 to 175 down, untouched by the picture's
  // edges. In steps of 4 that is 24 by 24, or 576 positions for the 4x4 scan.
  static constexpr int kWidth = 352, kHeight = 288, kI0 = 160, kJ0 = 128, kRadius = 48;
  // Members are initialised in the order they are declared, and each draws on those before it: blk
  // needs rng and pic, null_sad needs pic and blk. Do not reorder them. The fixed seed gives every
  // StageBench the same input.
  checkasm::Random rng{12345};
  // The grey fill is only a placeholder. make_block replaces the content of all three images
  // before it cuts the block out of them.
  SearchPicture pic{kWidth, kHeight, 16, Fill::grey, rng};
  SearchBlock blk = make_block();
  Window w = window_at(pic, kI0, kJ0, kRadius);
  int null_sad = sad_00(pic.full->data() + kI0 + kWidth * kJ0, blk.full.ptr(), kWidth, 16, INT_MAX);
  std::unique_ptr<mest_set> coarse = std::make_unique<mest_set>();
  std::unique_ptr<mest_set> fine = std::make_unique<mest_set>();
  StageBench() {
    // The object stays alive to the end of the constructor, so both stages run within its scope.
    // The first fills coarse with reduction 2, and the second reads coarse and fills fine with
    // reduction 3.
    PortableKernels portable;
    build_sub44_mests(coarse.get(), w.ilow, w.jlow, w.ihigh, w.jhigh, kI0, kJ0, null_sad,
                      pic.sub44->data(), blk.sub44.ptr(), kWidth / 4, 4, 2);
    build_sub22_mests(coarse.get(), fine.get(), kI0, kJ0, w.ihigh, w.jhigh, null_sad,
                      pic.sub22->data(), blk.sub22.ptr(), kWidth / 2, 8, 3);
  }
  // The picture must get its texture before the block is taken from it. The offsets 7 and 2 with a
  // reach of 1 place the true displacement at 6 to 8 pels across and 1 to 3 down.
  SearchBlock make_block() {
    texture(pic);
    return SearchBlock(pic, kI0 + 7, kJ0 + 2, kWidth, rng, 1);
  }
  // Smooth value noise (cells of 12 pels) with fine noise, in all three images.
  void texture(SearchPicture &p) {
    // The interpolation reads the lattice point to the right and the one below, so there must be
    // one more than the cells in use. At x 351 the cell is 29 and point 30 is read, the last of
    // the 31 in a row.
    const int cells_x = kWidth / 12 + 2, cells_y = kHeight / 12 + 2;
    std::vector<int> lattice(static_cast<size_t>(cells_x) * cells_y);
    for (int &v : lattice) v = rng.range(30, 220);
    // The factor 21 / 16 is 1 + 1/4 + 1/16, the room for the full image and the two smaller ones:
    // 101376 + 25344 + 6336 = 133056 bytes.
    Buffer whole(static_cast<size_t>(kWidth) * kHeight * 21 / 16);
    uint8_t *full = whole.data();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int cx = x / 12, cy = y / 12, fx = x % 12, fy = y % 12;
        // Each pair of weights adds up to 12, so the two passes together scale by 144, which the
        // division below removes. Lattice values reach 220 and the noise 3, so the result is at
        // most 223 and fits a byte.
        const int top = lattice[cy * cells_x + cx] * (12 - fx) + lattice[cy * cells_x + cx + 1] * fx;
        const int bottom =
            lattice[(cy + 1) * cells_x + cx] * (12 - fx) + lattice[(cy + 1) * cells_x + cx + 1] * fx;
        full[y * kWidth + x] =
            static_cast<uint8_t>((top * (12 - fy) + bottom * fy) / 144 + rng.range(0, 3));
      }
    uint8_t *s22 = full + kWidth * kHeight, *s44 = s22 + kWidth * kHeight / 4;
    subsample_image(full, kWidth, s22, s44);
    // The images are copied over the old ones in place. The buffers keep their exact sizes, and
    // the copy lengths are taken from them.
    std::memcpy(p.full->data(), full, p.full->size());
    std::memcpy(p.sub22->data(), s22, p.sub22->size());
    std::memcpy(p.sub44->data(), s44, p.sub44->size());
  }
};

}  // namespace

CHECKASM_FAMILY(motion_sub44_stage) {
  // Each scan is compared with sub44_scan_model in several ways: alone with various capacities,
  // inside build_sub44_mests_mmx, with unusual thresholds, over an empty window, and over rows
  // much wider than usual.
  const Variant<mblocks_sub44_mests_fn> scans[] = {
      {"mblocks_sub44_mests_mmx", mblocks_sub44_mests_mmx, Isa::sse2},
      {"mblocks_sub44_mests_mmxe", mblocks_sub44_mests_mmxe, Isa::sse2},
      {"mblocks_sub44_mests_avx2", mblocks_sub44_mests_avx2, Isa::avx2},
  };
  // The two sets are reused for the whole family. The scans write the entries but not len, so len
  // must be set from the returned count before compare_sets is called.
  auto expected = std::make_unique<mest_set>();
  auto actual = std::make_unique<mest_set>();
  for (const auto &v : scans) {
    if (!check.variant("4x4 scan, <= and 4*max", v.name, v.isa)) continue;
    for (const Scene &scene : kScenes) {
      SearchPicture pic(scene.width, scene.height, scene.h, scene.fill, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, scene.radius);
        SearchBlock blk(pic, i0, j0, scene.width, check.rng());
        const int qlx = scene.width / 4, qh = scene.h / 4;
        // This is the difference at zero displacement. The thresholds of the stages are derived
        // from it, so a block that matches its own position well makes the scan strict.
        const int null_sad = sad_00(pic.full->data() + i0 + scene.width * j0, blk.full.ptr(),
                                    scene.width, scene.h, INT_MAX);
        for (int reduction : {1, 2, 3, 0}) {
          const std::string what = scene_text(scene, w) + " reduction " + std::to_string(reduction);
          // The scan alone, with small capacities as well (full before,
          // within and after a group of sixteen positions).
          for (int capacity : {MEST_SET_CAPACITY, 3, 17, 40}) {
            // With a null_sad of 1600 the reductions 1, 2 and 3 give thresholds of 600, 300 and
            // 200. Reduction 0 is treated as 1, which also avoids a division by zero. Model and
            // variant each lower their own copy.
            int thr_ref = 6 * null_sad / (16 * std::max(reduction, 1)), thr = thr_ref;
            const int n_ref =
                sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh,
                                 w.jhigh, i0, j0, qlx, qh, &thr_ref, expected->mests, 0, capacity);
            const int n = v.fn(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh, w.jhigh,
                               i0, j0, qlx, qh, &thr, actual->mests, 0, capacity);
            // Both lengths come from the return values. A variant that reports more entries than
            // it should is thus caught by the count, before any entry is looked at.
            expected->len = n_ref;
            actual->len = n;
            compare_sets(check, *expected, *actual,
                         what + " scan capacity " + std::to_string(capacity));
            // The final threshold is an output as well. It differs when a variant tightens too
            // late or ignores a position after the set is full, even if the entries agree.
            check.equal(thr_ref, thr, what + " final threshold");
          }
          // The whole stage through the pointer.
          {
            // Here the expected result is put together from the model scan and the portable mean
            // filter, because build_sub44_mests_mmx follows the scan's contract with <= and 4 *
            // max.
            PortableKernels portable;
            int thr = 6 * null_sad / (16 * std::max(reduction, 1));
            expected->len = sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow,
                                             w.ihigh, w.jhigh, i0, j0, qlx, qh, &thr,
                                             expected->mests, 0, MEST_SET_CAPACITY);
            int mean;
            // Reductions 2 and 3 both pass 2 to the filter, and 0 and 1 pass 1. Between 2 and 3
            // only the threshold changes.
            sub_mean_reduction(expected.get(), reduction >= 2 ? 2 : 1, &mean);
            // The scan under test has to be in the pointer before the stage is called, as the
            // stage reaches it through there. The assignment comes after portable is constructed.
            pmblocks_sub44_mests = v.fn;
            // The stage receives null_sad and works out the threshold for itself, so this compares
            // its formula as well as its scan and filter.
            const int n = build_sub44_mests_mmx(actual.get(), w.ilow, w.jlow, w.ihigh, w.jhigh, i0,
                                                j0, null_sad, pic.sub44->data(), blk.sub44.ptr(),
                                                qlx, qh, reduction);
            check.equal(expected->len, n, what + " build_sub44_mests_mmx result");
            compare_sets(check, *expected, *actual, what + " build_sub44_mests_mmx");
          }
        }
        // Thresholds the stages never make: none kept (negative), only exact
        // matches (0), and above what a 16-bit word holds; appending after
        // entries already there.
        for (int threshold : {-1, 0, 1, 100, 32767, 32768, 40000, INT_MAX}) {
          // A start of 5 checks that a scan appends after the existing entries and counts them in
          // its result.
          for (int start : {0, 5}) {
            const std::string what = scene_text(scene, w) + " threshold " +
                                     std::to_string(threshold) + " start " + std::to_string(start);
            // Both sets receive the same entries, with the weights 0 to 4. As compare_sets begins
            // at index 0, a scan that overwrites one of them is noticed.
            for (int i = 0; i < start; ++i)
              expected->mests[i] = actual->mests[i] = mest{static_cast<uint16_t>(i), 1, 2};
            int thr_ref = threshold, thr = threshold;
            expected->len = sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow,
                                             w.ihigh, w.jhigh, i0, j0, qlx, qh, &thr_ref,
                                             expected->mests, start, MEST_SET_CAPACITY);
            actual->len = v.fn(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh,
                               w.jhigh, i0, j0, qlx, qh, &thr, actual->mests, start,
                               MEST_SET_CAPACITY);
            compare_sets(check, *expected, *actual, what);
            check.equal(thr_ref, thr, what + " final threshold");
          }
        }
        // No positions at all: an empty window.
        {
          // With ilow four past ihigh the loops of the model would not run once. The variant must
          // likewise return 0 and leave the threshold at 500.
          int thr_ref = 500, thr = 500;
          const int n = v.fn(pic.sub44->data(), blk.sub44.ptr(), w.ihigh + 4, w.jlow, w.ihigh,
                             w.jhigh, i0, j0, qlx, qh, &thr, actual->mests, 0, MEST_SET_CAPACITY);
          check.equal(0, n, scene_text(scene, w) + " empty window count");
          check.equal(thr_ref, thr, scene_text(scene, w) + " empty window threshold");
        }
      }
    }
    // Windows as wide as a picture of 1216 pels: rows of 301 positions,
    // more than one band of the AVX2 scan holds at once.
    {
      // The radius of 1216 exceeds the picture, so window_at yields columns 0 to 1200 and rows 0
      // to 144 for each block position. The stride of the 4x4 image is 1216 / 4 = 304, with four
      // rows per block.
      SearchPicture pic(1216, 160, 16, Fill::random, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, 1216);
        SearchBlock blk(pic, i0, j0, 1216, check.rng());
        for (int threshold : {0, 300, 4000, INT_MAX}) {
          const std::string what = "1216x160 whole-picture window at (" + std::to_string(i0) +
                                   ", " + std::to_string(j0) + ") threshold " +
                                   std::to_string(threshold);
          // The thresholds run from exact matches only up to one that turns away no position at
          // the start, so sparse as well as dense rows pass through the bands.
          int thr_ref = threshold, thr = threshold;
          expected->len = sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow,
                                           w.ihigh, w.jhigh, i0, j0, 304, 4, &thr_ref,
                                           expected->mests, 0, MEST_SET_CAPACITY);
          actual->len = v.fn(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow, w.ihigh, w.jhigh,
                             i0, j0, 304, 4, &thr, actual->mests, 0, MEST_SET_CAPACITY);
          compare_sets(check, *expected, *actual, what);
          check.equal(thr_ref, thr, what + " final threshold");
        }
      }
    }
    StageBench in;
    // The formula is the one used above, with 16 * 2 as divisor.
    const int threshold = 6 * in.null_sad / 32;  // reduction 2
    check.bench(
        [&] {
          // The scan lowers the threshold in place, so each timed run needs a fresh copy. With a
          // shared one, later runs would start from the tightened value, keep fewer entries and
          // measure less work.
          int thr = threshold;
          return sub44_scan_model(in.pic.sub44->data(), in.blk.sub44.ptr(), in.w.ilow, in.w.jlow,
                                  in.w.ihigh, in.w.jhigh, in.kI0, in.kJ0, in.kWidth / 4, 4, &thr,
                                  expected->mests, 0, MEST_SET_CAPACITY);
        },
        [&] {
          int thr = threshold;
          return v.fn(in.pic.sub44->data(), in.blk.sub44.ptr(), in.w.ilow, in.w.jlow, in.w.ihigh,
                      in.w.jhigh, in.kI0, in.kJ0, in.kWidth / 4, 4, &thr, actual->mests, 0,
                      MEST_SET_CAPACITY);
        });
  }
}

// The 4x4 stages of their own (the scan and the mean filter in one) against
// the portable stage with the processor-specific scan's contract.
CHECKASM_FAMILY(motion_sub44_build) {
  // Both variants have the type of the whole stage, taking null_sad and the reduction rather than
  // a threshold, so the threshold formula, the scan and the filter are checked together.
  const Variant<build_sub44_mests_fn> variants[] = {
      {"build_sub44_mests_mmx", build_sub44_mests_mmx, Isa::sse2},
      {"build_sub44_mests_avx2", build_sub44_mests_avx2, Isa::avx2},
  };
  auto expected = std::make_unique<mest_set>();
  auto actual = std::make_unique<mest_set>();
  for (const auto &v : variants) {
    if (!check.variant("4x4 stage, <= and 4*max", v.name, v.isa)) continue;
    for (const Scene &scene : kScenes) {
      SearchPicture pic(scene.width, scene.height, scene.h, scene.fill, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, scene.radius);
        SearchBlock blk(pic, i0, j0, scene.width, check.rng());
        const int qlx = scene.width / 4, qh = scene.h / 4;
        const int null_sad = sad_00(pic.full->data() + i0 + scene.width * j0, blk.full.ptr(),
                                    scene.width, scene.h, INT_MAX);
        // A negative reduction is to behave like 1: the divisor stays 16 and the filter gets 1.
        for (int reduction : {1, 2, 3, 0, -2}) {
          // Larger multiples of the zero-displacement sum loosen the threshold, so more positions
          // survive and the mean filter gets longer sets to work on.
          for (int sad_scale : {1, 3, 8}) {
            const std::string what = scene_text(scene, w) + " reduction " +
                                     std::to_string(reduction) + " null SAD x" +
                                     std::to_string(sad_scale);
            PortableKernels portable;
            // The scale belongs inside the product, since the stage is given null_sad * sad_scale.
            // For a sum of 100 and a scale of 3, 1800 / 16 gives 112, while scaling the rounded
            // 600 / 16 would give 111.
            int thr = 6 * null_sad * sad_scale / (16 * std::max(reduction, 1));
            expected->len = sub44_scan_model(pic.sub44->data(), blk.sub44.ptr(), w.ilow, w.jlow,
                                             w.ihigh, w.jhigh, i0, j0, qlx, qh, &thr,
                                             expected->mests, 0, MEST_SET_CAPACITY);
            int mean;
            sub_mean_reduction(expected.get(), reduction >= 2 ? 2 : 1, &mean);
            // build_sub44_mests_mmx scans through the pointer: the basic scan.
            pmblocks_sub44_mests = mblocks_sub44_mests_mmx;
            const int n = v.fn(actual.get(), w.ilow, w.jlow, w.ihigh, w.jhigh, i0, j0,
                               null_sad * sad_scale, pic.sub44->data(), blk.sub44.ptr(), qlx, qh,
                               reduction);
            // The return value and the length stored in the set are separate outputs. This line
            // checks the first against the expected length, and compare_sets checks the second.
            check.equal(expected->len, n, what + " result");
            compare_sets(check, *expected, *actual, what);
          }
        }
      }
    }
    StageBench in;
    check.bench(
        [&] {
          // The reference side repeats the steps of the comparison above for reduction 2: the
          // divisor is 32 and the filter gets 2. The variant is given the same reduction as its
          // last argument.
          PortableKernels portable;
          int thr = 6 * in.null_sad / 32;
          expected->len = sub44_scan_model(in.pic.sub44->data(), in.blk.sub44.ptr(), in.w.ilow,
                                           in.w.jlow, in.w.ihigh, in.w.jhigh, in.kI0, in.kJ0,
                                           in.kWidth / 4, 4, &thr, expected->mests, 0,
                                           MEST_SET_CAPACITY);
          int mean;
          sub_mean_reduction(expected.get(), 2, &mean);
          return expected->len;
        },
        [&] {
          return v.fn(actual.get(), in.w.ilow, in.w.jlow, in.w.ihigh, in.w.jhigh, in.kI0, in.kJ0,
                      in.null_sad, in.pic.sub44->data(), in.blk.sub44.ptr(), in.kWidth / 4, 4, 2);
        });
  }
}

namespace {

// A candidate set of a coarser stage: offsets on the grid of that stage
// (step 4 from the window's corner for 4x4 candidates, any offset for 2x2
// ones), including the window's last row and column.
void random_candidates(mest_set *set, const Window &w, int step, int count, checkasm::Random &rng) {
  // These are the numbers of whole steps that fit between the corner and the far end. A window
  // from 16 to 47 with step 4 gives nx 7 and columns 16 to 44, so a draw cannot land past the end.
  const int nx = (w.ihigh - w.ilow) / step, ny = (w.jhigh - w.jlow) / step;
  set->len = 0;
  for (int k = 0; k < count; ++k) {
    // Window positions are absolute, while candidates are stored relative to the block, hence the
    // subtraction of i0 and j0. With a radius of at most 64 the offsets lie between -64 and 63 and
    // fit int8_t.
    int x = w.ilow + step * rng.range(0, nx) - w.i0;
    int y = w.jlow + step * rng.range(0, ny) - w.j0;
    // The corner comes first so that it is present even in a set of one candidate. Later draws are
    // independent, so the same position may appear more than once.
    if (k == 0) {  // the far corner of the window
      x = w.ilow + step * nx - w.i0;
      y = w.jlow + step * ny - w.j0;
    }
    set->mests[set->len++] = mest{static_cast<uint16_t>(rng.range(0, 5000)), static_cast<int8_t>(x),
                                  static_cast<int8_t>(y)};
  }
}

}  // namespace

CHECKASM_FAMILY(motion_sub22_stage) {
  // Each variant is compared with the portable build_sub22_mests on generated candidates, not on
  // the output of a 4x4 stage. This separates the two stages and lets the sets contain positions
  // that a real scan would have dropped.
  const Variant<build_sub22_mests_fn> variants[] = {
      {"build_sub22_mests_mmxe", build_sub22_mests_mmxe, Isa::sse2},
      {"build_sub22_mests_avx2", build_sub22_mests_avx2, Isa::avx2}};
  auto coarse = std::make_unique<mest_set>();
  auto expected = std::make_unique<mest_set>();
  auto actual = std::make_unique<mest_set>();
  for (const auto &v : variants) {
    if (!check.variant("build_sub22_mests", v.name, v.isa)) continue;
    for (const Scene &scene : kScenes) {
      SearchPicture pic(scene.width, scene.height, scene.h, scene.fill, check.rng());
      for (auto [i0, j0] : block_positions(pic)) {
        const Window w = window_at(pic, i0, j0, scene.radius);
        SearchBlock blk(pic, i0, j0, scene.width, check.rng());
        const int null_sad = sad_00(pic.full->data() + i0 + scene.width * j0, blk.full.ptr(),
                                    scene.width, scene.h, INT_MAX);
        // An empty set is included: the variant must then agree with the portable stage on the
        // result and on the length it stores.
        for (int count : {0, 1, 7, 40}) {
          random_candidates(coarse.get(), w, 4, count, check.rng());
          for (int reduction : {1, 3, 0}) {
            // The factor of 8 loosens the threshold derived from null_sad, so that more positions
            // are kept from the same candidates.
            for (int sad_scale : {1, 8}) {
              const std::string what = scene_text(scene, w) + " candidates " +
                                       std::to_string(count) + " reduction " +
                                       std::to_string(reduction);
              int n_ref;
              {
                // The inner braces end the lifetime of portable before the variant runs. The
                // result is declared outside them because it is compared afterwards.
                PortableKernels portable;
                n_ref = build_sub22_mests(coarse.get(), expected.get(), i0, j0, w.ihigh, w.jhigh,
                                          null_sad * sad_scale, pic.sub22->data(), blk.sub22.ptr(),
                                          scene.width / 2, scene.h / 2, reduction);
              }
              const int n =
                  v.fn(coarse.get(), actual.get(), i0, j0, w.ihigh, w.jhigh, null_sad * sad_scale,
                       pic.sub22->data(), blk.sub22.ptr(), scene.width / 2, scene.h / 2, reduction);
              check.equal(n_ref, n, what + " result");
              compare_sets(check, *expected, *actual, what);
            }
          }
        }
      }
    }
    // Every block height (the four neighbours at once for 1 to 16 rows,
    // one at a time beyond), strides that are not multiples of 8, and
    // candidates anywhere in a picture of random samples.
    for (int fh : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20}) {
      for (int flx : {8, 13, 44, 72}) {
        // The image has 24 rows more than the block. On this half-size scale that leaves vertical
        // positions 0 to 24 for the candidates.
        const int rows = fh + 24;
        Block image(flx, rows, flx, 0);
        Block block(flx, fh, 8, 3);
        image.fill(Fill::random, check.rng());
        // The block has nothing to do with the image, so there is no best position to find. Half
        // the time, on average, it holds extreme samples to get large differences.
        block.fill(check.rng().range(0, 1) ? Fill::random : Fill::extremes, check.rng());
        // Pels of the whole picture: the window may reach its last column and row.
        const int width = 2 * flx, height = 2 * rows;
        // The bounds are in pels, twice the scale of the image. At flx 44 ihigh is 72, which is
        // column 36 of the image, and the 8 samples from there end at its last column. At flx 8
        // only column 0 remains.
        const Window w{16, 16, 0, 0, width - 16, height - 2 * fh};
        for (int count : {1, 2, 9, 64}) {
          random_candidates(coarse.get(), w, 4, count, check.rng());
          for (int reduction : {1, 3}) {
            const std::string what = "fh " + std::to_string(fh) + " flx " + std::to_string(flx) +
                                     " candidates " + std::to_string(count) + " reduction " +
                                     std::to_string(reduction);
            // The sum is drawn at random, not measured, so strict and loose thresholds both occur.
            // Both sides get the same value.
            const int null_sad = check.rng().range(0, 12000);
            int n_ref;
            {
              PortableKernels portable;
              n_ref = build_sub22_mests(coarse.get(), expected.get(), w.i0, w.j0, w.ihigh, w.jhigh,
                                        null_sad, image.ptr(), block.ptr(), flx, fh, reduction);
            }
            const int n = v.fn(coarse.get(), actual.get(), w.i0, w.j0, w.ihigh, w.jhigh, null_sad,
                               image.ptr(), block.ptr(), flx, fh, reduction);
            check.equal(n_ref, n, what + " result");
            compare_sets(check, *expected, *actual, what);
          }
        }
      }
    }
    // Enough candidates, all kept, to fill the set: the entries beyond its
    // capacity are dropped in order.
    {
      SearchPicture pic(176, 144, 16, Fill::random, check.rng());
      const Window w = window_at(pic, 80, 64, 64);
      SearchBlock blk(pic, 80, 64, 176, check.rng());
      // Each of the 4500 candidates can contribute several positions, which is what carries the
      // set past its capacity.
      random_candidates(coarse.get(), w, 4, 4500, check.rng());
      int n_ref;
      {
        // A sum over 8x8 samples is at most 16320, far below the 1 << 22 passed as null_sad.
        // Together with reduction 0 this keeps the thresholds from thinning the set before it is
        // full.
        PortableKernels portable;
        n_ref = build_sub22_mests(coarse.get(), expected.get(), 80, 64, w.ihigh, w.jhigh, 1 << 22,
                                  pic.sub22->data(), blk.sub22.ptr(), 88, 8, 0);
      }
      const int n = v.fn(coarse.get(), actual.get(), 80, 64, w.ihigh, w.jhigh, 1 << 22,
                         pic.sub22->data(), blk.sub22.ptr(), 88, 8, 0);
      check.equal(n_ref, n, std::string("full set result"));
      compare_sets(check, *expected, *actual, "full set");
    }
    // The input is the coarse set that the portable 4x4 stage left for the timing scene, so the
    // variants are timed on realistic candidates.
    StageBench in;
    check.bench(
        [&] {
          PortableKernels portable;
          return build_sub22_mests(in.coarse.get(), expected.get(), in.kI0, in.kJ0, in.w.ihigh,
                                   in.w.jhigh, in.null_sad, in.pic.sub22->data(), in.blk.sub22.ptr(),
                                   in.kWidth / 2, 8, 3);
        },
        [&] {
          return v.fn(in.coarse.get(), actual.get(), in.kI0, in.kJ0, in.w.ihigh, in.w.jhigh,
                      in.null_sad, in.pic.sub22->data(), in.blk.sub22.ptr(), in.kWidth / 2, 8, 3);
        });
  }
}

// The sub-sampled images over odd and even strides, heights that leave a
// row without a partner, and the widths the 16-sample steps leave a tail
// of; the whole buffer after the image is compared, so a variant writing
// one sample too many is caught.
CHECKASM_FAMILY(motion_subsample) {
  const Variant<subsample_image_fn> variants[] = {
      {"subsample_image_sse2", subsample_image_sse2, Isa::sse2}};
  for (const auto &v : variants) {
    if (!check.variant("subsample_image", v.name, v.isa)) continue;
    for (int stride : {2, 3, 16, 31, 32, 33, 63, 64, 66, 97, 128, 720})
      for (int height : {1, 2, 3, 7, 16, 33})
        for (Fill fill : {Fill::random, Fill::max, Fill::extremes}) {
          const size_t image = static_cast<size_t>(stride) * height;
          // The two outputs need about image / 4 and image / 16 bytes, and the rest is a margin.
          // For 33x33 samples they end at 1089 + 256 + 64 = 1409 of 1833 bytes.
          const size_t total = image + image / 2 + image / 8 + 64;
          Buffer expected(total), actual(total);
          expected.fill(fill, check.rng());
          // Both buffers must start out alike, margin included. Otherwise bytes that neither
          // function writes would differ in the comparison of the whole buffer.
          std::memcpy(actual.data(), expected.data(), total);
          uint8_t *e = expected.data(), *a = actual.data();
          // Each dimension is halved and rounded down on its own. For 33x33 this gives 16 * 16 =
          // 256, whereas image / 4 would give 272 and put the third image in the wrong place.
          const size_t sub22 = static_cast<size_t>(stride / 2) * (height / 2);
          subsample_image(e, stride, e + image, e + image + sub22);
          v.fn(a, stride, a + image, a + image + sub22);
          // Comparing from the first byte also covers the source image, so a variant that changes
          // its input is caught too.
          check.equal(0, std::memcmp(e, a, total),
                      "stride " + std::to_string(stride) + " height " + std::to_string(height) +
                          " " + checkasm::fill_name(fill));
        }
    Buffer frame(720 * 576 * 2);
    frame.fill(Fill::random, check.rng());
    uint8_t *f = frame.data();
    // subsample_image is called for its effect only, so the lambdas return 0 to have a value like
    // the other timed calls.
    check.bench([&] { subsample_image(f, 720, f + 720 * 576, f + 720 * 576 + 360 * 288); return 0; },
                [&] { v.fn(f, 720, f + 720 * 576, f + 720 * 576 + 360 * 288); return 0; });
  }
}

CHECKASM_FAMILY(motion_one_pel_stage) {
  // Each variant picks one best position from a set of 2x2 candidates. It is compared with the
  // portable choice, including which of several equal positions wins.
  const Variant<find_best_one_pel_fn> variants[] = {
      {"find_best_one_pel_mmxe", find_best_one_pel_mmxe, Isa::sse2},
      {"find_best_one_pel_avx2", find_best_one_pel_avx2, Isa::avx2}};
  auto fine = std::make_unique<mest_set>();
  for (const auto &v : variants) {
    if (!check.variant("find_best_one_pel", v.name, v.isa)) continue;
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
          // Both results start from the same value. If the portable stage leaves it alone for an
          // empty set, the variant has to do so as well.
          mest expected{1234, 0, 0}, actual{1234, 0, 0};
          {
            PortableKernels portable;
            find_best_one_pel(fine.get(), pic.full->data(), blk.full.ptr(), i0, j0, w.ihigh,
                              w.jhigh, scene.width, scene.h, &expected);
          }
          v.fn(fine.get(), pic.full->data(), blk.full.ptr(), i0, j0, w.ihigh, w.jhigh, scene.width,
               scene.h, &actual);
          check.equal(expected, actual, what);
          // The same positions with equal weights, and repeated: the order
          // of the set alone decides between equal sums.
          for (int i = 0; i < fine->len; ++i) fine->mests[i].weight = 7;
          // The set grows while it is walked, so the loop may reach entries that it has just
          // added; the second condition caps it at twice count. From 5 candidates it copies the
          // entries 0, 3 and 6, the last being itself a copy, and ends with 8.
          for (int i = 0; i < fine->len && fine->len < 2 * count; i += 3)
            fine->mests[fine->len++] = fine->mests[i];
          mest expected_same{1234, 0, 0}, actual_same{1234, 0, 0};
          {
            PortableKernels portable;
            find_best_one_pel(fine.get(), pic.full->data(), blk.full.ptr(), i0, j0, w.ihigh,
                              w.jhigh, scene.width, scene.h, &expected_same);
          }
          v.fn(fine.get(), pic.full->data(), blk.full.ptr(), i0, j0, w.ihigh, w.jhigh, scene.width,
               scene.h, &actual_same);
          check.equal(expected_same, actual_same, what + " equal weights, repeated");
        }
      }
    }
    // Every block height (the four neighbours at once for 16 and 8 rows)
    // over random samples.
    for (int h : {1, 2, 3, 4, 6, 8, 12, 16}) {
      for (int lx : {16, 23, 64}) {
        // There are 20 rows more than the block has, so jhigh is 20 and the lowest block ends at
        // the last row of the image.
        const int rows = h + 20;
        Block image(lx, rows, lx, 0);
        Block block(lx, h, 16, 5);
        image.fill(Fill::random, check.rng());
        block.fill(Fill::random, check.rng());
        // The block position is the origin, so the offsets equal the image positions. At lx 16 the
        // only column is 0, and at lx 23 the columns are 0, 2, 4 and 6.
        const Window w{0, 0, 0, 0, lx - 16, rows - h};
        for (int count : {1, 6, 25}) {
          random_candidates(fine.get(), w, 2, count, check.rng());
          const std::string what = "h " + std::to_string(h) + " lx " + std::to_string(lx) +
                                   " candidates " + std::to_string(count);
          mest expected{1234, 0, 0}, actual{1234, 0, 0};
          {
            PortableKernels portable;
            find_best_one_pel(fine.get(), image.ptr(), block.ptr(), 0, 0, w.ihigh, w.jhigh, lx, h,
                              &expected);
          }
          v.fn(fine.get(), image.ptr(), block.ptr(), 0, 0, w.ihigh, w.jhigh, lx, h, &actual);
          check.equal(expected, actual, what);
        }
      }
    }
    StageBench in;
    check.bench(
        [&] {
          PortableKernels portable;
          // The result is updated in place, so each run starts from a new one. Returning the
          // weight gives the timed call a value that depends on the search.
          mest best{0, 0, 0};
          find_best_one_pel(in.fine.get(), in.pic.full->data(), in.blk.full.ptr(), in.kI0, in.kJ0,
                            in.w.ihigh, in.w.jhigh, in.kWidth, 16, &best);
          return best.weight;
        },
        [&] {
          mest best{0, 0, 0};
          v.fn(in.fine.get(), in.pic.full->data(), in.blk.full.ptr(), in.kI0, in.kJ0, in.w.ihigh,
               in.w.jhigh, in.kWidth, 16, &best);
          return best.weight;
        });
  }
}

namespace {

template <typename Fn>
const void *address(Fn fn) {
  // The kernels have many different signatures. As plain addresses they can share one list and be
  // compared with each other, but they must not be called through this type.
  return reinterpret_cast<const void *>(fn);
}

}  // namespace

// Whatever the selection installs on this processor, in either tier, is one
// of the variants checked above (or the portable kernel).
CHECKASM_FAMILY(motion_selection) {
  // A kernel that the selection starts to install must be added here, or this family fails.
  // sad_11_mmxe_fast is left out on purpose: it computes a different average, and its selection
  // should be reported.
  const std::vector<const void *> checked = {address(sad_00_mmx),
                                             address(sad_00_mmxe),
                                             address(sad_01_mmx),
                                             address(sad_01_mmxe),
                                             address(sad_10_mmx),
                                             address(sad_10_mmxe),
                                             address(sad_11_mmx),
                                             address(sad_11_mmxe),
                                             address(sad_11_avx2),
                                             address(sad_00_avx2),
                                             address(sad_sub22_mmx),
                                             address(sad_sub22_mmxe),
                                             address(sad_sub44_mmx),
                                             address(sad_sub44_mmxe),
                                             address(bsad_mmx),
                                             address(bsad_mmxe),
                                             address(bsad_avx2),
                                             address(bsumsq_mmx),
                                             address(bsumsq_avx2),
                                             address(bsumsq_sub22_mmx),
                                             address(sumsq_mmx),
                                             address(sumsq_avx2),
                                             address(sumsq_sub22_mmx),
                                             address(variance_mmx),
                                             address(variance_avx2),
                                             address(build_sub44_mests_mmx),
                                             address(mblocks_sub44_mests_mmx),
                                             address(mblocks_sub44_mests_mmxe),
                                             address(mblocks_sub44_mests_avx2),
                                             address(build_sub44_mests_avx2),
                                             address(build_sub22_mests_mmxe),
                                             address(build_sub22_mests_avx2),
                                             address(find_best_one_pel_mmxe),
                                             address(find_best_one_pel_avx2),
                                             address(subsample_image_sse2),
                                             address(halfpel_sads_3x3_sse2),
                                             address(halfpel_sads_3x3_avx2)};
  // The handler is replaced by one that does nothing, so messages logged during the repeated
  // selection are not shown. The old one is kept to be put back after the loop.
  const quarn_log_handler previous = quarn_log_set_handler([](int, const char *) {});
  for (int flags : {static_cast<int>(CPU_MMX), static_cast<int>(CPU_MMX | CPU_MMXEXT)}) {
    if (!check.variant("selection", flags & CPU_MMXEXT ? "extended tier" : "basic tier", Isa::sse2))
      continue;
    // Each tier begins with init_motion_search, so the extended tier is not selected on top of the
    // pointers that the basic tier left.
    init_motion_search();
    enable_mmxsse_motion(flags);
    // The table copies the values of the pointers at this moment, so it has to be built after
    // enable_mmxsse_motion.
    const std::pair<const char *, const void *> installed[] = {
        {"psad_00", address(psad_00)},
        {"psad_01", address(psad_01)},
        {"psad_10", address(psad_10)},
        {"psad_11", address(psad_11)},
        {"psad_sub22", address(psad_sub22)},
        {"psad_sub44", address(psad_sub44)},
        {"pbsad", address(pbsad)},
        {"psumsq", address(psumsq)},
        {"pbsumsq", address(pbsumsq)},
        {"psumsq_sub22", address(psumsq_sub22)},
        {"pbsumsq_sub22", address(pbsumsq_sub22)},
        {"pvariance", address(pvariance)},
        {"psubsample_image", address(psubsample_image)},
        {"pbuild_sub44_mests", address(pbuild_sub44_mests)},
        {"pbuild_sub22_mests", address(pbuild_sub22_mests)},
        {"pfind_best_one_pel", address(pfind_best_one_pel)},
        {"phalfpel_sads_3x3", address(phalfpel_sads_3x3)},
        {"pmblocks_sub44_mests", address(pmblocks_sub44_mests)}};
    // The null entry at the end is for pmblocks_sub44_mests, which has no portable function in
    // this list.
    const std::vector<const void *> portable = {address(sad_00),
                                                address(sad_01),
                                                address(sad_10),
                                                address(sad_11),
                                                address(sad_sub22),
                                                address(sad_sub44),
                                                address(bsad),
                                                address(sumsq),
                                                address(bsumsq),
                                                address(sumsq_sub22),
                                                address(bsumsq_sub22),
                                                address(variance),
                                                address(subsample_image),
                                                address(build_sub44_mests),
                                                address(build_sub22_mests),
                                                address(find_best_one_pel),
                                                address(halfpel_sads_3x3),
                                                nullptr};
    // Membership is decided by address over both lists together. The name only serves the message.
    for (const auto &[name, fn] : installed)
      check.expect(std::find(checked.begin(), checked.end(), fn) != checked.end() ||
                       std::find(portable.begin(), portable.end(), fn) != portable.end(),
                   std::string(name) + " holds a kernel the checker does not know");
  }
  // The pointers are global and stay set after this family, so they are initialised again instead
  // of being left as the last tier set them. The log handler is restored after that, so this call
  // is still silent.
  init_motion_search();
  quarn_log_set_handler(previous);
}
#endif
