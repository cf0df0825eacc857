#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "ontheflyratectlpass2.h"
#include "ratectl_fixture.h"

using namespace quarnkit;

namespace {

using ratectl_test::CodePicture;
using ratectl_test::Coding;
using ratectl_test::LogCapture;
using ratectl_test::Stream;
using ratectl_test::StreamSetup;

constexpr int kNonLinear = 1;

// A stream whose pictures have been through the first pass (their coded
// size and mean base quantiser are set) and a second-pass controller that
// works on them GOP by GOP, as the sequence encoder drives it.
struct Pass2Stream {
  explicit Pass2Stream(const StreamSetup &setup) : stream(setup), ratectl(stream.params) { ratectl.Init(); }

  // A first-pass picture of `bytes` bytes coded at mean base quantiser q.
  Picture &FirstPass(int type, int bytes, double q) {
    Picture &picture = stream.NewPicture(type);
    picture.new_sequence = first;
    first = false;
    Stream::SetCodedBytes(picture, bytes);
    picture.mean_base_quant = q;
    picture.mean_mquant = q;
    return picture;
  }
  void GopSetup(const std::deque<Picture *> &gop) { ratectl.GopSetup(gop.begin(), gop.end()); }

  // Sets up the picture; re-codes it at `bytes` (by default its target) if
  // the controller asks for it, else keeps it. Returns whether it was
  // re-coded.
  bool Pass2(Picture &picture, int bytes = -1) {
    ratectl.PictSetup(picture);
    if (ratectl.ReencodeRequired()) {
      last = CodePicture(ratectl, picture, bytes >= 0 ? bytes : ratectl.TargetPictureEncodingSize() / 8);
      return true;
    }
    int padding = -1;
    ratectl.PictUpdate(picture, padding);
    last = Coding{};
    last.padding = padding;
    return false;
  }

  LogCapture log;
  Stream stream;
  OnTheFlyPass2 ratectl;
  Coding last;
  bool first = true;
};

// A one-picture GOP of a 5 Mbit/s, 25 frame/s constant-rate stream: its
// target is the nominal 200000 bits whatever its size.
struct DecisionCase {
  const char *name;
  int bytes;
  double q;
  double quant_floor;
  bool recode;
};

class Pass2Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Pass2Decision, KeepsWhatIsCloseEnoughToTheTarget) {
  const DecisionCase &c = GetParam();
  StreamSetup setup;
  setup.quant_floor = c.quant_floor;
  Pass2Stream s(setup);
  Picture &i0 = s.FirstPass(I_TYPE, c.bytes, c.q);
  s.GopSetup({&i0});
  s.ratectl.PictSetup(i0);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 200000);
  EXPECT_EQ(s.ratectl.ReencodeRequired(), c.recode);
  EXPECT_TRUE(s.log.Contains(QUARN_LOG_INFO, c.recode ? "RENC: 0 - reencode actual" : "SKIP: 0 - reencode actual"));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Pass2Decision,
    ::testing::Values(DecisionCase{"OnTarget", 25000, 8, 0, false},
                      DecisionCase{"TenPercentOver", 27500, 8, 0, false},
                      DecisionCase{"JustMoreThanTenPercentOver", 27501, 8, 0, true},
                      DecisionCase{"FifteenPercentOver", 28750, 8, 0, true},
                      DecisionCase{"TenPercentUnder", 22500, 8, 0, false},
                      DecisionCase{"JustMoreThanTenPercentUnder", 22499, 8, 0, true},
                      DecisionCase{"FifteenPercentUnderAtQuant1", 21250, 1.0, 0, false},
                      DecisionCase{"FifteenPercentUnderAtTheFloor", 21250, 4.0, 4, false},
                      DecisionCase{"FifteenPercentUnderAboveTheFloor", 21250, 4.5, 4, true},
                      DecisionCase{"FarOverAtTheFloor", 50000, 4.0, 4, true}),
    [](const ::testing::TestParamInfo<DecisionCase> &info) { return std::string(info.param.name); });

TEST(Pass2Decision, FullBufferPressureRecodesAnyOvershoot) {
  Pass2Stream s{StreamSetup{}};
  const double slack = 1835008 - 600000;  // buffer less three pictures at the peak rate
  EXPECT_EQ(s.ratectl.buffer_slack, slack);
  // A first GOP that overshoots by exactly the slack.
  Picture &i0 = s.FirstPass(I_TYPE, 25000, 8);
  s.GopSetup({&i0});
  EXPECT_FALSE(s.Pass2(i0));
  Picture &i1st = s.FirstPass(I_TYPE, 50000, 8);
  s.GopSetup({&i1st});
  EXPECT_TRUE(s.Pass2(i1st, (200000 + 1235008) / 8));  // the re-coding missed badly
  EXPECT_EQ(s.ratectl.overshoot, -1235008);

  Picture &i1 = s.FirstPass(I_TYPE, 10000, 8);
  s.GopSetup({&i1});
  s.ratectl.PictSetup(i1);
  const int target = s.ratectl.TargetPictureEncodingSize();
  EXPECT_LT(target, 200000);  // the overshoot is fed back
  Stream::SetCodedBytes(i1, target / 8 + 1);
  s.ratectl.InitPict(i1);
  EXPECT_TRUE(s.ratectl.ReencodeRequired());

  // Without pressure the same small excess is kept.
  Pass2Stream calm{StreamSetup{}};
  Picture &j0 = calm.FirstPass(I_TYPE, 25001, 8);
  calm.GopSetup({&j0});
  calm.ratectl.PictSetup(j0);
  EXPECT_FALSE(calm.ratectl.ReencodeRequired());
}

TEST(Pass2Quant, RecodedQuantiserFollowsTheFirstPassResult) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 37500, 8);  // 1.5 times its target
  s.GopSetup({&i0});
  s.ratectl.PictSetup(i0);
  ASSERT_TRUE(s.ratectl.ReencodeRequired());
  EXPECT_DOUBLE_EQ(s.ratectl.base_quant, 12.0);
  EXPECT_EQ(s.ratectl.InitialMacroBlockQuant(), 12);
}

TEST(Pass2Quant, NeverBelowTheFloor) {
  const struct {
    double quant_floor;
    int scale;
  } cases[] = {{0, 1}, {4, 4}, {6, 6}};
  for (const auto &c : cases) {
    StreamSetup setup;
    setup.quant_floor = c.quant_floor;
    Pass2Stream s(setup);
    Picture &i0 = s.FirstPass(I_TYPE, 250, 20);  // a hundredth of its target
    s.GopSetup({&i0});
    s.ratectl.PictSetup(i0);
    ASSERT_TRUE(s.ratectl.ReencodeRequired());
    EXPECT_FALSE(s.ratectl.reencode_scaled);  // the floor, not the scaling, set the quantiser
    EXPECT_EQ(s.ratectl.base_quant, std::max(1.0, c.quant_floor));
    const Coding coding = CodePicture(s.ratectl, i0, 25000);
    for (int q : coding.quants)
      EXPECT_GE(q, c.scale);
    EXPECT_GE(i0.mean_base_quant, std::max(1.0, c.quant_floor));
  }
}

TEST(Pass2Quant, HugePictureRecodesAtTheTopOfTheScale) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 250000, 20);  // ten times its target
  s.GopSetup({&i0});
  s.ratectl.PictSetup(i0);
  ASSERT_TRUE(s.ratectl.ReencodeRequired());
  EXPECT_EQ(s.ratectl.base_quant, 112);
  const Coding coding = CodePicture(s.ratectl, i0, 30000);
  for (int q : coding.quants)
    EXPECT_EQ(q, 112);
}

TEST(Pass2Quant, EmptyPictureGivesFiniteDecisions) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 0, 6);
  Picture &p1 = s.FirstPass(P_TYPE, 25000, 6);
  s.GopSetup({&i0, &p1});
  s.ratectl.PictSetup(i0);
  EXPECT_GE(s.ratectl.TargetPictureEncodingSize(), 1);
  EXPECT_TRUE(s.ratectl.ReencodeRequired());  // far under target above the floor
  EXPECT_EQ(s.ratectl.base_quant, 1.0);
  EXPECT_EQ(s.ratectl.InitialMacroBlockQuant(), 1);
}

// With 45 macroblock columns the quantiser is re-rounded every 11
// macroblocks, and its rounding errors are carried so that the mean
// follows the unrounded quantiser.
TEST(Pass2Quant, ErrorDiffusionEveryQuarterRow) {
  StreamSetup setup;
  setup.mb_width = 45;
  setup.mb_rows = 4;
  Pass2Stream s(setup);
  Picture &i0 = s.FirstPass(I_TYPE, 37500, 4.2);  // 1.5 times its target: Q = 6.3
  s.GopSetup({&i0});
  s.ratectl.PictSetup(i0);
  ASSERT_TRUE(s.ratectl.ReencodeRequired());
  ASSERT_NEAR(s.ratectl.base_quant, 6.3, 1e-9);
  const Coding coding = CodePicture(s.ratectl, i0, 25000);
  int previous = coding.initial_quant, changes = 0;
  for (size_t k = 0; k < coding.quants.size(); ++k) {
    if (coding.quants[k] != previous) {
      EXPECT_EQ(k % 11, 10u) << k;
      ++changes;
    }
    previous = coding.quants[k];
  }
  EXPECT_GT(changes, 0);
  EXPECT_NEAR(i0.mean_base_quant, 6.3, 0.1);
  EXPECT_NEAR(i0.mean_mquant, 6.3, 0.1);
}

TEST(Pass2Quant, NarrowPicturesStillDiffuseTheirRoundingErrors) {
  StreamSetup setup;
  setup.mb_width = 2;
  setup.mb_rows = 20;
  Pass2Stream s(setup);
  Picture &i0 = s.FirstPass(I_TYPE, 37500, 4.2);
  s.GopSetup({&i0});
  s.Pass2(i0, 25000);
  EXPECT_NEAR(i0.mean_base_quant, 6.3, 0.1);
}

TEST(Pass2Targets, EqualComplexityGivesEqualTargets) {
  Pass2Stream s{StreamSetup{}};
  std::deque<Picture *> gop;
  for (int type : {I_TYPE, B_TYPE, B_TYPE, P_TYPE})
    gop.push_back(&s.FirstPass(type, 25000, 5));
  s.GopSetup(gop);
  for (Picture *picture : gop) {
    EXPECT_FALSE(s.Pass2(*picture));
    EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 200000);
  }
  EXPECT_EQ(s.ratectl.getEncodedFrames(), 4);
  EXPECT_DOUBLE_EQ(s.ratectl.getStreamComplexity(), 4 * 200000 * 5.0);
}

TEST(Pass2Targets, GopBudgetIsSharedByComplexity) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 50000, 5);
  Picture &p1 = s.FirstPass(P_TYPE, 25000, 6);
  Picture &b2 = s.FirstPass(B_TYPE, 12500, 4);
  s.GopSetup({&i0, &p1, &b2});
  const double xhi = 400000 * 5.0 + 200000 * 6.0 + 100000 * 4.0;
  const double budget = 3 * 200000;
  s.ratectl.PictSetup(i0);
  EXPECT_EQ(s.ratectl.gop_xhi, xhi);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), static_cast<int>(budget * 400000 * 5.0 / xhi));
}

// An I picture that takes its planned share, well above the nominal
// picture size, is no overshoot: the rest of the GOP keeps its targets and
// the GOP ends on its budget.
TEST(Pass2Targets, PlannedShareOfAnIPictureIsNoOvershoot) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 75000, 5);
  Picture &p1 = s.FirstPass(P_TYPE, 25000, 5);
  Picture &p2 = s.FirstPass(P_TYPE, 25000, 5);
  s.GopSetup({&i0, &p1, &p2});
  int total = 0;
  for (Picture *picture : {&i0, &p1, &p2}) {
    s.ratectl.PictSetup(*picture);
    const int expected = picture == &i0 ? 360000 : 120000;  // 600000 bits shared 3 : 1 : 1
    EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), expected);
    CodePicture(s.ratectl, *picture, expected / 8);
    total += picture->EncodedSize();
  }
  EXPECT_EQ(total, 600000);
  EXPECT_EQ(s.ratectl.overshoot, 0);
}

TEST(Pass2Targets, UnplannedOvershootIsFedBack) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 75000, 5);
  Picture &p1 = s.FirstPass(P_TYPE, 25000, 5);
  s.GopSetup({&i0, &p1});
  s.ratectl.PictSetup(i0);
  const int target = s.ratectl.TargetPictureEncodingSize();
  CodePicture(s.ratectl, i0, (target + 80000) / 8);  // 80000 bits over its target
  s.ratectl.PictSetup(p1);
  const double rate = 5e6 - 80000 * s.ratectl.feedback_gain;
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), static_cast<int>(4 * rate / 50 * 0.25));
}

TEST(Pass2Targets, GopWithoutComplexitySharesItsBudgetEqually) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 25000, 0);
  Picture &p1 = s.FirstPass(P_TYPE, 25000, 0);
  s.GopSetup({&i0, &p1});
  for (Picture *picture : {&i0, &p1}) {
    s.ratectl.PictSetup(*picture);
    EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 200000);
    EXPECT_FALSE(s.ratectl.ReencodeRequired());
    int padding;
    s.ratectl.PictUpdate(*picture, padding);
  }
}

TEST(Pass2Gops, EachGopGetsItsOwnLookAhead) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 25000, 5);
  Picture &i1 = s.FirstPass(I_TYPE, 30000, 7);
  s.GopSetup({&i0});
  s.GopSetup({&i1});  // pass 1 may finish a GOP before pass 2 starts the one before
  EXPECT_EQ(s.ratectl.gop_stats.size(), 2u);
  s.Pass2(i0);
  EXPECT_EQ(s.ratectl.gop_xhi, 200000 * 5.0);
  s.Pass2(i1);
  EXPECT_EQ(s.ratectl.gop_xhi, 240000 * 7.0);
  EXPECT_TRUE(s.ratectl.gop_stats.empty());
}

TEST(Pass2Gops, EmptyRangeQueuesNothing) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 25000, 5);
  const std::deque<Picture *> none;
  s.ratectl.GopSetup(none.begin(), none.end());
  EXPECT_TRUE(s.ratectl.gop_stats.empty());
  s.GopSetup({&i0});
  s.Pass2(i0);
  EXPECT_EQ(s.ratectl.gop_xhi, 200000 * 5.0);
  EXPECT_EQ(s.ratectl.gop_fields, 2);
}

TEST(Pass2GopsDeathTest, PictureWithoutItsGopIsAnInternalError) {
  Stream stream{StreamSetup{}};
  OnTheFlyPass2 ratectl(stream.params);
  ratectl.Init();
  Picture &i0 = stream.NewPicture(I_TYPE);
  EXPECT_DEATH(ratectl.PictSetup(i0), "gop_stats.empty");
}

TEST(Pass2Gops, FieldPicturesStartTheirGopOnce) {
  StreamSetup setup;
  setup.field_pictures = true;
  Pass2Stream s(setup);
  std::deque<Picture *> gops[2];
  for (auto &gop : gops) {
    Picture &top = s.FirstPass(I_TYPE, 12500, 5);
    Picture &bottom = s.FirstPass(P_TYPE, 12500, 5);
    bottom.g_idx = 0;  // the second field of the I frame
    bottom.secondfield = true;
    Picture &p = s.FirstPass(P_TYPE, 12500, 5);
    gop = {&top, &bottom, &p};
  }
  Stream::SetCodedBytes(*gops[1][0], 15000);
  for (auto &gop : gops)
    s.GopSetup(gop);
  for (auto &gop : gops)
    for (Picture *picture : gop) {
      s.Pass2(*picture);
      EXPECT_EQ(s.ratectl.gop_fields, 3);
    }
  EXPECT_EQ(s.ratectl.gop_xhi, (120000 + 2 * 100000) * 5.0);
  EXPECT_EQ(s.ratectl.getEncodedFrames(), 6);
}

TEST(Pass2Update, NoStuffingEvenForStills) {
  StreamSetup setup;
  setup.still_size = 40000;
  setup.hires_vcd_still = 1;
  Pass2Stream s(setup);
  Picture &i0 = s.FirstPass(I_TYPE, 20000, 8);  // half its target
  s.GopSetup({&i0});
  EXPECT_TRUE(s.Pass2(i0, 15000));
  EXPECT_EQ(s.last.padding, 0);
  Picture &i1 = s.FirstPass(I_TYPE, 40000, 8);
  s.GopSetup({&i1});
  EXPECT_FALSE(s.Pass2(i1));
  EXPECT_EQ(s.last.padding, 0);
  // The still's bytes less the byte the slices end in and the end code.
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 320000 - 8 - 32);
}

TEST(Pass2Update, KeptPictureKeepsItsFirstPassQuantiser) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 25000, 7.5);
  s.GopSetup({&i0});
  EXPECT_FALSE(s.Pass2(i0));
  EXPECT_EQ(i0.mean_base_quant, 7.5);
  EXPECT_EQ(i0.sum_mean_mquant, 7.5);
  EXPECT_EQ(s.ratectl.under, 0);
}

TEST(Pass2Update, RecodedPictureCorrectsLaterScaling) {
  Pass2Stream s{StreamSetup{}};
  Picture &i0 = s.FirstPass(I_TYPE, 37500, 8);
  s.GopSetup({&i0});
  EXPECT_TRUE(s.Pass2(i0, 27500));  // the re-coding came out 10 % over its target
  EXPECT_NEAR(s.ratectl.size_correction, (4.0 + 1.1) / 5, 1e-12);
  EXPECT_EQ(s.ratectl.under, 200000 - 220000);
  EXPECT_DOUBLE_EQ(i0.mean_base_quant, 12.0);
}

// Variable bit rate: 8 Mbit/s peak, 3 Mbit/s target; every first-pass
// picture is coded at the peak rate. Re-coded pictures come out at the
// size their quantiser predicts (bits inversely proportional to it).
double SteadyStateRate(int stream_frames, bool field_pictures = false) {
  StreamSetup setup;
  setup.bit_rate = 8e6;
  setup.target_bitrate = 3e6;
  setup.stream_frames = stream_frames;
  setup.field_pictures = field_pictures;
  Pass2Stream s(setup);
  const double picture_rate = field_pictures ? 50 : 25;
  const int first_bytes = field_pictures ? 20000 : 40000;
  const double first_q = 5;
  int64_t tail_bits = 0;
  int tail_pictures = 0;
  for (int g = 0; g < 60; ++g) {
    std::deque<Picture *> gop;
    for (int k = 0; k < 12; ++k)
      gop.push_back(&s.FirstPass(k == 0 ? I_TYPE : P_TYPE, first_bytes, first_q));
    if (field_pictures) {
      gop[1]->g_idx = 0;
      gop[1]->secondfield = true;
    }
    s.GopSetup(gop);
    for (Picture *picture : gop) {
      s.ratectl.PictSetup(*picture);
      if (s.ratectl.ReencodeRequired()) {
        CodePicture(s.ratectl, *picture, static_cast<int>(first_bytes * first_q / s.ratectl.base_quant));
      } else {
        int padding;
        s.ratectl.PictUpdate(*picture, padding);
      }
      if (g >= 30) {
        tail_bits += picture->EncodedSize();
        ++tail_pictures;
      }
    }
  }
  return tail_bits * picture_rate / tail_pictures;
}

TEST(Pass2VariableRate, SettlesOnTheTargetRateNotThePeak) {
  EXPECT_NEAR(SteadyStateRate(120), 3e6, 0.05 * 3e6);
  EXPECT_NEAR(SteadyStateRate(0), 3e6, 0.05 * 3e6);
  EXPECT_NEAR(SteadyStateRate(240, true), 3e6, 0.05 * 3e6);
}

TEST(Pass2VariableRate, FirstPictureMeasuresItsComplexityAgainstItsGop) {
  StreamSetup setup;
  setup.bit_rate = 8e6;
  setup.target_bitrate = 3e6;
  Pass2Stream s(setup);
  Picture &i0 = s.FirstPass(I_TYPE, 30000, 5);
  Picture &p1 = s.FirstPass(P_TYPE, 15000, 5);
  s.GopSetup({&i0, &p1});
  s.ratectl.PictSetup(i0);
  EXPECT_EQ(s.ratectl.mean_stream_xhi, s.ratectl.mean_gop_xhi);
  EXPECT_EQ(s.ratectl.blend, 0.0);
  // The target rate, for a picture of 4/3 the GOP's mean complexity.
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), static_cast<int>(3e6 / 25 * 4 / 3));
  EXPECT_TRUE(s.log.Contains(QUARN_LOG_INFO, "Mean strm Xhi = 900000 mean gop Xhi = 900000 pXhibr=0.0000"));
}

// An easy B picture of a variable-rate stream (here a twentieth of its
// GOP's mean complexity): the classic floor lifts it to a third of the
// target rate, five times what it needs, so it is re-coded at a much finer
// quantiser; by complexity it keeps its share. On easy pans the lifted B
// pictures overshot the target until the references starved at the top
// of the quantiser scale and the stream ended at twice its target.
TEST(Pass2VariableRate, EasyPictureFloorFollowsItsComplexity) {
  for (const bool by_complexity : {false, true}) {
    StreamSetup setup;
    setup.bit_rate = 8e6;
    setup.target_bitrate = 3e6;
    Pass2Stream s(setup);
    s.stream.params.rate_floor_by_complexity = by_complexity;
    Picture &i0 = s.FirstPass(I_TYPE, 60000, 5);
    Picture &p1 = s.FirstPass(P_TYPE, 20000, 5);
    Picture &b1 = s.FirstPass(B_TYPE, 1000, 5);
    Picture &b2 = s.FirstPass(B_TYPE, 1000, 5);
    s.GopSetup({&i0, &p1, &b1, &b2});
    s.Pass2(i0);
    s.Pass2(p1);
    s.ratectl.PictSetup(b1);
    const int classic_floor = static_cast<int>(3e6 / 3 / 25);
    if (by_complexity) {
      EXPECT_LT(s.ratectl.TargetPictureEncodingSize(), 1000 * 8);
    } else {
      EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), classic_floor);
      EXPECT_TRUE(s.ratectl.ReencodeRequired());  // at a finer quantiser
      EXPECT_LT(s.ratectl.base_quant, 5 / 4.0);
    }
  }
}

// A second run that knows the stream's length and complexity: the targets
// of the whole stream add up to its duration times the target rate.
struct KnownCase {
  const char *name;
  bool field_pictures;
  double frame_rate, decode_frame_rate;
};

class Pass2KnownComplexity : public ::testing::TestWithParam<KnownCase> {};

TEST_P(Pass2KnownComplexity, TargetsAddUpToTheStreamBudget) {
  const KnownCase &c = GetParam();
  StreamSetup setup;
  setup.bit_rate = 8e6;
  setup.target_bitrate = 3e6;
  setup.field_pictures = c.field_pictures;
  setup.frame_rate = c.frame_rate;
  setup.decode_frame_rate = c.decode_frame_rate;
  const int pictures = 36;
  const double picture_rate = c.decode_frame_rate * (c.field_pictures ? 2 : 1);
  const double budget = pictures * 3e6 / picture_rate;
  // Complexities in the proportions 1 : 3 : 5, first-pass sizes at the
  // budget, all at quantiser 6.
  const double weights[3] = {1, 3, 5};
  setup.stream_frames = pictures;
  setup.stream_complexity = 0;
  std::vector<int> bytes;
  for (int k = 0; k < pictures; ++k) {
    bytes.push_back(static_cast<int>(budget * weights[k % 3] / (9 * (pictures / 3)) / 8));
    setup.stream_complexity += 8.0 * bytes.back() * 6;
  }
  Pass2Stream s(setup);
  double targets = 0;
  for (int k = 0; k < pictures; k += 3) {
    std::deque<Picture *> gop;
    for (int j = 0; j < 3; ++j)
      gop.push_back(&s.FirstPass(j == 0 ? I_TYPE : P_TYPE, bytes[k + j], 6));
    if (c.field_pictures) {
      gop[1]->g_idx = 0;
      gop[1]->secondfield = true;
    }
    s.GopSetup(gop);
    for (Picture *picture : gop) {
      EXPECT_FALSE(s.Pass2(*picture)) << k;
      EXPECT_GT(s.ratectl.bits_per_xhi, 0);
      targets += s.ratectl.TargetPictureEncodingSize();
    }
  }
  EXPECT_NEAR(targets, budget, pictures * 8.0);
  EXPECT_EQ(s.ratectl.getEncodedFrames(), pictures);
  EXPECT_DOUBLE_EQ(s.ratectl.getStreamComplexity(), setup.stream_complexity);
}

INSTANTIATE_TEST_SUITE_P(Rates, Pass2KnownComplexity,
                         ::testing::Values(KnownCase{"Frames", false, 25, 25},
                                           KnownCase{"Pulldown", false, 30000.0 / 1001, 24000.0 / 1001},
                                           KnownCase{"Fields", true, 25, 25}),
                         [](const ::testing::TestParamInfo<KnownCase> &info) { return std::string(info.param.name); });

TEST(Pass2KnownComplexity, StreamLongerThanAnnouncedFallsBackToItsOwnFigures) {
  StreamSetup setup;
  setup.bit_rate = 8e6;
  setup.target_bitrate = 3e6;
  setup.stream_frames = 2;
  setup.stream_complexity = 2 * 120000 * 6.0;
  Pass2Stream s(setup);
  for (int g = 0; g < 3; ++g) {
    Picture &i0 = s.FirstPass(I_TYPE, 15000, 6);
    s.GopSetup({&i0});
    s.Pass2(i0);
    EXPECT_EQ(s.ratectl.bits_per_xhi != 0, g < 2) << g;
    EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 120000) << g;
  }
}

}  // namespace

// The decoder's buffer of a variable-rate stream, modelled apart from the
// controller: it fills at the peak rate up to its size between removals.
struct BufferTrace {
  double buffer, fill;
  double occupancy = buffer;  // just before the next removal
  double lowest = buffer;     // just after a removal
  void Remove(int64_t bits) {
    occupancy -= static_cast<double>(bits);
    lowest = std::min(lowest, occupancy);
    occupancy = std::min(buffer, occupancy + fill);
  }
};

// 8 Mbit/s peak, 7.8 Mbit/s average, GOPs of 12 frames whose first-pass
// sizes are `bytes(picture number)`; a picture coded again comes out 8%
// over its target, as a coding within the tolerance may.
template <typename Sizes>
BufferTrace CodeVariableRateStream(int gops, double end_fullness, Sizes bytes) {
  StreamSetup setup;
  setup.bit_rate = 8e6;
  setup.target_bitrate = 7.8e6;
  setup.stream_frames = 12 * gops;
  setup.vbv_end_fullness_bits = end_fullness;
  Pass2Stream s(setup);
  BufferTrace trace{static_cast<double>(setup.video_buffer_size), setup.bit_rate / 25};
  for (int g = 0; g < gops; ++g) {
    std::deque<Picture *> gop;
    for (int k = 0; k < 12; ++k)
      gop.push_back(&s.FirstPass(k == 0 ? I_TYPE : P_TYPE, bytes(12 * g + k), 8));
    s.GopSetup(gop);
    for (Picture *picture : gop) {
      s.ratectl.PictSetup(*picture);
      if (s.ratectl.ReencodeRequired()) {
        CodePicture(s.ratectl, *picture, static_cast<int>(1.08 * s.ratectl.TargetPictureEncodingSize() / 8));
      } else {
        int padding;
        s.ratectl.PictUpdate(*picture, padding);
      }
      trace.Remove(picture->EncodedSize());
    }
  }
  return trace;
}

// Pictures that each ask for a little more than the peak rate gives drain
// the buffer; a stream asked to end with it full again gives its last
// pictures less, wherever its length ends a GOP.
TEST(Pass2Buffer, LastPicturesLeaveTheFullnessAsked) {
  const double buffer = StreamSetup{}.video_buffer_size;
  const auto heavy = [](int k) { return k % 12 == 0 ? 80000 : 41000; };
  for (int gops : {1, 3}) {
    const BufferTrace unconstrained = CodeVariableRateStream(gops, 0, heavy);
    EXPECT_LT(unconstrained.occupancy, buffer) << gops << " GOPs: the fixture does not drain the buffer";
    for (double asked : {buffer / 2, buffer}) {
      const BufferTrace trace = CodeVariableRateStream(gops, asked, heavy);
      EXPECT_GE(trace.occupancy, asked) << gops << " GOPs, asked " << asked;
    }
  }
}
