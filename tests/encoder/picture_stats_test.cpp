/*
 * Checks the picture quality measures on small synthetic planes whose results can be worked out by
 * hand. Each plane pair carries a right margin that differs between the two planes, so the
 * measures must step by stride but count only width samples per row. Squared error is turned into
 * decibels for flat planes, while structural similarity is tried on a texture and on its flattened
 * copy.
 */
#include "picture_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quarnkit;

namespace {

// A w x h plane with a two-sample margin on the right, as the encoder's
// buffers have one; the margins differ so that a measure reading past the
// width is caught.
struct PlanePair {
  static constexpr int kMargin = 2;
  PlanePair(int w, int h, uint8_t a_value, uint8_t b_value)
      : width(w), rows(h), stride(w + kMargin),
        a(static_cast<size_t>(stride) * h, a_value), b(static_cast<size_t>(stride) * h, b_value) {
    // A measure that strayed into the margin would add 2 * 255^2 to the squared error of each row,
    // so even identical planes would differ.
    for (int y = 0; y < h; ++y)
      for (int x = w; x < stride; ++x) {
        a[y * stride + x] = 0;
        b[y * stride + x] = 255;
      }
  }
  // The vectors are sized from stride, so stride must stay declared before them: members
  // initialize in declaration order.
  int width, rows, stride;
  std::vector<uint8_t> a, b;
};

struct PsnrCase {
  const char *name;
  uint8_t a, b;
  double expected_db;
};

class PsnrTest : public ::testing::TestWithParam<PsnrCase> {};

TEST_P(PsnrTest, FollowsTheMeanSquaredError) {
  const PsnrCase &c = GetParam();
  PlanePair planes(8, 4, c.a, c.b);
  const double error = SquaredError(planes.a.data(), planes.b.data(), planes.width, planes.rows,
                                    planes.stride);
  // For OffBy16 the error is 32 * 256 = 8192, a mean of 256 over the 32 samples. Identical planes
  // have no finite ratio, so 100 dB is expected for them.
  EXPECT_NEAR(PsnrFromSquaredError(error, planes.width * planes.rows), c.expected_db, 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Planes, PsnrTest,
    ::testing::Values(PsnrCase{"Identical", 100, 100, 100.0},
                      // 10 log10(255^2 / 16^2)
                      PsnrCase{"OffBy16", 100, 116, 24.048},
                      PsnrCase{"FullRange", 0, 255, 0.0}),
    [](const ::testing::TestParamInfo<PsnrCase> &info) { return info.param.name; });

TEST(Ssim, IsOneForIdenticalPlanesAndFallsWithStructureLost) {
  PlanePair same(16, 16, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      same.a[y * same.stride + x] = same.b[y * same.stride + x] =
          static_cast<uint8_t>((x * 37 + y * 91) % 256);
  EXPECT_NEAR(Ssim(same.a.data(), same.b.data(), 16, 16, same.stride), 1.0, 1e-9);

  // The same mean with the texture flattened keeps little similarity.
  PlanePair flattened = same;
  // The divisor 256 is the sample count, 16 x 16.
  double mean = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      mean += same.a[y * same.stride + x] / 256.0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      flattened.b[y * flattened.stride + x] = static_cast<uint8_t>(std::lround(mean));
  EXPECT_LT(Ssim(flattened.a.data(), flattened.b.data(), 16, 16, flattened.stride), 0.1);
}

}  // namespace
