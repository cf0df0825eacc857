#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "segment_analysis.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// A frame of horizontal stripes `period` pels apart, moved down by `shift`.
std::vector<uint8_t> Stripes(int period, int shift) {
  std::vector<uint8_t> luma(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      luma[y * kWidth + x] = ((y + shift) / period) % 2 ? 200 : 40;
  return luma;
}

TEST(FrameAnalyser, FindsTheCutAndOnlyIt) {
  FrameAnalyser analyser(kWidth, kHeight);
  std::vector<bool> cuts;
  for (int f = 0; f < 20; ++f)
    cuts.push_back(analyser.Add(Stripes(f < 12 ? 16 : 5, f < 12 ? f / 4 : 0).data()).scene_cut);
  for (int f = 0; f < 20; ++f)
    EXPECT_EQ(cuts[f], f == 12) << "frame " << f;
}

TEST(FrameAnalyser, StillPicturesCostLessThanMovingOnes) {
  FrameAnalyser still(kWidth, kHeight), moving(kWidth, kHeight);
  double still_cost = 0, moving_cost = 0;
  for (int f = 0; f < 8; ++f) {
    still_cost += still.Add(Stripes(16, 0).data()).cost;
    moving_cost += moving.Add(Stripes(16, 3 * f).data()).cost;
  }
  EXPECT_LT(still_cost, moving_cost);
}

// Moving stripes with cuts, one of them where a run of two threads starts
// (frame 12 of 24): every frame's measure, scene cuts included, is the
// sequential analyser's whatever the threads.
TEST(MeasureFrames, RunsOnThreadsMeasureAsOneAnalyserInOrder) {
  constexpr long kFrames = 24;
  auto frame_of = [](long f) { return Stripes(f < 12 ? 16 : (f < 19 ? 5 : 9), static_cast<int>(f % 7)); };
  FrameAnalyser sequential(kWidth, kHeight);
  std::vector<FrameMeasure> expected;
  for (long f = 0; f < kFrames; ++f)
    expected.push_back(sequential.Add(frame_of(f).data()));
  const LumaReader read = [&](long f, uint8_t *luma) {
    const auto frame = frame_of(f);
    std::copy(frame.begin(), frame.end(), luma);
    return true;
  };
  for (int threads : {1, 2, 3, 7, 40}) {
    std::vector<FrameMeasure> measures;
    long unreadable = -1;
    ASSERT_TRUE(MeasureFrames(kWidth, kHeight, kFrames, threads, read, measures, unreadable));
    ASSERT_EQ(measures.size(), expected.size());
    for (long f = 0; f < kFrames; ++f) {
      EXPECT_EQ(measures[f].cost, expected[f].cost) << threads << " threads, frame " << f;
      EXPECT_EQ(measures[f].scene_cut, expected[f].scene_cut) << threads << " threads, frame " << f;
    }
  }
}

TEST(MeasureFrames, NamesTheFirstUnreadableFrame) {
  const LumaReader read = [](long f, uint8_t *luma) {
    std::fill(luma, luma + kWidth * kHeight, 0);
    return f != 9 && f != 17;
  };
  for (int threads : {1, 4}) {
    std::vector<FrameMeasure> measures;
    long unreadable = -1;
    EXPECT_FALSE(MeasureFrames(kWidth, kHeight, 24, threads, read, measures, unreadable));
    EXPECT_EQ(unreadable, 9) << threads << " threads";
  }
}

std::vector<FrameMeasure> Flat(int frames) { return std::vector<FrameMeasure>(frames, {10.0, false}); }

// Rules for GOPs of 15 frames.
CutRules Rules(int segments, int64_t total_bits) {
  CutRules rules;
  rules.segments = segments;
  rules.gop_frames = 15;
  rules.total_bits = total_bits;
  return rules;
}

TEST(CutIntoSegments, EvenSplitsStartAtGops) {
  CutRules rules = Rules(4, 1000000);
  const auto segments = CutIntoSegments(Flat(400), rules);
  ASSERT_EQ(segments.size(), 4u);
  long next = 0;
  int64_t bits = 0;
  for (const auto &seg : segments) {
    EXPECT_EQ(seg.first_frame, next);
    EXPECT_EQ(seg.first_frame % 15, 0);
    next += seg.frames;
    bits += seg.budget_bits;
  }
  EXPECT_EQ(next, 400);
  EXPECT_NEAR(static_cast<double>(bits), 1000000.0, 4.0);
}

TEST(CutIntoSegments, PrefersASceneCutNearTheIdealBoundary) {
  auto frames = Flat(400);
  frames[207].scene_cut = true;  // within a GOP of the ideal 200
  frames[130].scene_cut = true;  // too far from any ideal boundary
  CutRules rules = Rules(2, 1000);
  const auto segments = CutIntoSegments(frames, rules);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].first_frame, 207);
}

// After a segment that starts at a scene cut, the next boundary falls
// whole GOPs after it, where a single encode's GOPs begin: a segment that
// ended in a short GOP coded an I picture just before its buffer had to
// be full again, and the join lost a dB there.
TEST(CutIntoSegments, SegmentsAfterASceneCutHoldWholeGops) {
  auto frames = Flat(300);
  frames[72].scene_cut = true;  // within a GOP of the ideal 75
  CutRules rules = Rules(4, 1000);
  const auto segments = CutIntoSegments(frames, rules);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[1].first_frame, 72);
  for (size_t k = 1; k + 1 < segments.size(); ++k)
    EXPECT_EQ(segments[k].frames % 15, 0) << "segment " << k << " of " << segments[k].frames << " frames";
}

TEST(CutIntoSegments, ShortInputsGetFewerSegmentsOfFourGopsAtLeast) {
  CutRules rules = Rules(8, 1000);
  for (int frames : {1, 59, 60, 119, 130, 250}) {
    const auto segments = CutIntoSegments(Flat(frames), rules);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.size(), std::max<size_t>(1, frames / 60)) << frames;
    for (const auto &seg : segments) {
      if (segments.size() > 1) {
        EXPECT_GE(seg.frames, 60) << frames;
      }
    }
  }
}

TEST(CutIntoSegments, HarderSegmentsGetMoreBitsButLessThanInProportion) {
  auto frames = Flat(240);
  for (int f = 120; f < 240; ++f)
    frames[f].cost = 80.0;  // eight times as hard
  CutRules rules = Rules(2, 900000);
  const auto segments = CutIntoSegments(frames, rules);
  ASSERT_EQ(segments.size(), 2u);
  const double ratio = static_cast<double>(segments[1].budget_bits) / segments[0].budget_bits;
  EXPECT_GT(ratio, 2.0);
  EXPECT_LT(ratio, 8.0);
}

// A segment hard enough that its share would need more than the peak rate
// can bring in gets what the peak allows; the others share the rest by their
// costs, and a second one pushed over its limit by that is held too.
TEST(CutIntoSegments, NoBudgetAboveWhatThePeakRateBringsIn) {
  struct Case {
    std::vector<double> costs;  // per 60-frame segment
    double peak_per_frame;
    std::vector<double> expected_per_frame;
  };
  const Case cases[] = {
      {{10, 10, 10, 10}, 200, {100, 100, 100, 100}},  // no segment near the peak
      {{400, 10, 10, 10}, 150, {150, 250.0 / 3, 250.0 / 3, 250.0 / 3}},
      // The first one's surplus takes the second over the peak too.
      {{400, 60, 10, 10}, 140, {140, 140, 60, 60}},
  };
  for (const Case &c : cases) {
    std::vector<FrameMeasure> frames;
    for (double cost : c.costs)
      for (int f = 0; f < 60; ++f)
        frames.push_back({cost, false});
    CutRules rules = Rules(4, 100 * 240);
    rules.peak_bits_per_frame = c.peak_per_frame;
    const auto segments = CutIntoSegments(frames, rules);
    ASSERT_EQ(segments.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(static_cast<double>(segments[k].budget_bits), 60 * c.expected_per_frame[k], 1.0)
          << "peak " << c.peak_per_frame << ", segment " << k;
  }
}

}  // namespace
