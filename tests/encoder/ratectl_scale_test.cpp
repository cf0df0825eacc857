/*
 * Pins down how RateCtl turns a computed quantiser into one the stream can carry, on the linear
 * and the non-linear scale. ClipQuant limits the value, ScaleQuant gives the legal integer,
 * ScaleQuantf keeps a fractional result, and InvScaleQuant goes from a code back to a value.
 * Tables of single values cover the rounding edges, and two sweeps check properties over a range
 * of values and over the codes 1 to 31.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "codingtables.h"
#include "ratectl.h"

using namespace quarnkit;

namespace {

constexpr int kLinear = 0, kNonLinear = 1;

struct ScaleCase {
  int q_scale_type;
  double q;
  int expected;
};

class ScaleQuantCases : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleQuantCases, GivesTheLegalQuantiser) {
  const ScaleCase &c = GetParam();
  EXPECT_EQ(RateCtl::ScaleQuant(c.q_scale_type, c.q), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Linear, ScaleQuantCases,
                         ::testing::Values(ScaleCase{kLinear, 7.4, 6}, ScaleCase{kLinear, 7.6, 8},
                                           ScaleCase{kLinear, 1.0, 2}, ScaleCase{kLinear, 100, 62},
                                           ScaleCase{kLinear, -5, 2}, ScaleCase{kLinear, 61.6, 62},
                                           ScaleCase{kLinear, 61.4, 60}, ScaleCase{kLinear, 9.0, 8}));
// Rounding to an integer comes before the choice of scale: 26.4 becomes 26, served by 24, while
// 26.6 becomes 27, served by 28. The ends are 1 and 112.
INSTANTIATE_TEST_SUITE_P(NonLinear, ScaleQuantCases,
                         ::testing::Values(ScaleCase{kNonLinear, 26.4, 24}, ScaleCase{kNonLinear, 26.6, 28},
                                           ScaleCase{kNonLinear, 0.2, 1}, ScaleCase{kNonLinear, 111.5, 112},
                                           ScaleCase{kNonLinear, 111.0, 112}, ScaleCase{kNonLinear, 7.0, 7},
                                           ScaleCase{kNonLinear, 9.0, 8}, ScaleCase{kNonLinear, 500, 112},
                                           ScaleCase{kNonLinear, -3, 1}));

TEST(ClipQuant, LimitsToTheScale) {
  EXPECT_EQ(RateCtl::ClipQuant(kLinear, 1.9), 2.0);
  EXPECT_EQ(RateCtl::ClipQuant(kLinear, 62.1), 62.0);
  // Inside the range the fraction survives; clipping does no rounding.
  EXPECT_EQ(RateCtl::ClipQuant(kLinear, 17.25), 17.25);
  EXPECT_EQ(RateCtl::ClipQuant(kNonLinear, 0.5), 1.0);
  EXPECT_EQ(RateCtl::ClipQuant(kNonLinear, 110.9), 110.9);
  // Anything above 111 is the top of the scale.
  EXPECT_EQ(RateCtl::ClipQuant(kNonLinear, 111.01), 112.0);
  EXPECT_EQ(RateCtl::ClipQuant(kNonLinear, 1e9), 112.0);
}

// Comparisons with NaN are false, so the outcome depends on how the limits are tested. It has to
// be settled before ScaleQuant converts to int, because converting a NaN is undefined in C++.
TEST(ClipQuant, NotANumberEndsAtTheBottomOfTheScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(RateCtl::ClipQuant(kLinear, nan), 2.0);
  EXPECT_EQ(RateCtl::ClipQuant(kNonLinear, nan), 1.0);
  EXPECT_EQ(RateCtl::ScaleQuant(kLinear, nan), 2);
  EXPECT_EQ(RateCtl::ScaleQuant(kNonLinear, nan), 1);
}

TEST(ScaleQuant, EveryResultIsALegalMacroblockQuantiser) {
  // Entry 0 is left out, so the set holds the quantisers of codes 1 to 31.
  const std::set<int> non_linear(non_linear_mquant_table + 1, non_linear_mquant_table + 32);
  // Starts below and ends above both scales, so clipped values are swept too.
  for (double q = -2.0; q <= 130.0; q += 0.05) {
    const int linear = RateCtl::ScaleQuant(kLinear, q);
    EXPECT_TRUE(linear >= 2 && linear <= 62 && linear % 2 == 0) << q << " -> " << linear;
    const int nl = RateCtl::ScaleQuant(kNonLinear, q);
    EXPECT_EQ(non_linear.count(nl), 1u) << q << " -> " << nl;
  }
}

TEST(InvScaleQuant, LargestValueOfTheCode) {
  EXPECT_EQ(RateCtl::InvScaleQuant(kNonLinear, 16), 26.0);  // 24, 25, 26 map to code 16 (scale 24)
  EXPECT_EQ(RateCtl::InvScaleQuant(kLinear, 16), 16.0);
  EXPECT_EQ(RateCtl::InvScaleQuant(kNonLinear, 1), 1.0);
  EXPECT_EQ(RateCtl::InvScaleQuant(kNonLinear, 31), 112.0);
  // 0 marks a code without a value, be it unused or, like 40, beyond the table.
  EXPECT_EQ(RateCtl::InvScaleQuant(kNonLinear, 0), 0.0);   // no value 1..112 maps to code 0
  EXPECT_EQ(RateCtl::InvScaleQuant(kNonLinear, 40), 0.0);
}

// Code 16, for example, gives 26.0, which scales to 24, the table's entry 16.
TEST(InvScaleQuant, ScalesBackToTheCodesQuantiser) {
  for (int code = 1; code < 32; ++code)
    EXPECT_EQ(RateCtl::ScaleQuant(kNonLinear, RateCtl::InvScaleQuant(kNonLinear, code)),
              non_linear_mquant_table[code])
        << code;
}

TEST(ScaleQuantf, LinearIsClippedOnly) {
  EXPECT_EQ(RateCtl::ScaleQuantf(kLinear, 7.4), 7.4);
  EXPECT_EQ(RateCtl::ScaleQuantf(kLinear, 0.3), 2.0);
  EXPECT_EQ(RateCtl::ScaleQuantf(kLinear, 80), 62.0);
}

// The fraction weighs the scales of the two neighbouring integers: 26.25 gives 0.75 * 24 + 0.25 *
// 28 = 25. Values outside the range are clipped first, so -4.5 gives 1.
TEST(ScaleQuantf, NonLinearInterpolatesBetweenScales) {
  // 26 is served by scale 24 and 27 by scale 28.
  EXPECT_DOUBLE_EQ(RateCtl::ScaleQuantf(kNonLinear, 26.25), 0.75 * 24 + 0.25 * 28);
  EXPECT_DOUBLE_EQ(RateCtl::ScaleQuantf(kNonLinear, 5.0), 5.0);
  EXPECT_DOUBLE_EQ(RateCtl::ScaleQuantf(kNonLinear, -4.5), 1.0);
  EXPECT_DOUBLE_EQ(RateCtl::ScaleQuantf(kNonLinear, 111.5), 0.5 * 112 + 0.5 * 112);
  EXPECT_DOUBLE_EQ(RateCtl::ScaleQuantf(kNonLinear, 300.0), 112.0);
  EXPECT_DOUBLE_EQ(RateCtl::ScaleQuantf(kNonLinear, 111.0), 112.0);  // map[111] and map[112] both code 31
}

}  // namespace
