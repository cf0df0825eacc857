#include "rate_complexity_model.h"

#include "quarn_assert.h"

#include <algorithm>
#include <cmath>

namespace quarnkit {

void BucketSetSampling::AddSample(double x) {
  if (buckets.size() < max_buckets)
    InsertSingleSampleBucket(x);
  else
    CombineBucket(x);
}

void BucketSetSampling::InsertSingleSampleBucket(double x) {
  const auto pos = std::lower_bound(buckets.begin(), buckets.end(), x,
                                    [](const Bucket &b, double v) { return b.min < v; });
  buckets.insert(pos, Bucket(x));
}

void BucketSetSampling::CombineBucket(double x) {
  quarn_assert(buckets.size() > 1);
  if (buckets.size() < 2) {
    InsertSingleSampleBucket(x);
    return;
  }
  size_t lo = 0, hi = buckets.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    Bucket &b = buckets[mid];
    if (b.min > x) {
      hi = mid;
    } else if (x > b.max) {
      lo = mid + 1;
    } else {
      b.sum += x;
      b.samples += 1;
      return;
    }
  }
  MergeClosestNeighbours();
  const auto pos = std::upper_bound(buckets.begin(), buckets.end(), x,
                                    [](double v, const Bucket &b) { return v < b.min; });
  buckets.insert(pos, Bucket(x));
}

double BucketSetSampling::NeighbourDistance(const Bucket &a, const Bucket &b) {
  return (b.min - a.max) * std::log(a.samples + b.samples);
}

void BucketSetSampling::MergeClosestNeighbours() {
  quarn_assert(buckets.size() > 1);
  if (buckets.size() < 2)
    return;
  size_t best = 0;
  double best_distance = NeighbourDistance(buckets[0], buckets[1]);
  for (size_t i = 1; i + 1 < buckets.size(); ++i) {
    const double d = NeighbourDistance(buckets[i], buckets[i + 1]);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  Bucket &a = buckets[best];
  const Bucket &b = buckets[best + 1];
  a.sum += b.sum;
  a.max = b.max;
  a.samples += b.samples;
  buckets.erase(buckets.begin() + static_cast<long>(best) + 1);
}

RateComplexityModel::RateComplexityModel()
    : sampling(new BucketSetSampling(128)), total(0.0), count(0), mean(1.0), exponent(0.0),
      cap(0.0) {}

RateComplexityModel::~RateComplexityModel() { delete sampling; }

void RateComplexityModel::AddComplexitySample(double x) {
  // A non-finite complexity would poison the mean and the bucket order for
  // the rest of the stream.
  if (!std::isfinite(x))
    return;
  sampling->AddSample(x);
  total += x;
  count += 1;
  mean = total / count;
}

void RateComplexityModel::SetRateControlParams(double cap_, double exponent_) {
  cap = cap_;
  exponent = exponent_;
}

double RateComplexityModel::FrameBitRate(double c, double q) const {
  return std::min(std::pow(c / mean, exponent) * c * q, cap);
}

double RateComplexityModel::PredictedBitrate(double q) const {
  if (count == 0)
    return 0.0;
  double bits = 0.0;
  for (const auto &b : sampling->Buckets())
    bits += b.Samples() * FrameBitRate(b.Mean(), q);
  return bits / count;
}

double RateComplexityModel::FindControlBitrate(double target, double start,
                                               double tolerance) const {
  // Without a positive finite target there is nothing to aim at.
  if (!(target > 0.0) || !std::isfinite(target) || !std::isfinite(start))
    return start;
  double q = start;
  double r = PredictedBitrate(q);
  double step = (target - r) * start / target;
  // The predicted rate rises with q, so the step points toward the target
  // from wherever q now is: once an accepted step has overshot, a step kept
  // in its first direction could never come back. Bounded as well: a
  // target the model cannot reach within tolerance (above the cap, say)
  // would otherwise halve the step for ever. Only improvements are
  // accepted, so the value returned is the best one tried.
  for (int i = 0; i < kMaxSearchSteps && std::fabs(r - target) / target >= tolerance; ++i) {
    const double toward = (target > r) == (step > 0) ? step : -step;
    const double r_next = PredictedBitrate(q + toward);
    if (std::fabs(r_next - target) < std::fabs(r - target)) {
      q += toward;
      r = r_next;
    } else {
      step /= 2;
    }
  }
  return q;
}

}  // namespace quarnkit
