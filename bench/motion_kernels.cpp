// Throughput of the motion kernels: portable against the SSE2 and AVX2
// variants, on macroblocks at spread-out positions of a 720x576 picture.
//
//   motion_kernels [milliseconds per measurement, default 200]
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "cpu_accel.h"
#include "motionsearch.h"
#include "simd/motion_simd.h"

#if !QUARN_MOTION_SIMD
// Exits with status 0, so running the program in a build without vector kernels counts as having
// nothing to compare and not as a failure.
int main() {
  std::printf("This build has no vector motion kernels to compare.\n");
  return 0;
}
#else

namespace {

// Each measured batch visits all 1024 blocks, which spreads the reads over the picture and makes a
// batch long against the cost of reading the clock.
constexpr int kWidth = 720, kHeight = 576, kBlocks = 1024;

// The three pointers aim into data, so resizing the vector after construction would leave them
// dangling. The buffer holds 414720 + 103680 + 25920 = 544320 bytes, and the strides of the three
// images are 720, 360 and 180.
struct Picture {
  std::vector<uint8_t> data;  // full image, then its 2x2 and 4x4 images
  uint8_t *full, *sub22, *sub44;
  Picture(uint32_t seed, int shift) {
    data.resize(kWidth * kHeight + kWidth * kHeight / 4 + kWidth * kHeight / 16);
    full = data.data();
    sub22 = full + kWidth * kHeight;
    sub44 = sub22 + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Unsigned wrap-around is part of this generator. Its top four bits add noise of 0 to 15
        // to a diagonal ramp, and the cast keeps the sum modulo 256. With shift 2 the ramp at x
        // equals the unshifted ramp at x + 2, so the two pictures differ by a displacement plus
        // independent noise.
        seed = seed * 1664525u + 1013904223u;
        full[y * kWidth + x] = static_cast<uint8_t>(((x + shift) * 3 + y * 2) + (seed >> 28));
      }
    // Has to follow the loop, since both smaller images are computed from the finished full one.
    subsample_image(full, kWidth, sub22, sub44);
  }
};

// Block positions away from the right and bottom edges (half-pel reads).
struct Position {
  int x, y;
};

// Thread CPU time: on a shared machine, time spent waiting for the processor
// is not counted against a kernel.
double cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Repeats the batch until the CPU-time budget is spent and keeps the fastest run, because
// interruptions and cold caches can only lengthen a run. The test comes after the body, so a
// budget of zero still gives one measurement. Adding each result to the volatile sink keeps the
// compiler from dropping the work.
double seconds_per_call(const std::function<long()> &run_batch, int batch, double budget_ms) {
  volatile long sink = 0;
  double best = 1e300;
  const double end = cpu_seconds() + budget_ms * 1e-3;
  do {
    const double start = cpu_seconds();
    sink = sink + run_batch();
    best = std::min(best, cpu_seconds() - start);
  } while (cpu_seconds() < end);
  return best / batch;
}

// A run over all the blocks with the kernel call inlined in the loop, so the
// figures are the kernel's and not those of an indirect call per block.
template <typename F>
std::function<long()> over_blocks(F call) {
  // The kernel's lambda is copied in, but the ones built in main hold references to main's locals,
  // so the returned function must not outlive them.
  return [call] {
    long sum = 0;
    for (int i = 0; i < kBlocks; ++i) sum += call(i);
    return sum;
  };
}

// One line of the table. An empty function marks a variant that does not exist, and measure()
// turns it into a zero.
struct Row {
  const char *kernel;
  double pels;                                 // samples compared per call, for the throughput
  std::function<long()> portable, sse2, avx2;  // one call on each of the blocks
};

}  // namespace

// Builds two pictures and the block positions, prepares candidate sets for the separate stages,
// then times each row's variants over the same blocks and prints them. The fixed seeds give the
// same pictures and positions on each run, so figures from different builds can be compared.
int main(int argc, char **argv) {
  // atof gives 0 for text that is not a number, which leaves one batch per measurement.
  const double budget_ms = argc > 1 ? std::atof(argv[1]) : 200.0;
  Picture ref(1, 0), cur(7, 2);
  std::vector<Position> at(kBlocks);
  uint32_t seed = 42;
  for (auto &p : at) {
    seed = seed * 1664525u + 1013904223u;
    // The remainder is 0 to 623, rounded down to a multiple of 16, so x runs from 32 to 640; y
    // likewise runs from 32 to 496. A displacement of 16 pels plus a half-pel neighbour therefore
    // stays inside the picture, and the multiples of 16 divide exactly by 2 and 4 for the smaller
    // images.
    p.x = 32 + static_cast<int>((seed >> 8) % (kWidth - 96)) / 16 * 16;
    seed = seed * 1664525u + 1013904223u;
    p.y = 32 + static_cast<int>((seed >> 8) % (kHeight - 96)) / 16 * 16;
  }
  auto R = [&](int i) { return ref.full + at[i].x + kWidth * at[i].y; };
  auto C = [&](int i) { return cur.full + at[i].x + kWidth * at[i].y; };
  // Coordinates and stride are both halved: a block at x 48, y 32 starts at 24 + 360 * 16 = 5784
  // in the 2x2 image.
  auto R22 = [&](int i) { return ref.sub22 + at[i].x / 2 + kWidth / 2 * (at[i].y / 2); };
  auto C22 = [&](int i) { return cur.sub22 + at[i].x / 2 + kWidth / 2 * (at[i].y / 2); };
  auto R44 = [&](int i) { return ref.sub44 + at[i].x / 4 + kWidth / 4 * (at[i].y / 4); };
  auto C44 = [&](int i) { return cur.sub44 + at[i].x / 4 + kWidth / 4 * (at[i].y / 4); };
  const int W = kWidth;

  const bool avx2 = motion_cpu_has_avx2();
  // The whole hierarchical search of one macroblock, radius 16, for the stages.
  auto sets = std::make_unique<mest_set[]>(2);
  // Runs coarse to fine: b44 fills sets[0], b22 refines that into sets[1], and one picks the best
  // match from it. The two sets are scratch space overwritten for each block, so the calls must
  // keep this order and cannot run in parallel.
  auto search = [&](int i, build_sub44_mests_fn b44, mblocks_sub44_mests_fn scan,
                    build_sub22_mests_fn b22, find_best_one_pel_fn one) {
    const int i0 = at[i].x, j0 = at[i].y;
    // This pointer is global, so it is set on each call; otherwise a row would inherit the scan of
    // the variant measured before it.
    pmblocks_sub44_mests = scan;
    // Both pointers are at the same position, so this is the difference at zero displacement,
    // which the first two stages take as an argument.
    const int null_sad = sad_00(R(i), C(i), W, 16, INT_MAX);
    b44(&sets[0], i0 - 16, j0 - 16, i0 + 15, j0 + 15, i0, j0, null_sad, ref.sub44, C44(i), W / 4, 4,
        2);
    b22(&sets[0], &sets[1], i0, j0, i0 + 15, j0 + 15, null_sad, ref.sub22, C22(i), W / 2, 8, 3);
    mest best{0, 0, 0};
    one(&sets[1], ref.full, C(i), i0, j0, i0 + 15, j0 + 15, W, 16, &best);
    return static_cast<long>(best.weight);
  };
  // Each stage alone, on the candidate sets the portable stages leave.
  auto sets44 = std::make_unique<mest_set[]>(kBlocks);
  auto sets22 = std::make_unique<mest_set[]>(kBlocks);
  std::vector<int> null_sads(kBlocks);
  // Filled once, before any timing, so that all variants of the later stages start from the same
  // candidates and their cost excludes the earlier stages.
  for (int i = 0; i < kBlocks; ++i) {
    const int i0 = at[i].x, j0 = at[i].y;
    null_sads[i] = sad_00(R(i), C(i), W, 16, INT_MAX);
    build_sub44_mests(&sets44[i], i0 - 16, j0 - 16, i0 + 15, j0 + 15, i0, j0, null_sads[i],
                      ref.sub44, C44(i), W / 4, 4, 2);
    build_sub22_mests(&sets44[i], &sets22[i], i0, j0, i0 + 15, j0 + 15, null_sads[i], ref.sub22,
                      C22(i), W / 2, 8, 3);
  }
  // Writes its candidates to the scratch set and not to sets44, which must keep the prepared input
  // of the 2x2 stage.
  auto stage44 = [&](int i, build_sub44_mests_fn b44, mblocks_sub44_mests_fn scan) {
    const int i0 = at[i].x, j0 = at[i].y;
    pmblocks_sub44_mests = scan;
    return static_cast<long>(b44(&sets[0], i0 - 16, j0 - 16, i0 + 15, j0 + 15, i0, j0, null_sads[i],
                                 ref.sub44, C44(i), W / 4, 4, 2));
  };
  auto stage22 = [&](int i, build_sub22_mests_fn b22) {
    return static_cast<long>(b22(&sets44[i], &sets[1], at[i].x, at[i].y, at[i].x + 15, at[i].y + 15,
                                 null_sads[i], ref.sub22, C22(i), W / 2, 8, 3));
  };
  auto stage1 = [&](int i, find_best_one_pel_fn one) {
    mest best{0, 0, 0};
    one(&sets22[i], ref.full, C(i), at[i].x, at[i].y, at[i].x + 15, at[i].y + 15, W, 16, &best);
    return static_cast<long>(best.weight);
  };
  // The sample counts are 256 for 16x16, 64 for 8x8 and 16 for 4x4 blocks. The stage and search
  // rows also use 256, the macroblock's own size, however many candidates they compare, so their
  // throughput is not comparable with that of a single kernel.
  const std::vector<Row> rows = {
      {"sad_00", 256, over_blocks([&](int i) { return sad_00(R(i), C(i), W, 16, INT_MAX); }),
       over_blocks([&](int i) { return sad_00_mmxe(R(i), C(i), W, 16, INT_MAX); }), nullptr},
      {"sad_01", 256, over_blocks([&](int i) { return sad_01(R(i), C(i), W, 16); }),
       over_blocks([&](int i) { return sad_01_mmxe(R(i), C(i), W, 16); }), nullptr},
      {"sad_10", 256, over_blocks([&](int i) { return sad_10(R(i), C(i), W, 16); }),
       over_blocks([&](int i) { return sad_10_mmxe(R(i), C(i), W, 16); }), nullptr},
      {"sad_11", 256, over_blocks([&](int i) { return sad_11(R(i), C(i), W, 16); }),
       over_blocks([&](int i) { return sad_11_mmxe(R(i), C(i), W, 16); }),
       over_blocks([&](int i) { return sad_11_avx2(R(i), C(i), W, 16); })},
      {"sad_sub22", 64, over_blocks([&](int i) { return sad_sub22(R22(i), C22(i), W / 2, 8); }),
       over_blocks([&](int i) { return sad_sub22_mmxe(R22(i), C22(i), W / 2, 8); }), nullptr},
      {"sad_sub44", 16, over_blocks([&](int i) { return sad_sub44(R44(i), C44(i), W / 4, 4); }),
       over_blocks([&](int i) { return sad_sub44_mmxe(R44(i), C44(i), W / 4, 4); }), nullptr},
      {"bsad (half, whole)", 256,
       over_blocks([&](int i) { return bsad(R(i), R(i) + W, C(i), W, 1, 1, 0, 1, 16); }),
       over_blocks([&](int i) { return bsad_mmxe(R(i), R(i) + W, C(i), W, 1, 1, 0, 1, 16); }),
       over_blocks([&](int i) { return bsad_avx2(R(i), R(i) + W, C(i), W, 1, 1, 0, 1, 16); })},
      {"sumsq (half x)", 256, over_blocks([&](int i) { return sumsq(R(i), C(i), W, 1, 0, 16); }),
       over_blocks([&](int i) { return sumsq_mmx(R(i), C(i), W, 1, 0, 16); }),
       over_blocks([&](int i) { return sumsq_avx2(R(i), C(i), W, 1, 0, 16); })},
      {"bsumsq", 256,
       over_blocks([&](int i) { return bsumsq(R(i), R(i) + 1, C(i), W, 1, 1, 1, 0, 16); }),
       over_blocks([&](int i) { return bsumsq_mmx(R(i), R(i) + 1, C(i), W, 1, 1, 1, 0, 16); }),
       over_blocks([&](int i) { return bsumsq_avx2(R(i), R(i) + 1, C(i), W, 1, 1, 1, 0, 16); })},
      {"sumsq_sub22", 64, over_blocks([&](int i) { return sumsq_sub22(R22(i), C22(i), W / 2, 8); }),
       over_blocks([&](int i) { return sumsq_sub22_mmx(R22(i), C22(i), W / 2, 8); }), nullptr},
      {"bsumsq_sub22", 64,
       over_blocks([&](int i) { return bsumsq_sub22(R22(i), R22(i) + 1, C22(i), W / 2, 8); }),
       over_blocks([&](int i) { return bsumsq_sub22_mmx(R22(i), R22(i) + 1, C22(i), W / 2, 8); }),
       nullptr},
      {"variance 16", 256, over_blocks([&](int i) {
         int v, m;
         variance(C(i), 16, W, &v, &m);
         // Both results enter the sum, so neither computation can be discarded as unused.
         return long(v + m);
       }),
       over_blocks([&](int i) {
         int v, m;
         variance_mmx(C(i), 16, W, &v, &m);
         return long(v + m);
       }),
       over_blocks([&](int i) {
         int v, m;
         variance_avx2(C(i), 16, W, &v, &m);
         return long(v + m);
       })},
      {"4x4 stage r16", 256,
       over_blocks([&](int i) { return stage44(i, build_sub44_mests, nullptr); }),
       over_blocks(
           [&](int i) { return stage44(i, build_sub44_mests_mmx, mblocks_sub44_mests_mmxe); }),
       over_blocks(
           [&](int i) { return stage44(i, build_sub44_mests_mmx, mblocks_sub44_mests_avx2); })},
      {"2x2 stage r16", 256, over_blocks([&](int i) { return stage22(i, build_sub22_mests); }),
       over_blocks([&](int i) { return stage22(i, build_sub22_mests_mmxe); }), nullptr},
      {"1-pel stage r16", 256, over_blocks([&](int i) { return stage1(i, find_best_one_pel); }),
       over_blocks([&](int i) { return stage1(i, find_best_one_pel_mmxe); }),
       over_blocks([&](int i) { return stage1(i, find_best_one_pel_avx2); })},
      {"search r16 (3 stages)", 256, over_blocks([&](int i) {
         return search(i, build_sub44_mests, nullptr, build_sub22_mests, find_best_one_pel);
       }),
       over_blocks([&](int i) {
         return search(i, build_sub44_mests_mmx, mblocks_sub44_mests_mmxe, build_sub22_mests_mmxe,
                       find_best_one_pel_mmxe);
       }),
       over_blocks([&](int i) {
         // Only the 4x4 scan and the one-pel stage change here; the other two functions are the
         // ones of the SSE2 column.
         return search(i, build_sub44_mests_mmx, mblocks_sub44_mests_avx2, build_sub22_mests_mmxe,
                       find_best_one_pel_avx2);
       })},
  };
  // The portable stages call the leaf kernels through their pointers.
  psad_00 = sad_00;
  psad_sub22 = sad_sub22;
  psad_sub44 = sad_sub44;

  std::printf("%-22s %12s %12s %12s %8s %8s\n", "kernel", "portable", "SSE2", "AVX2", "SSE2 x",
              "AVX2 x");
  std::printf("%-22s %12s %12s %12s\n", "", "Mpel/s", "Mpel/s", "Mpel/s");
  for (const Row &row : rows) {
    // Converts seconds per call to millions of samples per second: 256 samples in 10 ns are 25600
    // Mpel/s.
    auto measure = [&](const std::function<long()> &fn) {
      if (!fn) return 0.0;
      return row.pels / seconds_per_call(fn, kBlocks, budget_ms) / 1e6;
    };
    const double p = measure(row.portable), s = measure(row.sse2);
    // The processor check comes first because executing AVX2 instructions on a processor without
    // them would end the program.
    const double a = avx2 ? measure(row.avx2) : 0.0;
    std::printf("%-22s %12.0f %12.0f ", row.kernel, p, s);
    // Zero stands for both a missing variant and an unsupported processor, and prints as a dash.
    // The ratios divide throughputs, so above 1 means faster than portable.
    if (a > 0)
      std::printf("%12.0f %7.2fx %7.2fx\n", a, s / p, a / p);
    else
      std::printf("%12s %7.2fx %8s\n", "-", s / p, "-");
  }
  return 0;
}

#endif
