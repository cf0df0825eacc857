// The portable motion kernels' edge cases and the selection of the
// processor-specific ones. Variant-by-variant equality is the checker's job
// (tests/checkasm).
#include "motionsearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpu_accel.h"
#include "quarn_logging.h"
#include "simd/motion_simd.h"

namespace {

// Reads len entries and no more, since the array may still hold candidates from an earlier, longer
// set.
std::vector<int> weights_of(const mest_set &set) {
  std::vector<int> w;
  for (int i = 0; i < set.len; ++i) w.push_back(set.mests[i].weight);
  return w;
}

TEST(SubMeanReductionTest, KeepsCandidatesNoWorseThanTheMean) {
  // Each pass takes the mean and drops the weights above it. For 10, 20, 30, 40 the mean is 25,
  // which keeps 10 and 20 with a mean of 15; a second pass keeps 10. The comparison includes
  // equality, so a set of equal weights never shrinks to nothing. Zero or negative times just
  // computes the mean, and an empty set reports 100000 instead of dividing by zero.
  struct Case {
    std::vector<int> weights;
    int times;
    std::vector<int> kept;
    int mean;
  } const cases[] = {
      {{10, 20, 30, 40}, 1, {10, 20}, 15},
      {{40, 10, 30, 20}, 1, {10, 20}, 15},  // order is kept
      {{10, 20, 30, 40}, 2, {10}, 10},
      {{10, 20, 30, 40}, 0, {10, 20, 30, 40}, 25},
      {{10, 20, 30, 40}, -3, {10, 20, 30, 40}, 25},
      {{5, 5, 5}, 2, {5, 5, 5}, 5},
      {{7}, 3, {7}, 7},
      {{}, 1, {}, 100000},
      {{65535, 65535, 0}, 1, {0}, 0},  // sums beyond 16 bits
  };
  auto set = std::make_unique<mest_set>();
  for (const auto &c : cases) {
    set->len = 0;
    for (int w : c.weights)
      set->mests[set->len++] = mest{static_cast<uint16_t>(w), static_cast<int8_t>(set->len), 0};
    // No row expects -1, so a mean that was not written shows up.
    int mean = -1;
    sub_mean_reduction(set.get(), c.times, &mean);
    EXPECT_EQ(weights_of(*set), c.kept) << "times " << c.times;
    EXPECT_EQ(mean, c.mean) << "times " << c.times;
  }
}

// 16 x 16 blocks whose rows differ by 3 in every sample: 48 per row.
class SadLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(a, 100, sizeof a);
    std::memset(b, 103, sizeof b);
  }
  uint8_t a[16 * 16], b[16 * 16];
};

TEST_F(SadLimitTest, StopsAfterTheRowThatReachesTheLimit) {
  // The limit is looked at after a row has been added, so even 0 and -5 give the 48 of the first
  // row. With 49 the first row falls short and the second brings 96. A result at or above the
  // limit may therefore be a partial sum, good for rejecting a position but not for ranking it.
  const int cases[][2] = {{0, 48},    {1, 48},    {48, 48},       {49, 96},
                          {100, 144}, {768, 768}, {INT_MAX, 768}, {-5, 48}};
  for (const auto &c : cases) EXPECT_EQ(sad_00(a, b, 16, 16, c[0]), c[1]) << "limit " << c[0];
  EXPECT_EQ(sad_00(a, b, 16, 8, 0), 48);
  EXPECT_EQ(sad_00(a, b, 16, 8, INT_MAX), 384);
}

#if QUARN_MOTION_SIMD
TEST_F(SadLimitTest, VectorVariantsIgnoreTheLimit) {
  for (sad_00_fn fn : {sad_00_mmx, sad_00_mmxe}) {
    // The full 16 rows give 16 * 48 = 768 even with limit 0. Results of different variants can be
    // compared exactly only while the limit is not reached.
    EXPECT_EQ(fn(a, b, 16, 16, 0), 768);
    EXPECT_EQ(fn(a, b, 16, 8, 100), 384);
  }
}

TEST_F(SadLimitTest, Avx2StopsAfterTheGroupOfFourRowsThatReachesTheLimit) {
  // The check must come before the calls, as AVX2 instructions fault on a processor without them.
  if (!motion_cpu_has_avx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  // Four rows of 48 between looks at the limit; fewer rows than four at
  // the end are summed whole.
  const int cases[][3] = {{16, 0, 192},   {16, 192, 192}, {16, 193, 384},    {16, 769, 768},
                          {16, INT_MAX, 768}, {8, 200, 384}, {7, 193, 336}, {3, 0, 144}};
  for (const auto &c : cases)
    EXPECT_EQ(sad_00_avx2(a, b, 16, c[0], c[1]), c[2]) << "h " << c[0] << " limit " << c[1];
}
#endif

TEST(FindBestOnePelTest, EmptySetLeavesTheZeroVectorAtTheLargestWeight) {
  auto set = std::make_unique<mest_set>();
  set->len = 0;
  uint8_t picture[32 * 32] = {}, block[16 * 16] = {};
  // The variants share one signature, so the same expectations run over each one this processor
  // can execute.
  std::vector<find_best_one_pel_fn> fns = {find_best_one_pel};
#if QUARN_MOTION_SIMD
  fns.push_back(find_best_one_pel_mmxe);
  if (motion_cpu_has_avx2()) fns.push_back(find_best_one_pel_avx2);
#endif
  for (auto fn : fns) {
    // The starting weight of 500 is lower than the expected one, so the test fails if a kernel
    // leaves best untouched on an empty set.
    mest best{500, 0, 0};
    fn(set.get(), picture, block, 8, 8, 16, 16, 32, 16, &best);
    EXPECT_EQ(best.weight, 65025);
    EXPECT_EQ(best.x, 0);
    EXPECT_EQ(best.y, 0);
  }
}

TEST(FindBestOnePelTest, PrefersTheEarlierOfEqualPositionsAndCapsTheWeight) {
  // A flat picture: every position of the two candidates (same penalty 16)
  // matches equally, so the first position tried wins.
  auto set = std::make_unique<mest_set>();
  set->len = 2;
  set->mests[0] = mest{0, 2, 0};
  set->mests[1] = mest{0, -2, 0};
  const int lx = 48;
  std::vector<uint8_t> picture(lx * lx, 255), block(lx * 16, 255);
  mest best{0, 0, 0};
  find_best_one_pel(set.get(), picture.data(), block.data(), 16, 16, 32, 32, lx, 16, &best);
  // The samples match exactly, so the weight is the penalty alone. A later position has to be
  // strictly better to replace the first; with "no worse" the second candidate would win here.
  EXPECT_EQ(best.weight, 16);
  EXPECT_EQ(best.x, 2);
  EXPECT_EQ(best.y, 0);
  // 0 against 255 everywhere: 65280 + 16, capped.
  std::fill(block.begin(), block.end(), 0);
  find_best_one_pel(set.get(), picture.data(), block.data(), 16, 16, 32, 32, lx, 16, &best);
  // Capping does not discard the candidate: 256 * 255 + 16 = 65296 becomes 65025, and the vector
  // found is still reported.
  EXPECT_EQ(best.weight, 65025);
  EXPECT_EQ(best.x, 2);
}

TEST(VarianceTest, SumOfSquaredDeviations) {
  // The variance is the sum of squares minus the squared sum divided by the sample count, not
  // divided again by that count. For the 16 x 16 halves that is 8323200 - 4161600 = 4161600. The
  // mean is cut, not rounded: 32640 / 256 = 127.5 gives 127. Size 0 has to yield two zeros without
  // a division by zero.
  struct Case {
    const char *name;
    int size, stride;
    uint8_t top, bottom;  // sample values of the upper and lower half
    int variance, mean;
  } const cases[] = {
      {"flat 16", 16, 16, 77, 77, 0, 77},
      {"flat 8", 8, 20, 200, 200, 0, 200},
      {"halves 16", 16, 16, 0, 255, 128 * 255 * 255 - (128 * 255) * (128 * 255) / 256, 127},
      {"halves 8", 8, 8, 255, 0, 32 * 255 * 255 - (32 * 255) * (32 * 255) / 64, 127},
      {"empty", 0, 16, 9, 9, 0, 0},
  };
  for (const auto &c : cases) {
    // Samples outside the block keep the value 1, so a kernel that ignores the stride of 20 in the
    // second row of the table gets a wrong result.
    std::vector<uint8_t> block(static_cast<size_t>(c.stride) * 16, 1);
    for (int y = 0; y < c.size; ++y)
      std::memset(&block[y * c.stride], y < c.size / 2 ? c.top : c.bottom, c.size);
    int var = -1, mean = -1;
    variance(block.data(), c.size, c.stride, &var, &mean);
    EXPECT_EQ(var, c.variance) << c.name;
    EXPECT_EQ(mean, c.mean) << c.name;
  }
}

TEST(SubsampleImageTest, LayoutAndRoundingOfBothLevels) {
  // Full image 4 x 4, then its 2 x 2 image (2 x 2 samples), then its 4 x 4
  // image (1 sample), in one buffer of exactly that size.
  const uint8_t full[16] = {0, 1, 2, 3, 1, 2, 3, 4, 10, 10, 0, 0, 10, 11, 0, 1};
  // The 0xee filling makes an output sample that was not written stand out.
  std::vector<uint8_t> buffer(16 + 4 + 1, 0xee);
  std::memcpy(buffer.data(), full, 16);
  subsample_image(buffer.data(), 4, buffer.data() + 16, buffer.data() + 20);
  // (0+1+1+2+2)>>2, (2+3+3+4+2)>>2, (10+10+10+11+2)>>2, (0+0+0+1+2)>>2
  EXPECT_EQ(std::vector<int>(buffer.begin() + 16, buffer.end()),
            (std::vector<int>{1, 3, 10, 0, 4}));
  // The source shares the buffer with both outputs and must come through unchanged.
  EXPECT_TRUE(std::equal(full, full + 16, buffer.begin()));

  // The 4x4 image is made from the rounded 2x2 samples: three 2x2 groups
  // summing to 2 round to 1 each, so the 4x4 sample is (1+1+1+0+2)>>2 = 1,
  // where the 16 full samples (sum 6) would give (6+8)>>4 = 0.
  const uint8_t groups[16] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> second(16 + 4 + 1, 0xee);
  std::memcpy(second.data(), groups, 16);
  subsample_image(second.data(), 4, second.data() + 16, second.data() + 20);
  EXPECT_EQ(std::vector<int>(second.begin() + 16, second.end()), (std::vector<int>{1, 1, 1, 0, 1}));
}

TEST(SubsampleImageTest, OddSizesStayInsideTheLayout) {
  // 6 x 5: two row pairs of 3 samples, then one pair giving 1 sample; the
  // buffer holds exactly that, so a write past it is caught by ASan.
  const int stride = 6, rows = 5;
  std::vector<uint8_t> buffer(stride * rows + 3 * 2 + 1, 0);
  // The largest value is 29 * 7 = 203, so nothing wraps at 256 and the expected sums can be
  // written with plain products.
  for (int i = 0; i < stride * rows; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  uint8_t *sub22 = buffer.data() + stride * rows, *sub44 = sub22 + 6;
  subsample_image(buffer.data(), stride, sub22, sub44);
  EXPECT_EQ(sub22[0], (0 + 7 + 42 + 49 + 2) >> 2);
  EXPECT_EQ(sub22[5], (16 * 7 + 17 * 7 + 22 * 7 + 23 * 7 + 2) >> 2);  // rows 2-3, columns 4-5
  // The 2x2 image is 3 samples wide, so the second row starts at index 3. Its third column has no
  // partner and does not enter the 4x4 image.
  EXPECT_EQ(sub44[0], (sub22[0] + sub22[1] + sub22[3] + sub22[4] + 2) >> 2);
  // Strides too small to halve leave the images alone.
  uint8_t tiny[4] = {1, 2, 3, 4};
  subsample_image(tiny, 1, tiny + 2, tiny + 3);
  // Halving a stride of 1 would give rows of no samples, so the value written here beforehand has
  // to survive.
  EXPECT_EQ(tiny[2], 3);
}

#if QUARN_MOTION_SIMD
// A 4x4 reference image of 8 x 4 samples, all 100, and a 4x4 block whose SAD
// against any position is 60 (15 samples off by 4).
class Sub44StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(ref, 100, sizeof ref);
    std::memset(blk, 104, sizeof blk);
    // One matching sample leaves 15 * 4 = 60. The rows are 8 apart, and a single block position is
    // what the tests below search.
    blk[1] = 100;
    set = std::make_unique<mest_set>();
    // The SAD pointer is global, so it is pinned to the portable kernel for a known result
    // whatever was selected before, and put back in TearDown for the tests that follow.
    saved = psad_sub44;
    psad_sub44 = sad_sub44;
  }
  void TearDown() override { psad_sub44 = saved; }
  uint8_t ref[8 * 4], blk[8 * 4];
  std::unique_ptr<mest_set> set;
  sad_fn saved;
};

TEST_F(Sub44StageTest, CandidateAtTheThresholdOnlyKeptByTheVectorStage) {
  // null_ctl_sad 160 with reduction 1: threshold 6 * 160 / 16 = 60 = s.
  EXPECT_EQ(build_sub44_mests(set.get(), 0, 0, 0, 0, 0, 0, 160, ref, blk, 8, 4, 1), 0);
  EXPECT_EQ(build_sub44_mests_mmx(set.get(), 0, 0, 0, 0, 0, 0, 160, ref, blk, 8, 4, 1), 1);
  EXPECT_EQ(set->mests[0].weight, 60);
  // One below: both reject.
  EXPECT_EQ(build_sub44_mests_mmx(set.get(), 0, 0, 0, 0, 0, 0, 159, ref, blk, 8, 4, 1), 0);
}

TEST_F(Sub44StageTest, VectorStageHasTheLargerDistancePenalty) {
  // One position, 4 pels right of the macroblock: penalty 2 * 4 against 4 * 4.
  ASSERT_EQ(build_sub44_mests(set.get(), 4, 0, 4, 0, 0, 0, 1600, ref, blk, 8, 4, 1), 1);
  EXPECT_EQ(set->mests[0].weight, 60 + 8);
  EXPECT_EQ(set->mests[0].x, 4);
  ASSERT_EQ(build_sub44_mests_mmx(set.get(), 4, 0, 4, 0, 0, 0, 1600, ref, blk, 8, 4, 1), 1);
  EXPECT_EQ(set->mests[0].weight, 60 + 16);
}

TEST_F(Sub44StageTest, ZeroReductionDoesNotDivideByZero) {
  EXPECT_EQ(build_sub44_mests(set.get(), 0, 0, 0, 0, 0, 0, 1600, ref, blk, 8, 4, 0), 1);
  EXPECT_EQ(build_sub44_mests_mmx(set.get(), 0, 0, 0, 0, 0, 0, 1600, ref, blk, 8, 4, 0), 1);
  auto fine = std::make_unique<mest_set>();
  // The 2x2 stage reads the candidates from one set and writes to another. With reduction 0 it
  // must come back with none kept rather than fail.
  EXPECT_EQ(build_sub22_mests(set.get(), fine.get(), 0, 0, 0, 0, 0, ref, blk, 8, 2, 0), 0);
}
#endif

// ---- Selection ----------------------------------------------------------------

std::vector<std::pair<int, std::string>> logged;

// The log handler is a plain function pointer and cannot carry state, so messages are gathered in
// a global that the tests clear themselves.
void record(int level, const char *message) {
  logged.emplace_back(level, message);
}

// Tests which kernels the global function pointers end up at. SetUp clears the log and the
// environment but selects nothing, so each test first brings the pointers to a known state, with
// set_portable or init_motion_search, before it checks them.
class MotionSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    quarn_log_set_handler(record);
    unsetenv("QUARNKIT_SIMD_DISABLE");
  }
  void TearDown() override {
    quarn_log_set_handler(default_quarn_log_handler);
    // The variable has to go before the kernels are selected again, or a disable list left by the
    // test would still apply to whatever runs next. The default log handler is back by then, so
    // this selection is not recorded.
    unsetenv("QUARNKIT_SIMD_DISABLE");
    init_motion_search();
  }
  static std::vector<std::string> messages() {
    std::vector<std::string> m;
    for (const auto &entry : logged) {
      // The level is checked while the texts are collected, so each test that calls this also
      // requires plain information messages.
      EXPECT_EQ(entry.first, QUARN_LOG_INFO) << entry.second;
      m.push_back(entry.second);
    }
    return m;
  }
  static void expect_all_portable() {
    EXPECT_EQ(psad_00, sad_00);
    EXPECT_EQ(psad_01, sad_01);
    EXPECT_EQ(psad_10, sad_10);
    EXPECT_EQ(psad_11, sad_11);
    EXPECT_EQ(psad_sub22, sad_sub22);
    EXPECT_EQ(psad_sub44, sad_sub44);
    EXPECT_EQ(pbsad, bsad);
    EXPECT_EQ(psumsq, sumsq);
    EXPECT_EQ(pbsumsq, bsumsq);
    EXPECT_EQ(psumsq_sub22, sumsq_sub22);
    EXPECT_EQ(pbsumsq_sub22, bsumsq_sub22);
    EXPECT_EQ(pvariance, variance);
    EXPECT_EQ(psubsample_image, subsample_image);
    EXPECT_EQ(pbuild_sub44_mests, build_sub44_mests);
    EXPECT_EQ(pbuild_sub22_mests, build_sub22_mests);
    EXPECT_EQ(pfind_best_one_pel, find_best_one_pel);
    EXPECT_EQ(phalfpel_sads_3x3, halfpel_sads_3x3);
    // This kernel has no portable counterpart. Null stands for that, and code that uses the
    // pointer has to test it first.
    EXPECT_EQ(pmblocks_sub44_mests, nullptr);
  }
  // Disabling everything during one selection is what brings the pointers back to the portable
  // kernels. The variable is then removed so that it does not filter the selection under test, and
  // the messages of this step are dropped.
  static void set_portable() {
    setenv("QUARNKIT_SIMD_DISABLE", "all", 1);
    init_motion_search();
    unsetenv("QUARNKIT_SIMD_DISABLE");
    logged.clear();
  }
};

TEST_F(MotionSelectionTest, WithoutFeaturesEveryKernelIsPortable) {
  set_portable();
  enable_mmxsse_motion(0);
  // The selection leaves pointers alone when it has nothing to install, so this test would see the
  // previous kernels without the portable start.
  enable_mmxsse_motion(static_cast<int>(CPU_SSE | CPU_3DNOW));  // no MMX bit: nothing either
  expect_all_portable();
  EXPECT_TRUE(messages().empty());
}

#if QUARN_MOTION_SIMD
TEST_F(MotionSelectionTest, ExtendedTierOnThisProcessor) {
  init_motion_search();
  EXPECT_EQ(messages(), std::vector<std::string>{"SETTING EXTENDED MMX for MOTION!"});
  // AVX2 is asked for at run time, so the same test holds on processors with and without it. A
  // kernel with no AVX2 form, such as the subsampling one, has a single expected value.
  const bool avx2 = motion_cpu_has_avx2();
  EXPECT_EQ(psad_00, avx2 ? sad_00_avx2 : sad_00_mmxe);
  EXPECT_EQ(psad_11, avx2 ? sad_11_avx2 : sad_11_mmxe);
  EXPECT_EQ(pfind_best_one_pel, avx2 ? find_best_one_pel_avx2 : find_best_one_pel_mmxe);
  EXPECT_EQ(pbuild_sub22_mests, avx2 ? build_sub22_mests_avx2 : build_sub22_mests_mmxe);
  EXPECT_EQ(pbuild_sub44_mests, avx2 ? build_sub44_mests_avx2 : build_sub44_mests_mmx);
  EXPECT_EQ(pmblocks_sub44_mests, avx2 ? mblocks_sub44_mests_avx2 : mblocks_sub44_mests_mmxe);
  EXPECT_EQ(psubsample_image, subsample_image_sse2);
  EXPECT_EQ(phalfpel_sads_3x3, avx2 ? halfpel_sads_3x3_avx2 : halfpel_sads_3x3_sse2);
}

TEST_F(MotionSelectionTest, ExtendedTierWithoutAvx2KeepsSse2Kernels) {
  set_portable();
  // Passing false for AVX2 lets a processor that has it check this selection too.
  install_motion_kernels(CPU_MMX | CPU_MMXEXT | CPU_SSE, false);
  EXPECT_EQ(messages(), std::vector<std::string>{"SETTING EXTENDED MMX for MOTION!"});
  EXPECT_EQ(psad_00, sad_00_mmxe);
  EXPECT_EQ(psad_11, sad_11_mmxe);
  EXPECT_EQ(pbsad, bsad_mmxe);
  // The squares and the variance take their basic MMX versions even in the extended tier.
  EXPECT_EQ(psumsq, sumsq_mmx);
  EXPECT_EQ(pbsumsq, bsumsq_mmx);
  EXPECT_EQ(pvariance, variance_mmx);
  EXPECT_EQ(pfind_best_one_pel, find_best_one_pel_mmxe);
  EXPECT_EQ(pbuild_sub22_mests, build_sub22_mests_mmxe);
  EXPECT_EQ(pbuild_sub44_mests, build_sub44_mests_mmx);
  EXPECT_EQ(pmblocks_sub44_mests, mblocks_sub44_mests_mmxe);
  EXPECT_EQ(phalfpel_sads_3x3, halfpel_sads_3x3_sse2);
}

TEST_F(MotionSelectionTest, BasicTier) {
  set_portable();
  enable_mmxsse_motion(static_cast<int>(CPU_MMX));
  EXPECT_EQ(messages(), std::vector<std::string>{"SETTING MMX for MOTION!"});
  EXPECT_EQ(psad_00, sad_00_mmx);
  EXPECT_EQ(psad_sub44, sad_sub44_mmx);
  EXPECT_EQ(pbsad, bsad_mmx);
  EXPECT_EQ(pvariance, variance_mmx);
  EXPECT_EQ(pbuild_sub44_mests, build_sub44_mests_mmx);
  EXPECT_EQ(pmblocks_sub44_mests, mblocks_sub44_mests_mmx);
  EXPECT_EQ(psubsample_image, subsample_image_sse2);
  // The basic tier has no 2x2 or whole-pel stage of its own.
  EXPECT_EQ(pbuild_sub22_mests, build_sub22_mests);
  EXPECT_EQ(pfind_best_one_pel, find_best_one_pel);
  EXPECT_EQ(phalfpel_sads_3x3, halfpel_sads_3x3);
}

TEST_F(MotionSelectionTest, DisabledByName) {
  setenv("QUARNKIT_SIMD_DISABLE", "sad_00,BSAD,mblocks_sub44_mests", 1);
  init_motion_search();
  // Names in the variable match in either case, but the log shows the list's own spelling, hence
  // "bsad" for BSAD.
  EXPECT_EQ(messages(), (std::vector<std::string>{"SETTING EXTENDED MMX for MOTION!",
                                                  " Disabling sad_00", " Disabling bsad"}));
  EXPECT_EQ(psad_00, sad_00);
  EXPECT_EQ(pbsad, bsad);
  // The neighbouring SAD stays on its vector version, so disabling goes kernel by kernel.
  EXPECT_EQ(psad_01, sad_01_mmxe);
  EXPECT_NE(pmblocks_sub44_mests, nullptr);  // not a name the list knows
  EXPECT_EQ(phalfpel_sads_3x3, halfpel_sads_3x3);  // stands for sad_00 among others
}

TEST_F(MotionSelectionTest, AllDisablesEveryKernelInOrder) {
  setenv("QUARNKIT_SIMD_DISABLE", "ALL", 1);
  init_motion_search();
  // The list fixes the order as well as the names. The mblocks_sub44_mests entry appears here
  // although naming it alone has no effect, and the half-pel grid goes back without a line of its
  // own.
  const std::vector<std::string> expected = {"SETTING EXTENDED MMX for MOTION!",
                                             " Disabling sad_00",
                                             " Disabling sad_01",
                                             " Disabling sad_10",
                                             " Disabling sad_11",
                                             " Disabling sad_sub22",
                                             " Disabling sad_sub44",
                                             " Disabling find_best_one_pel",
                                             " Disabling sumsq",
                                             " Disabling sumsq_sub22",
                                             " Disabling bsumsq",
                                             " Disabling bsumsq_sub22",
                                             " Disabling variance",
                                             " Disabling bsad",
                                             " Disabling build_sub22_mests",
                                             " Disabling build_sub44_mests",
                                             " Disabling mblocks_sub44_mests",
                                             " Disabling subsample_image"};
  EXPECT_EQ(messages(), expected);
  expect_all_portable();
}

TEST_F(MotionSelectionTest, ResetPutsOneKernelBack) {
  init_motion_search();
  // Drops the message of the selection itself, so that what is left comes from the resets.
  logged.clear();
  // Exact names only; names outside the motion kernels are ignored.
  for (const char *ignored : {"SAD_00", "mblocks_sub44_mests", "fdct", "", " sad_00"})
    reset_motion_simd(ignored);
  reset_motion_simd(nullptr);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(psad_00, motion_cpu_has_avx2() ? sad_00_avx2 : sad_00_mmxe);
  // The half-pel grid is not a name of its own.
  reset_motion_simd("halfpel_sads_3x3");
  EXPECT_TRUE(messages().empty());
  EXPECT_NE(phalfpel_sads_3x3, halfpel_sads_3x3);
  reset_motion_simd("build_sub44_mests");
  // A name that is not one of the half-pel SADs leaves the grid in place.
  EXPECT_NE(phalfpel_sads_3x3, halfpel_sads_3x3);
  // It goes back with any of the half-pel SADs it stands for.
  reset_motion_simd("sad_00");
  EXPECT_EQ(messages(),
            (std::vector<std::string>{" Use non-SIMD build_sub44_mests", " Use non-SIMD sad_00"}));
  EXPECT_EQ(psad_00, sad_00);
  EXPECT_EQ(pbuild_sub44_mests, build_sub44_mests);
  // The grid computes the same sums as the half-pel SADs in one go. Keeping it after sad_00 was
  // put back would leave vector code running for a kernel that is meant to be portable.
  EXPECT_EQ(phalfpel_sads_3x3, halfpel_sads_3x3);
  EXPECT_EQ(psad_01, sad_01_mmxe);
}
#endif

}  // namespace
