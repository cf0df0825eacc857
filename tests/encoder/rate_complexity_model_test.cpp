/*
 * Tests a bounded set of sample buckets and the model that predicts a bit rate from picture
 * complexities. Samples enter as ranges with a sum and a count, and neighbouring ranges merge once
 * the capacity is reached. The model needs its rate parameters set before its predictions mean
 * anything; its search then looks for the control value whose prediction meets a target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rate_complexity_model.h"

using namespace quarnkit;

namespace {

std::vector<double> mins(const BucketSetSampling &s) {
  std::vector<double> v;
  for (const auto &b : s.Buckets())
    v.push_back(b.min);
  return v;
}

TEST(BucketSetSampling, KeepsBucketsOrdered) {
  BucketSetSampling s(128);
  for (double x : {5.0, 1.0, 3.0})
    s.AddSample(x);
  EXPECT_EQ(mins(s), (std::vector<double>{1, 3, 5}));
}

// With two buckets in place, adding 20 first merges 1 and 10 into one range and then appends the
// new bucket.
TEST(BucketSetSampling, MergesClosestNeighboursWhenFull) {
  BucketSetSampling s(2);
  for (double x : {1.0, 10.0, 20.0})
    s.AddSample(x);
  ASSERT_EQ(s.Buckets().size(), 2u);
  const auto &merged = s.Buckets()[0];
  EXPECT_EQ(merged.min, 1);
  EXPECT_EQ(merged.max, 10);
  EXPECT_EQ(merged.sum, 11);
  EXPECT_EQ(merged.Samples(), 2);
  EXPECT_EQ(s.Buckets()[1].min, 20);
  // A sample inside a range only adds to that bucket.
  s.AddSample(4.0);
  ASSERT_EQ(s.Buckets().size(), 2u);
  EXPECT_EQ(s.Buckets()[0].sum, 15);
  EXPECT_EQ(s.Buckets()[0].Samples(), 3);
  EXPECT_EQ(s.Buckets()[0].max, 10);
  // Below every bucket: the closest pair merges, the new one goes first.
  s.AddSample(-5.0);
  // Merging happens before insertion: 1..10 and 20 join into 1..20, then -5 gets its own bucket.
  // Inserting first would have joined -5 with 1, the closer pair.
  EXPECT_EQ(mins(s), (std::vector<double>{-5, 1}));
  EXPECT_EQ(s.Buckets()[1].max, 20);
}

TEST(BucketSetSampling, StaysBoundedUnderManySamples) {
  BucketSetSampling s(128);
  double total = 0, samples = 0;
  for (int i = 0; i < 5000; ++i) {
    // Spreads the samples over 0 to about 1000 in mixed order, with far more distinct values than
    // buckets.
    const double x = std::fmod(i * 37.0, 1000.0) + (i % 7) * 0.1;
    s.AddSample(x);
    total += x;
  }
  ASSERT_EQ(s.Buckets().size(), 128u);
  double sum = 0;
  for (size_t i = 0; i < s.Buckets().size(); ++i) {
    sum += s.Buckets()[i].sum;
    samples += s.Buckets()[i].Samples();
    if (i > 0) {
      // Ranges must stay ascending and apart, or a sample could belong to two buckets.
      EXPECT_GT(s.Buckets()[i].min, s.Buckets()[i - 1].max);
    }
  }
  EXPECT_DOUBLE_EQ(samples, 5000);
  EXPECT_NEAR(sum, total, 1e-6 * total);
}

#ifndef NDEBUG
// One bucket leaves no pair to merge, so the second sample trips the assertion. NDEBUG removes
// assertions, hence the guard around the test.
TEST(BucketSetSamplingDeathTest, CapacityBelowTwoIsAnInternalError) {
  BucketSetSampling s(1);
  s.AddSample(1.0);
  EXPECT_DEATH(s.AddSample(2.0), "buckets.size\\(\\) > 1");
}
#endif

TEST(RateComplexityModel, PredictsAndFindsTheControlValue) {
  RateComplexityModel m;
  for (double c : {100.0, 100.0, 100.0})
    m.AddComplexitySample(c);
  EXPECT_EQ(m.Mean(), 100);
  // cap 0 at construction: every picture needs 0 bits until set.
  EXPECT_EQ(m.PredictedBitrate(2.0), 0);
  m.SetRateControlParams(1e12, 0.0);
  EXPECT_DOUBLE_EQ(m.PredictedBitrate(3.0), 300.0);  // mean * q
  // The arguments are target, start value and relative tolerance, so 0.001 of 450 allows an error
  // of 0.45.
  const double q = m.FindControlBitrate(450.0, 1.0, 0.001);
  EXPECT_NEAR(m.PredictedBitrate(q), 450.0, 0.45);

  m.SetRateControlParams(1e12, 1.0);
  m.AddComplexitySample(200.0);  // mean 125
  const double q2 = m.FindControlBitrate(1000.0, 2.0, 0.0001);
  EXPECT_NEAR(m.PredictedBitrate(q2), 1000.0, 0.1);
}

// With complexity 50 the prediction reaches the cap of 100 at a control value of 2 and grows no
// further. The search for 1000 must notice this and stop at a finite value.
TEST(RateComplexityModel, UnreachableTargetsEndTheSearch) {
  RateComplexityModel m;
  m.AddComplexitySample(50.0);
  m.SetRateControlParams(100.0, 0.0);  // no picture above 100 bits
  const double q = m.FindControlBitrate(1000.0, 1.0, 0.01);
  EXPECT_TRUE(std::isfinite(q));
  EXPECT_EQ(m.PredictedBitrate(q), 100.0);  // the best the model allows
  // Nothing to aim at, or nothing seen yet: the start value comes back.
  EXPECT_EQ(m.FindControlBitrate(0.0, 3.0, 0.01), 3.0);
  RateComplexityModel empty;
  empty.SetRateControlParams(1e9, 1.0);
  EXPECT_EQ(empty.FindControlBitrate(500.0, 4.0, 0.01), 4.0);
}

// A single NaN or infinity added to the running total would spoil the mean for good, so such
// samples must not be counted either.
TEST(RateComplexityModel, IgnoresNonFiniteSamples) {
  RateComplexityModel m;
  m.AddComplexitySample(10.0);
  m.AddComplexitySample(NAN);
  m.AddComplexitySample(INFINITY);
  EXPECT_EQ(m.Count(), 1u);
  EXPECT_EQ(m.Mean(), 10.0);
}

}  // namespace
