#include "adaptive_quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "trellis_quant.h"

using namespace quarnkit;

namespace {

double mean_log(const std::vector<int> &variances) {
  double sum = 0.0;
  for (int v : variances)
    sum += adaptive_quant_log_variance(v);
  return sum / variances.size();
}

}  // namespace

TEST(AdaptiveQuant, FactorsKeepThePicturesMeanQuantiser) {
  // Variances spread as in a picture of sky, faces and foliage: the
  // factors' geometric mean stays 1 while they span the range.
  const std::vector<int> variances = {0, 3, 20, 60, 150, 400, 900, 2500};
  const double mean = mean_log(variances);
  for (const double strength : {0.5, 1.0}) {  // within the range: no factor clipped
    double log_sum = 0.0;
    double previous = 0.0;
    for (int v : variances) {
      const double f = adaptive_quant_factor(adaptive_quant_log_variance(v), mean, strength);
      EXPECT_GT(f, previous) << "busier macroblocks get coarser quantisers, variance " << v;
      previous = f;
      log_sum += std::log(f);
    }
    EXPECT_NEAR(log_sum / variances.size(), 0.0, 1e-9) << "strength " << strength;
  }
}

TEST(AdaptiveQuant, FactorsStayWithinTheRange) {
  const struct {
    int variance, mean_variance;
    double strength, factor;
  } cases[] = {
      {100, 100, 1.0, 1.0},
      {100000, 100, 4.0, kAdaptiveQuantRange},
      {0, 100000, 4.0, 1.0 / kAdaptiveQuantRange},
      // Strength 6 makes the factor the ratio of the offset variances.
      {300, 100, 6.0, 700.0 / 500.0},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(adaptive_quant_factor(adaptive_quant_log_variance(c.variance),
                                      adaptive_quant_log_variance(c.mean_variance), c.strength),
                c.factor, 1e-9)
        << "variance " << c.variance << " strength " << c.strength;
}

TEST(QuantisationStrengths, OutsideTheRangeMeanTheDefault) {
  // Both strengths take numbers in (0, 4]; anything else (a typo, an
  // overflowed computation) gives the default rather than a quantiser that
  // zeroes everything or never changes.
  const struct {
    const char *name;
    double (*checked)(double);
    double fallback;
  } strengths[] = {{"adaptive", checked_adaptive_quant_strength, kDefaultAdaptiveQuantStrength},
                   {"trellis", checked_trellis_strength, kDefaultTrellisStrength}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto &s : strengths) {
    const struct {
      double given, used;
    } cases[] = {{1.5, 1.5}, {4.0, 4.0}, {0.0, s.fallback}, {-1.0, s.fallback},
                 {4.5, s.fallback}, {inf, s.fallback}, {nan, s.fallback}};
    for (const auto &c : cases)
      EXPECT_EQ(s.checked(c.given), c.used) << s.name << " " << c.given;
  }
}
