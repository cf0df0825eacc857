// A model of the bit rate a stream needs at a given control value, from the
// distribution of picture complexities seen so far, kept compactly in a
// bounded set of value buckets.
#ifndef QUARN_RATE_COMPLEXITY_MODEL_H
#define QUARN_RATE_COMPLEXITY_MODEL_H

#include <vector>

namespace quarnkit {

class BucketSetSampling {
public:
  struct Bucket {
    explicit Bucket(double x) : sum(x), min(x), max(x), samples(1) {}
    double Mean() const { return sum / samples; }
    double Samples() const { return samples; }
    double sum;
    double min;
    double max;
    double samples;
  };

  explicit BucketSetSampling(unsigned max_buckets) : max_buckets(max_buckets) {}
  // Adds x: a bucket of its own while there is room, else merged in.
  void AddSample(double x);
  const std::vector<Bucket> &Buckets() const { return buckets; }

private:
  void InsertSingleSampleBucket(double x);
  void CombineBucket(double x);
  void MergeClosestNeighbours();
  static double NeighbourDistance(const Bucket &a, const Bucket &b);

  unsigned max_buckets;
  std::vector<Bucket> buckets;  // ascending by min, ranges disjoint
};

class RateComplexityModel {
public:
  // Steps FindControlBitrate takes at most before it settles for the best
  // control value found.
  static constexpr int kMaxSearchSteps = 200;

  RateComplexityModel();
  ~RateComplexityModel();
  RateComplexityModel(const RateComplexityModel &) = delete;
  RateComplexityModel &operator=(const RateComplexityModel &) = delete;

  void AddComplexitySample(double x);
  void SetRateControlParams(double cap, double exponent);
  // Bits that a picture of complexity c needs at control value q.
  double FrameBitRate(double c, double q) const;
  // Mean bits per picture at control value q over the samples so far.
  double PredictedBitrate(double q) const;
  // The control value at which PredictedBitrate is within tolerance
  // (relative) of target, searched from start.
  double FindControlBitrate(double target, double start, double tolerance) const;

  const BucketSetSampling &Sampling() const { return *sampling; }
  unsigned Count() const { return count; }
  double Mean() const { return mean; }

private:
  BucketSetSampling *sampling;
  double total;
  unsigned count;
  double mean;
  double exponent;
  double cap;
};

}  // namespace quarnkit

#endif
