#include "adaptive_quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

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

TEST(AdaptiveQuant, StrengthsOutsideTheRangeMeanTheDefault) {
  const struct {
    double given, used;
  } cases[] = {{1.5, 1.5},
               {4.0, 4.0},
               {0.0, kDefaultAdaptiveQuantStrength},
               {-1.0, kDefaultAdaptiveQuantStrength},
               {4.5, kDefaultAdaptiveQuantStrength},
               {std::numeric_limits<double>::infinity(), kDefaultAdaptiveQuantStrength},
               {std::numeric_limits<double>::quiet_NaN(), kDefaultAdaptiveQuantStrength}};
  for (const auto &c : cases)
    EXPECT_EQ(checked_adaptive_quant_strength(c.given), c.used) << c.given;
}
