#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "adaptive_quant.h"
#include "ontheflyratectlpass1.h"
#include "ratectl_fixture.h"

using namespace quarnkit;

namespace {

using ratectl_test::CodePicture;
using ratectl_test::Coding;
using ratectl_test::LogCapture;
using ratectl_test::Stream;
using ratectl_test::StreamSetup;

constexpr int kNonLinear = 1;

// A stream with its first-pass controller initialised and its first GOP
// (I + 3 P + 8 B frames unless asked otherwise) set up.
struct Pass1Stream {
  explicit Pass1Stream(const StreamSetup &setup) : stream(setup), ratectl(stream.params) { ratectl.Init(); }

  Picture &Start(int type, int np = 3, int nb = 8, int variance = 1000) {
    Picture &picture = stream.NewPicture(type, variance);
    picture.new_sequence = first;
    first = false;
    if (type == I_TYPE)
      ratectl.GopSetup(np, nb);
    ratectl.PictSetup(picture);
    return picture;
  }
  Coding Code(Picture &picture, int bytes) { return CodePicture(ratectl, picture, bytes); }

  LogCapture log;
  Stream stream;
  OnTheFlyPass1 ratectl;
  bool first = true;
};

struct InitCase {
  const char *name;
  StreamSetup setup;
  double rate;
  int reaction;
  int pict_bits;
  int fullness;
  double feedback_gain;
};

StreamSetup With(void (*change)(StreamSetup &)) {
  StreamSetup s;
  change(s);
  return s;
}

class Pass1Init : public ::testing::TestWithParam<InitCase> {};

TEST_P(Pass1Init, DerivesRatesAndBuffers) {
  const InitCase &c = GetParam();
  Stream stream(c.setup);
  OnTheFlyPass1 ratectl(stream.params);
  ratectl.Init();
  EXPECT_EQ(ratectl.rc_bit_rate, c.rate);
  EXPECT_EQ(ratectl.reaction, c.reaction);
  EXPECT_EQ(ratectl.pict_bits, c.pict_bits);
  for (int t = I_TYPE; t <= B_TYPE; ++t) {
    EXPECT_EQ(ratectl.type_vbuf_fullness[t], c.fullness);
    EXPECT_EQ(ratectl.complexity[t], 1.0);
  }
  EXPECT_NEAR(ratectl.feedback_gain, c.feedback_gain, 1e-12);
  EXPECT_TRUE(ratectl.stream_start);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Pass1Init,
    ::testing::Values(
        InitCase{"ConstantRate", StreamSetup{}, 5e6, 800000, 200000, 77419, 0.11394550273944805},
        // The target rate drives the budget; the peak rate the feedback.
        InitCase{"VariableRate", With([](StreamSetup &s) { s.target_bitrate = 3e6; }), 3e6, 480000, 120000, 46451,
                 0.11394550273944805},
        InitCase{"QuantFloor", With([](StreamSetup &s) { s.quant_floor = 4; }), 5e6, 800000, 200000, 51612,
                 0.11394550273944805},
        InitCase{"FieldPictures", With([](StreamSetup &s) { s.field_pictures = true; }), 5e6, 800000, 100000, 77419,
                 0.11394550273944805},
        InitCase{"Stills", With([](StreamSetup &s) { s.still_size = 40000; }), 5e6, 400000, 319960, 38709, 1.0}),
    [](const ::testing::TestParamInfo<InitCase> &info) { return std::string(info.param.name); });

TEST(Pass1Init, ComplexityMemoryFollowsTheBGroupLength) {
  const struct {
    int M;
    double p, b;
  } cases[] = {{1, 8.0, 1.0}, {2, 4.0, 4.0}, {3, 3.0, 7.0}, {4, 3.0, 7.0}};
  for (const auto &c : cases) {
    StreamSetup setup;
    setup.M = c.M;
    Stream stream(setup);
    OnTheFlyPass1 ratectl(stream.params);
    ratectl.Init();
    EXPECT_EQ(ratectl.complexity_weight[I_TYPE], 2.0) << c.M;
    EXPECT_EQ(ratectl.complexity_weight[P_TYPE], c.p) << c.M;
    EXPECT_EQ(ratectl.complexity_weight[B_TYPE], c.b) << c.M;
  }
}

TEST(Pass1InitDeathTest, BufferOfFewerThanFourPicturesIsFatal) {
  StreamSetup setup;
  setup.video_buffer_size = 4 * 200000 - 8;
  Stream stream(setup);
  OnTheFlyPass1 ratectl(stream.params);
  EXPECT_EXIT(ratectl.Init(), ::testing::ExitedWithCode(1),
              "Rate control can't cope with a video buffer smaller 4 frame intervals");
}

TEST(Pass1Init, BufferOfExactlyFourPicturesIsEnough) {
  StreamSetup setup;
  setup.video_buffer_size = 4 * 200000;
  Stream stream(setup);
  OnTheFlyPass1 ratectl(stream.params);
  ratectl.Init();
  EXPECT_EQ(ratectl.pict_bits, 200000);
}

struct GopCase {
  bool field_pictures;
  int np, nb;
  int i_fields, p_fields, b_fields;
};

TEST(Pass1GopSetup, CountsTheFieldsOfEachType) {
  const GopCase cases[] = {
      {false, 3, 8, 2, 6, 16},
      {false, 0, 0, 2, 0, 0},  // a GOP of its I frame only
      {true, 3, 8, 1, 7, 16},  // the I frame's second field is a P field
      {true, 0, 0, 1, 1, 0},
  };
  for (const GopCase &c : cases) {
    StreamSetup setup;
    setup.field_pictures = c.field_pictures;
    Pass1Stream s(setup);
    Picture &i0 = s.Start(I_TYPE, c.np, c.nb);
    EXPECT_EQ(s.ratectl.gop_fields_of_type[I_TYPE], c.i_fields);
    EXPECT_EQ(s.ratectl.gop_fields_of_type[P_TYPE], c.p_fields);
    EXPECT_EQ(s.ratectl.gop_fields_of_type[B_TYPE], c.b_fields);
    EXPECT_EQ(s.ratectl.gop_fields, c.i_fields + c.p_fields + c.b_fields);
    EXPECT_GT(s.ratectl.TargetPictureEncodingSize(), 0);
    (void)i0;
  }
}

// With M = 3 the first pictures of each type share the GOP budget by the
// fixed weights 1 : 1.7 : 3.4; a type seen before gets its share by its
// complexity estimate.
TEST(Pass1Targets, FirstOfEachTypeByWeightsThenByComplexity) {
  Pass1Stream s{StreamSetup{}};
  // GOP budget A = 5e6 * 24 fields / 50 fields per second = 2400000;
  // weighted fields 2/1 + 6/1.7 + 16/3.4.
  Picture &i0 = s.Start(I_TYPE);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 468965);
  EXPECT_TRUE(s.log.Contains(QUARN_LOG_DEBUG, "FIRST GOP INIT"));
  s.Code(i0, 25000);  // exactly the nominal 200000 bits: no overshoot

  Picture &p1 = s.Start(P_TYPE);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 275862);
  s.Code(p1, 25000);
  Picture &b2 = s.Start(B_TYPE);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 137931);
  s.Code(b2, 10000);

  Picture &p3 = s.Start(P_TYPE);
  const double *x = s.ratectl.complexity;
  const double weighted = 2 * x[I_TYPE] + 6 * x[P_TYPE] + 16 * x[B_TYPE];
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), static_cast<int>(2 * 2400000.0 * x[P_TYPE] / weighted));
  // The estimates are those of the coded pictures: bits times mean quantiser.
  EXPECT_DOUBLE_EQ(x[P_TYPE], p1.complexity);
  EXPECT_DOUBLE_EQ(x[B_TYPE], b2.complexity);
  EXPECT_DOUBLE_EQ(x[I_TYPE], i0.complexity);
  (void)p3;
}

TEST(Pass1Targets, LaterGopsShareTheirBudgetByComplexity) {
  Pass1Stream s{StreamSetup{}};
  s.Code(s.Start(I_TYPE, 1, 0), 25000);
  s.Code(s.Start(P_TYPE, 1, 0), 12500);
  Picture &i2 = s.Start(I_TYPE, 1, 0);
  EXPECT_TRUE(s.log.Contains(QUARN_LOG_DEBUG, "REST GOP INIT"));
  EXPECT_FALSE(s.ratectl.first_gop);
  const double *x = s.ratectl.complexity;
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(),
            static_cast<int>(2 * 400000.0 * x[I_TYPE] / (2 * x[I_TYPE] + 2 * x[P_TYPE])));
  (void)i2;
}

TEST(Pass1Targets, NeverBelow4000Bits) {
  StreamSetup setup;
  setup.bit_rate = 100000;  // a B picture's share would be 2758 bits
  Pass1Stream s(setup);
  s.Code(s.Start(I_TYPE), 500);
  s.Code(s.Start(P_TYPE), 500);
  s.Start(B_TYPE);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 4000);
}

TEST(Pass1Targets, NeverAboveThreeQuartersOfTheBuffer) {
  StreamSetup setup;
  setup.bit_rate = 50e6;
  setup.video_buffer_size = 8000000;
  Pass1Stream s(setup);
  s.Start(I_TYPE, 0, 100);  // its share would be 6642166 bits
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), 6000000);
}

// The GOP budget A in the picture's debug line, in bytes.
int LoggedBudgetBytes(const LogCapture &log) {
  int budget = -1;
  for (const auto &line : LogCapture::lines) {
    int t, a;
    if (line.first == QUARN_LOG_DEBUG && std::sscanf(line.second.c_str(), "Frame %*c T=%d A=%d", &t, &a) == 2)
      budget = a;
  }
  (void)log;
  return budget;
}

TEST(Pass1Budget, StreamBelowItsRateSavesNothingUp) {
  Pass1Stream s{StreamSetup{}};
  // The first GOP, and the first picture of the next (later pictures of a
  // GOP also see the planned excess of the GOP's earlier targets).
  const int types[] = {I_TYPE, B_TYPE, B_TYPE, P_TYPE, B_TYPE, B_TYPE, P_TYPE, I_TYPE};
  for (int type : types) {
    Picture &picture = s.Start(type);
    EXPECT_EQ(LoggedBudgetBytes(s.log), 300000);  // 2400000 bits
    s.Code(picture, 10000);                        // well below the nominal 25000 bytes
    EXPECT_EQ(s.ratectl.overshoot, 0);
    EXPECT_EQ(s.ratectl.nominal_total, s.ratectl.actual_total);
  }
}

TEST(Pass1Budget, OvershootNeverTakesMoreThanFourFifthsOfTheBudget) {
  StreamSetup setup;
  setup.video_buffer_size = 800000;  // strong feedback
  Pass1Stream s(setup);
  s.Code(s.Start(I_TYPE), 2500000);  // 20 Mbit in one picture
  EXPECT_LT(s.ratectl.overshoot, -15000000);
  for (int type : {B_TYPE, P_TYPE, I_TYPE}) {
    Picture &picture = s.Start(type);
    EXPECT_EQ(LoggedBudgetBytes(s.log), 60000);  // 0.2 * 5e6 * 24 / 50 bits
    EXPECT_GE(s.ratectl.TargetPictureEncodingSize(), 4000);
    s.Code(picture, 1000);
  }
}

TEST(Pass1Budget, OvershootReducesTheBudget) {
  Pass1Stream s{StreamSetup{}};
  s.Code(s.Start(I_TYPE), 35000);  // 80000 bits over the nominal picture
  EXPECT_EQ(s.ratectl.overshoot, -80000);
  s.Start(B_TYPE);
  // c = (int)(-80000 * gain); A = (int)((5e6 + c) * 24 / 50).
  const int c = static_cast<int>(-80000 * s.ratectl.feedback_gain);
  EXPECT_EQ(LoggedBudgetBytes(s.log), static_cast<int>((5e6 + c) * 24 / 50) / 8);
}

TEST(Pass1Quant, FlatMacroblocksAreBoostedAndRequantisedEveryTime) {
  StreamSetup setup;
  setup.activity_boost = 3.0;  // the option 2, plus 1
  setup.boost_variance_ceiling = 1000;
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE, 3, 8, 100);  // every macroblock below half the ceiling
  ASSERT_EQ(s.ratectl.InitialMacroBlockQuant(), RateCtl::ScaleQuant(kNonLinear, s.ratectl.base_quant));
  double previous_base = -1;
  int changes = 0;
  for (MacroBlock &mb : i0.macroblocks) {
    const int q = s.ratectl.MacroBlockQuant(mb);
    EXPECT_EQ(q, RateCtl::ScaleQuant(kNonLinear, s.ratectl.base_quant / 3.0));
    changes += s.ratectl.base_quant != previous_base;
    previous_base = s.ratectl.base_quant;
    Stream::AddCodedBytes(i0, 4000);  // far ahead of the target: the quantiser climbs
  }
  EXPECT_EQ(changes, static_cast<int>(i0.macroblocks.size()));
}

TEST(Pass1Quant, BoostFallsLinearlyToTheCeiling) {
  StreamSetup setup;
  setup.activity_boost = 3.0;
  setup.boost_variance_ceiling = 1000;
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE, 3, 8, 750);  // halfway between C/2 and C: boost 2
  for (MacroBlock &mb : i0.macroblocks) {
    const int q = s.ratectl.MacroBlockQuant(mb);
    EXPECT_EQ(q, RateCtl::ScaleQuant(kNonLinear, s.ratectl.base_quant / 2.0));
  }
}

// Macroblock indices at which the base quantiser changed, for a picture
// coded at twice the pace of its target (so that every recomputation gives
// a new value, except one at the first macroblock, which reproduces the
// picture's initial quantiser).
std::vector<int> RequantPositions(const StreamSetup &setup) {
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE, 3, 8, 5000);
  const int bytes_per_mb = s.ratectl.TargetPictureEncodingSize() / 4 / static_cast<int>(i0.macroblocks.size());
  std::vector<int> positions;
  double previous = s.ratectl.base_quant;
  for (size_t k = 0; k < i0.macroblocks.size(); ++k) {
    s.ratectl.MacroBlockQuant(i0.macroblocks[k]);
    if (s.ratectl.base_quant != previous)
      positions.push_back(static_cast<int>(k));
    previous = s.ratectl.base_quant;
    Stream::AddCodedBytes(i0, bytes_per_mb);
  }
  return positions;
}

TEST(Pass1Quant, RequantisedTwicePerRow) {
  StreamSetup setup;
  setup.mb_width = 8;
  setup.mb_rows = 2;
  EXPECT_EQ(RequantPositions(setup), (std::vector<int>{3, 7, 11, 15}));
}

TEST(Pass1Quant, OneMacroblockWideRowsRequantiseEveryMacroblock) {
  StreamSetup setup;
  setup.mb_width = 1;
  setup.mb_rows = 6;
  EXPECT_EQ(RequantPositions(setup), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Pass1Quant, PictureWithoutVarianceProgressesByMacroblocks) {
  Pass1Stream s{StreamSetup{}};
  Picture &i0 = s.Start(I_TYPE, 3, 8, 0);
  const int target = s.ratectl.TargetPictureEncodingSize();
  const int initial = s.ratectl.InitialMacroBlockQuant();
  // Coded exactly on target, macroblock by macroblock: the quantiser holds.
  const Coding coding = s.Code(i0, target / 8);
  for (int q : coding.quants) {
    EXPECT_GE(q, 1);
    EXPECT_LE(q, 112);
    EXPECT_LE(std::abs(q - initial), 1);
  }
  EXPECT_TRUE(std::isfinite(i0.mean_base_quant));
}

TEST(Pass1Quant, HugeOvershootClipsTheQuantiserToTheScale) {
  Pass1Stream s{StreamSetup{}};
  Picture &i0 = s.Start(I_TYPE);
  const Coding coding = s.Code(i0, 400000);
  EXPECT_EQ(coding.quants.back(), 112);
  EXPECT_LE(s.ratectl.base_quant, 112);
  // The next picture of the type starts from the overfull virtual buffer,
  // and its mean base quantiser stays a quantiser of the scale.
  Picture &i1 = s.Start(I_TYPE);
  EXPECT_EQ(s.ratectl.InitialMacroBlockQuant(), 112);
  EXPECT_EQ(s.ratectl.base_quant, 112);
  s.Code(i1, 25000);
  EXPECT_LE(i1.mean_base_quant, 112);
  EXPECT_GT(i1.mean_base_quant, 100);
}

TEST(Pass1Quant, EmptyVirtualBufferStartsAtTheBottomOfTheScale) {
  const struct {
    int q_scale_type;
    double lowest;
  } cases[] = {{0, 2}, {1, 1}};
  for (const auto &c : cases) {
    Pass1Stream s{StreamSetup{}};
    s.ratectl.type_vbuf_fullness[I_TYPE] = 0;
    Picture &i0 = s.stream.NewPicture(I_TYPE, 1000, c.q_scale_type);
    i0.new_sequence = true;
    s.ratectl.GopSetup(3, 8);
    s.ratectl.PictSetup(i0);
    EXPECT_EQ(s.ratectl.base_quant, c.lowest);
    EXPECT_EQ(s.ratectl.InitialMacroBlockQuant(), static_cast<int>(c.lowest));
  }
}

TEST(Pass1Quant, QuantFloorHoldsForUnboostedMacroblocks) {
  StreamSetup setup;
  setup.quant_floor = 10;
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE);
  const Coding coding = s.Code(i0, 100);  // far below target
  for (int q : coding.quants)
    EXPECT_GE(q, 10);
}

TEST(Pass1Update, RecordsThePicturesStatistics) {
  Pass1Stream s{StreamSetup{}};
  Picture &i0 = s.Start(I_TYPE);
  const Coding coding = s.Code(i0, 20000);
  EXPECT_EQ(coding.padding, 0);
  EXPECT_EQ(i0.padded, 0);
  double sum = 0;
  for (int q : coding.quants)
    sum += q;
  EXPECT_DOUBLE_EQ(i0.mean_mquant, sum / i0.macroblocks.size());
  EXPECT_DOUBLE_EQ(i0.complexity, 160000 * i0.mean_mquant);
  EXPECT_DOUBLE_EQ(i0.sum_mean_mquant, i0.mean_mquant);
  EXPECT_DOUBLE_EQ(i0.mean_activity, 1000.0);  // mean prediction-error variance
  EXPECT_EQ(s.ratectl.type_count[I_TYPE], 1);
  EXPECT_EQ(s.ratectl.type_bytes[I_TYPE], 20000.0);
}

// VCD high-resolution stills: still_size 40000 bytes, so the budget is
// 320000 bits less the byte the slices end in and the sequence end code,
// the target the budget less a sixteenth as margin, and the picture is
// padded up toward the budget.
constexpr int kStillBudget = 8 * 40000 - 8 - 32;
constexpr int kStillMargin = kStillBudget / 16;
struct StillCase {
  const char *name;
  int under;  // bits below the budget
  int padding_bytes;
  bool warned;
};

class Pass1HiResStill : public ::testing::TestWithParam<StillCase> {};

TEST_P(Pass1HiResStill, PadsShortPictures) {
  const StillCase &c = GetParam();
  StreamSetup setup;
  setup.still_size = 40000;
  setup.hires_vcd_still = 1;
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE, 0, 0);
  EXPECT_EQ(s.ratectl.still_margin, kStillMargin);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), kStillBudget - kStillMargin);
  EXPECT_TRUE(s.log.Contains(QUARN_LOG_DEBUG, "Setting VCD HR still overshoot margin to 2499 bytes"));
  const Coding coding = s.Code(i0, (kStillBudget - c.under) / 8);
  EXPECT_EQ(coding.padding, c.padding_bytes);
  EXPECT_EQ(i0.padded, c.padding_bytes > 0 ? 1 : 0);
  EXPECT_EQ(s.log.Contains(QUARN_LOG_WARN, "Rate overshoot: VCD hi-res still"), c.warned);
  // The stuffing counts as coded bits.
  EXPECT_EQ(s.ratectl.actual_total, kStillBudget - c.under + 8 * c.padding_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Stills, Pass1HiResStill,
    ::testing::Values(StillCase{"FarUnder", 30000, (30000 - 8192) / 8, false},
                      StillCase{"Under", 10000, 1250, false}, StillCase{"JustOverTheLimit", 16384, 2048, false},
                      StillCase{"PastTheLimit", 16392, (16392 - 8192) / 8, false},
                      StillCase{"WithinMargin", 8000, 1000, false}, StillCase{"OnTarget", 0, 0, false},
                      StillCase{"Over", -16000, 0, true}),
    [](const ::testing::TestParamInfo<StillCase> &info) { return std::string(info.param.name); });

TEST(Pass1HiResStill, OvershootBeyondTheMarginIsWarnedAbout) {
  StreamSetup setup;
  setup.still_size = 40000;
  setup.hires_vcd_still = 1;
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE, 0, 0);
  const Coding coding = s.Code(i0, 41250);  // 30037 bits over the target, the margin is 19997
  EXPECT_EQ(coding.padding, 0);
  EXPECT_TRUE(s.log.Contains(QUARN_LOG_WARN, "Rate overshoot: VCD hi-res still 1250 bytes too large! "));
}

TEST(Pass1Stills, OrdinaryStillsAreNeverPadded) {
  StreamSetup setup;
  setup.still_size = 40000;
  Pass1Stream s(setup);
  Picture &i0 = s.Start(I_TYPE, 0, 0);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), kStillBudget);
  EXPECT_EQ(s.Code(i0, 1000).padding, 0);
  // Every GOP of stills starts the estimates anew.
  s.Start(I_TYPE, 0, 0);
  EXPECT_TRUE(s.ratectl.first_gop);
  EXPECT_TRUE(s.ratectl.first_of_type[I_TYPE]);
  EXPECT_EQ(s.ratectl.TargetPictureEncodingSize(), kStillBudget);
}

}  // namespace

TEST(Pass1Quant, AdaptiveQuantisationRefinesFlatAndCoarsensBusyMacroblocks) {
  Pass1Stream s{StreamSetup{}};
  s.stream.params.adaptive_quant = ADAPTIVE_QUANT_VARIANCE;
  s.stream.params.adaptive_quant_strength = 1.0;
  s.stream.params.quant_floor = 16;  // the controller's quantiser mid-scale, room both ways
  Picture &i0 = s.Start(I_TYPE);
  // Sky and foliage alternating: half the macroblocks flat, half busy.
  for (size_t n = 0; n < i0.macroblocks.size(); ++n)
    i0.macroblocks[n].src_lum_variance = n % 2 == 0 ? 0 : 20000;
  for (size_t n = 0; n < i0.macroblocks.size(); ++n) {
    const int q = s.ratectl.MacroBlockQuant(i0.macroblocks[n]);
    const int controllers = s.ratectl.mb_quant;
    if (n % 2 == 0)
      EXPECT_LT(q, controllers) << "flat macroblock " << n;
    else
      EXPECT_GT(q, controllers) << "busy macroblock " << n;
  }
}
