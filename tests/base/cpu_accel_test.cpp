/*
 * Checks how kernels are switched off by name, how separated lists are split, how aligned buffers
 * are allocated and how a search radius is rounded. The disabling cases change
 * QUARNKIT_SIMD_DISABLE between calls in one process, so disable_simd has to follow its current
 * value rather than remember an earlier one. The variable is removed at the end so that later
 * tests start without it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu_accel.h"
#include "motionsearch.h"

namespace {

struct DisableCase {
  const char *env;  // nullptr: unset
  const char *name;
  int disabled;
};

TEST(DisableSimdTest, NamesFromTheEnvironment) {
  const DisableCase cases[] = {
      {nullptr, "sad_00", 0},
      {nullptr, "fdct", 0},
      {"ALL", "sad_00", 1},
      {"all", "mblocks_sub44_mests", 1},   // names outside the list only through "all"
      {"All", "no_such_kernel", 1},
      {"sad_00,FDCT", "sad_00", 1},
      {"sad_00,FDCT", "fdct", 1},
      {"sad_00,FDCT", "idct", 0},
      {" sad_00", "sad_00", 0},            // blanks are not trimmed
      {"mblocks_sub44_mests", "mblocks_sub44_mests", 0},
      {"IQUANT_INTRA,", "iquant_intra", 1},
      {"", "sad_00", 0},
  };
  for (const auto &c : cases) {
    if (c.env != nullptr)
      setenv("QUARNKIT_SIMD_DISABLE", c.env, 1);
    else
      unsetenv("QUARNKIT_SIMD_DISABLE");
    EXPECT_EQ(disable_simd(c.name), c.disabled) << (c.env ? c.env : "(unset)") << " / " << c.name;
  }
  unsetenv("QUARNKIT_SIMD_DISABLE");
}

TEST(DisableSimdTest, KnownNames) {
  int count = 0;
  for (const char *const *flag = disable_simd_flags; *flag != nullptr; ++flag, ++count)
    EXPECT_TRUE(simd_name_ok(*flag)) << *flag;
  // A changed list has to change this number too, so an added or dropped name is noticed.
  EXPECT_EQ(count, 23);
  EXPECT_TRUE(simd_name_ok("Quant_NonIntra"));
  EXPECT_FALSE(simd_name_ok("mblocks_sub44_mests"));
  EXPECT_FALSE(simd_name_ok(""));
}

TEST(ParseNextTest, SplitsInPlaceWithEmptyTokens) {
  struct {
    const char *text;
    std::vector<std::string> tokens;
  } const cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {"one", {"one"}},
      {"x;y,z", {"x", "y", "z"}},
  };
  for (const auto &c : cases) {
    std::string copy = c.text;
    char *cursor = &copy[0];
    std::vector<std::string> tokens;
    // The text is cut in place, hence the writable copy. After the last token parse_next sets the
    // cursor to null, and the call after that returns null and ends the loop: "a," gives "a", then
    // an empty token, then null.
    for (char *t = parse_next(&cursor, ",;"); t != nullptr; t = parse_next(&cursor, ",;"))
      tokens.push_back(t);
    EXPECT_EQ(tokens, c.tokens) << c.text;
    EXPECT_EQ(cursor, nullptr);
  }
  char *null_cursor = nullptr;
  EXPECT_EQ(parse_next(&null_cursor, ","), nullptr);
}

TEST(BufallocTest, AlignmentFollowsTheProcessor) {
  const uint32_t features = static_cast<uint32_t>(cpu_accel());
  EXPECT_EQ(static_cast<uint32_t>(cpu_accel()), features);  // cached
  const uintptr_t alignment = (features & (CPU_SSE | CPU_3DNOW)) ? 64 : 16;
  for (size_t size : {1, 64, 1000, 768 * 1620, 0}) {
    void *block = bufalloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << size;
    free(block);
  }
#if defined(__x86_64__)
  // SSE2 is part of x86-64, so every such processor reports these.
  EXPECT_TRUE(features & CPU_MMX);
  EXPECT_TRUE(features & CPU_SSE);
#endif
}

TEST(BufallocDeathTest, ImpossibleSizeIsFatal) {
  EXPECT_EXIT(bufalloc(SIZE_MAX / 2), ::testing::ExitedWithCode(1), "malloc of -?[0-9]+ bytes failed");
}

TEST(PosixMemalignTest, RefusesBadAlignments) {
  void *block = nullptr;
  // 22 is EINVAL on Linux: 2 is a power of two but smaller than a pointer, and 24 is no power of
  // two.
  EXPECT_EQ(posix_memalign(&block, 2, 16), 22);
  EXPECT_EQ(posix_memalign(&block, 24, 16), 22);
  ASSERT_EQ(posix_memalign(&block, 64, 16), 0);
  free(block);
}

TEST(RoundSearchRadiusTest, NearestMultipleOfEightAtLeastEight) {
  // A tie rounds up, so 12 gives 16 while 11 gives 8; smaller values, negatives included, are
  // raised to 8.
  const int cases[][2] = {{0, 8}, {11, 8}, {12, 16}, {20, 24}, {100, 104}, {-20, 8}, {16, 16}};
  for (const auto &c : cases)
    EXPECT_EQ(round_search_radius(c[0]), c[1]) << c[0];
}

}  // namespace
