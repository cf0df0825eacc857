/*
 * Checks what the rate controllers share: which set-up steps PictSetup runs for a picture, and how
 * controller state is created, saved and restored. The set-up tests use a controller that merely
 * logs the calls it gets. The roll-back tests drive two first-pass controllers over the same
 * pictures, let one of them code a picture and abandon it, and then demand equal state and equal
 * quantisers. A roll-back takes a fixed order: NewState and Set before the attempt, SetState after
 * it, then the set-up again before recoding.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ontheflyratectlpass1.h"
#include "ontheflyratectlpass2.h"
#include "ratectl_fixture.h"

using namespace quarnkit;

namespace {

using ratectl_test::CodePicture;
using ratectl_test::Coding;
using ratectl_test::LogCapture;
using ratectl_test::Stream;
using ratectl_test::StreamSetup;

// A state with nothing to save, there to satisfy the RateCtl constructor. Set ignores its argument
// and Get returns the object itself.
struct EmptyState : RateCtlState {
  RateCtlState *New() const override { return new EmptyState(); }
  void Set(const RateCtlState &) override {}
  const RateCtlState &Get() const override { return *this; }
};

// Records which of the set-up steps PictSetup takes.
class RecordingRateCtl : public RateCtl {
 public:
  explicit RecordingRateCtl(EncoderParams &params) : RateCtl(params, empty) {}
  void Init() override {}
  void PictUpdate(Picture &, int &padding) override { padding = 0; }
  int MacroBlockQuant(const MacroBlock &) override { return 2; }
  int InitialMacroBlockQuant() override { return 2; }
  double SumAvgActivity() override { return 0; }
  void InitSeq() override { calls.push_back("InitSeq"); }
  void InitGOP() override { calls.push_back("InitGOP"); }
  void InitPict(Picture &) override { calls.push_back("InitPict"); }

  EmptyState empty;
  std::vector<std::string> calls;
};

// One picture position and the set-up calls it must cause. The vectors are compared whole, so
// order and repetition count as well as presence.
struct SetupCase {
  const char *name;
  int type;
  bool new_sequence;
  int g_idx;
  bool secondfield;
  std::vector<std::string> expected;
};

class PictSetupOrder : public ::testing::TestWithParam<SetupCase> {};

TEST_P(PictSetupOrder, StartsWhatThePictureStarts) {
  const SetupCase &c = GetParam();
  Stream stream(StreamSetup{});
  RecordingRateCtl ratectl(stream.params);
  Picture &picture = stream.NewPicture(c.type);
  // NewPicture derives g_idx from the type alone (0 for I, otherwise 1), so the case's values have
  // to be written over it before PictSetup reads the picture.
  picture.new_sequence = c.new_sequence;
  picture.g_idx = c.g_idx;
  picture.secondfield = c.secondfield;
  ratectl.PictSetup(picture);
  EXPECT_EQ(ratectl.calls, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictSetupOrder,
    ::testing::Values(
        SetupCase{"FirstOfSequence", I_TYPE, true, 0, false, {"InitSeq", "InitGOP", "InitPict"}},
        SetupCase{"FirstOfGop", I_TYPE, false, 0, false, {"InitGOP", "InitPict"}},
        SetupCase{"BInsideGop", B_TYPE, false, 4, false, {"InitPict"}},
        SetupCase{"PInsideGop", P_TYPE, false, 3, false, {"InitPict"}},
        // The second field of a GOP's I frame shares its g_idx of 0 but
        // belongs to the GOP already started.
        SetupCase{"SecondFieldOfIFrame", P_TYPE, false, 0, true, {"InitPict"}}),
    [](const ::testing::TestParamInfo<SetupCase> &info) { return std::string(info.param.name); });

TEST(RateCtlState, NewStateIsOfTheControllersKind) {
  Stream stream(StreamSetup{});
  OnTheFlyPass1 pass1(stream.params);
  OnTheFlyPass2 pass2(stream.params);
  // NewState hands over ownership. The dynamic_casts below give null if a controller creates a
  // state of another class.
  std::unique_ptr<RateCtlState> s1(pass1.NewState());
  std::unique_ptr<RateCtlState> s2(pass2.NewState());
  EXPECT_NE(dynamic_cast<OnTheFlyPass1State *>(s1.get()), nullptr);
  EXPECT_NE(dynamic_cast<OnTheFlyPass2State *>(s2.get()), nullptr);
  // A controller is its own state: GetState refers to the controller object, not to a copy.
  // Whoever wants to keep a state must therefore copy it with Set into an object from NewState.
  EXPECT_EQ(&pass1.GetState(), static_cast<const RateCtlState *>(static_cast<OnTheFlyPass1State *>(&pass1)));
}

TEST(RateCtlStateDeathTest, RestoringAStateOfAnotherKindIsAnInternalError) {
  Stream stream(StreamSetup{});
  OnTheFlyPass1 pass1(stream.params);
  OnTheFlyPass2State other;
  // The text is matched against the output of the dying process, so it depends on the wording of
  // the assertion in SetState, down to the variable's name.
  EXPECT_DEATH(pass1.SetState(other), "saved != nullptr");
}

// Two first-pass controllers see the same pictures; one of them codes the
// second picture once more in between and is rolled back. From then on
// both must agree on everything.
class RollBack : public ::testing::Test {
 protected:
  RollBack() : stream(StreamSetup{}), tried(stream.params), straight(stream.params) {
    tried.Init();
    straight.Init();
  }

  void Both(Picture &picture, int bytes, int np = 3, int nb = 8) {
    for (OnTheFlyPass1 *ratectl : {&tried, &straight}) {
      if (picture.g_idx == 0)
        ratectl->GopSetup(np, nb);
      ratectl->PictSetup(picture);
      CodePicture(*ratectl, picture, bytes);
    }
  }

  // Compares exactly, without tolerance: both controllers should have done the same arithmetic on
  // the same input, so even a last-digit difference means that something survived the roll-back.
  static void ExpectSameState(const OnTheFlyPass1State &a, const OnTheFlyPass1State &b) {
    EXPECT_EQ(a.target_bits, b.target_bits);
    EXPECT_EQ(a.vbuf_fullness, b.vbuf_fullness);
    EXPECT_EQ(a.overshoot, b.overshoot);
    EXPECT_EQ(a.nominal_total, b.nominal_total);
    EXPECT_EQ(a.actual_total, b.actual_total);
    EXPECT_EQ(a.gop_target_excess, b.gop_target_excess);
    EXPECT_EQ(a.sum_mean_activity, b.sum_mean_activity);
    EXPECT_EQ(a.sum_mean_mquant, b.sum_mean_mquant);
    for (int t = I_TYPE; t <= B_TYPE; ++t) {
      EXPECT_EQ(a.type_vbuf_fullness[t], b.type_vbuf_fullness[t]) << t;
      EXPECT_EQ(a.complexity[t], b.complexity[t]) << t;
      EXPECT_EQ(a.first_of_type[t], b.first_of_type[t]) << t;
      EXPECT_EQ(a.type_count[t], b.type_count[t]) << t;
      EXPECT_EQ(a.type_bytes[t], b.type_bytes[t]) << t;
    }
  }

  // Declared first, so that logging is already captured while the stream and the controllers are
  // constructed, and is released last.
  LogCapture quiet;
  Stream stream;
  OnTheFlyPass1 tried, straight;
};

TEST_F(RollBack, AbandonedCodingLeavesNoTrace) {
  Picture &i0 = stream.NewPicture(I_TYPE, 4000);
  i0.new_sequence = true;
  Both(i0, 30000);

  Picture &p1 = stream.NewPicture(P_TYPE, 1500);
  std::unique_ptr<RateCtlState> saved(tried.NewState());
  // Taken before PictSetup, so that the set-up of the abandoned attempt is undone too and has to
  // be run again after SetState.
  saved->Set(tried.GetState());
  tried.PictSetup(p1);
  const Coding abandoned = CodePicture(tried, p1, 90000);  // far over its target
  tried.SetState(saved->Get());

  tried.PictSetup(p1);
  const Coding again = CodePicture(tried, p1, 20000);
  straight.PictSetup(p1);
  const Coding direct = CodePicture(straight, p1, 20000);
  EXPECT_EQ(again.initial_quant, direct.initial_quant);
  EXPECT_EQ(again.quants, direct.quants);
  EXPECT_NE(abandoned.quants, again.quants);  // the abandoned coding did push the quantiser
  ExpectSameState(tried, straight);

  // ... and on later pictures, including the next GOP.
  Picture &b2 = stream.NewPicture(B_TYPE, 800);
  Both(b2, 9000);
  Picture &i3 = stream.NewPicture(I_TYPE, 4000);
  Both(i3, 26000);
  EXPECT_EQ(tried.TargetPictureEncodingSize(), straight.TargetPictureEncodingSize());
  ExpectSameState(tried, straight);
}

TEST_F(RollBack, RestoringOnTheGopsFirstPictureRestartsTheGop) {
  Picture &i0 = stream.NewPicture(I_TYPE, 4000);
  i0.new_sequence = true;
  std::unique_ptr<RateCtlState> saved(tried.NewState());
  // Saved before GopSetup, unlike in the test above: restoring must also take back the GOP plan,
  // since Both then makes a different one with 2 P and 4 B pictures.
  saved->Set(tried.GetState());
  tried.GopSetup(3, 8);
  tried.PictSetup(i0);
  CodePicture(tried, i0, 120000);
  tried.SetState(saved->Get());
  Both(i0, 30000, 2, 4);  // e.g. a GOP split changed the plan
  ExpectSameState(tried, straight);
  // Compared on its own because ExpectSameState leaves it out.
  EXPECT_EQ(tried.gop_fields, straight.gop_fields);
}

}  // namespace
