/*
 * Checks that a segment plan comes back unchanged from its text form, that broken plans are
 * refused with a telling message, and how segment files are named. TwoSegments supplies the one
 * valid plan. Apart from an empty text and a bare first line, the broken texts are that plan as
 * FormatPlan writes it with one piece swapped, so formatting has to work before those refusals
 * mean anything.
 */
#include <gtest/gtest.h>

#include <string>

#include "segment_plan.h"

namespace {

SegmentPlan TwoSegments() {
  SegmentPlan plan;
  plan.input = "/films/a film.y4m";
  plan.input_bytes = 1000;
  plan.header_bytes = 40;
  plan.frame_bytes = 96;
  plan.frames = 10;
  plan.frame_rate = 30000.0 / 1001.0;
  plan.options = {"-f", "8", "--matrices", "hi-res"};
  // The segments must join up: 0 + 6 = 6 starts the second, and 6 + 4 = 10 matches `frames`. The
  // first budget needs more than 32 bits and the second name holds a space.
  plan.segments = {{0, 6, 123456789012LL, 1835008, 1835008, "/out/a.000.m2v"},
                   {6, 4, 42, 1835008, 1835008, "/out/a b.001.m2v"}};
  return plan;
}

TEST(SegmentPlan, FormatsAndParsesBackTheSame) {
  const SegmentPlan plan = TwoSegments();
  std::string text, error;
  ASSERT_TRUE(FormatPlan(plan, text, error)) << error;
  SegmentPlan back;
  ASSERT_TRUE(ParsePlan(text, back, error)) << error;
  EXPECT_EQ(back.input, plan.input);
  EXPECT_EQ(back.input_bytes, plan.input_bytes);
  // Compared exactly, so the text must carry enough digits of 30000/1001 to restore the same
  // double.
  EXPECT_EQ(back.frame_rate, plan.frame_rate);
  EXPECT_EQ(back.options, plan.options);
  ASSERT_EQ(back.segments.size(), 2u);
  EXPECT_EQ(back.segments[0].budget_bits, 123456789012LL);
  EXPECT_EQ(back.segments[1].first_frame, 6);
  EXPECT_EQ(back.segments[1].vbv_end_bits, 1835008);
  EXPECT_EQ(back.segments[1].output, "/out/a b.001.m2v");
}

TEST(SegmentPlan, RefusesNamesWithLineEnds) {
  SegmentPlan plan = TwoSegments();
  plan.options.push_back("-o\nsegment first 0");
  std::string text, error;
  EXPECT_FALSE(FormatPlan(plan, text, error));
  EXPECT_NE(error.find("line end"), std::string::npos);
}

// Each broken plan, with a word of the message it must give.
TEST(SegmentPlan, RefusesBrokenPlans) {
  std::string good, error;
  ASSERT_TRUE(FormatPlan(TwoSegments(), good, error));
  // Swaps the first match only, and `from` must occur in `good`. The line end in "frames 10\n"
  // keeps the match off the segments' own frame counts.
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    std::string text, message;
  } cases[] = {
      {"", "empty"},
      {"quarnplan 2\n", "not a segment plan"},
      {replaced("frames 10\n", "frames ten\n"), "unknown or malformed"},
      {replaced("frames 10\n", "frames -10\n"), "unknown or malformed"},
      {replaced("frames 10\n", ""), "lacks"},
      {replaced("frame-rate ", "frame-rate nan"), "frame-rate"},
      {replaced("first 6 ", "first 7 "), "starts at frame 7"},
      {replaced("frames 4 ", "frames 5 "), "cover 11 frames"},
      {replaced(" output /out/a.000.m2v", ""), "must read"},
      {replaced("bits 42 ", "bits 42x "), "must read"},
  };
  for (const auto &c : cases) {
    SegmentPlan plan;
    EXPECT_FALSE(ParsePlan(c.text, plan, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(SegmentPlan, SegmentNamesFollowThePlanNotAFormat) {
  EXPECT_EQ(SegmentOutputName("/work/film.plan", 3), "/work/film.003.m2v");
  // Three digits are a minimum width, not a limit.
  EXPECT_EQ(SegmentOutputName("film", 1234), "film.1234.m2v");
  EXPECT_EQ(SegmentOutputName("%d%s%n.plan", 0), "%d%s%n.000.m2v");
}

}  // namespace
