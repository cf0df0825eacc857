// Bit allocation choices of the rate controllers that the option record
// switches on: quantiser ratios between picture types, and a variable-rate
// stream that repays its deviations from the average within a few GOPs.
#include <gtest/gtest.h>

#include <deque>

#include "ontheflyratectlpass1.h"
#include "ontheflyratectlpass2.h"
#include "ratectl_fixture.h"

using namespace quarnkit;

namespace {

using ratectl_test::CodePicture;
using ratectl_test::LogCapture;
using ratectl_test::Stream;
using ratectl_test::StreamSetup;

// Pass 1, second GOP: every type has the same measured complexity, so the
// targets of I, P and B pictures differ only by the types' quantiser
// ratios.
TEST(QuantRatio, FirstPassTargetsFollowTheTypeRatios) {
  LogCapture log;
  Stream stream{StreamSetup{}};
  stream.params.quant_ratio[I_TYPE] = 0.8;
  stream.params.quant_ratio[B_TYPE] = 1.6;
  OnTheFlyPass1 ratectl(stream.params);
  ratectl.Init();
  ratectl.GopSetup(3, 8);
  for (int gop = 0; gop < 2; ++gop) {
    for (int type : {I_TYPE, P_TYPE, B_TYPE}) {
      Picture &picture = stream.NewPicture(type);
      picture.new_sequence = gop == 0 && type == I_TYPE;
      picture.g_idx = type == I_TYPE ? 0 : 1;
      ratectl.PictSetup(picture);
      CodePicture(ratectl, picture, 5000);
      ratectl.complexity[type] = 1000.0;  // as measured alike
    }
  }
  Picture &p = stream.NewPicture(P_TYPE);
  p.g_idx = 1;
  ratectl.PictSetup(p);
  const double p_target = ratectl.TargetPictureEncodingSize();
  Picture &b = stream.NewPicture(B_TYPE);
  b.g_idx = 2;
  ratectl.PictSetup(b);
  // (The P picture's coding moved the budget a little in between.)
  EXPECT_NEAR(ratectl.TargetPictureEncodingSize(), p_target / 1.6, 0.01 * p_target / 1.6);
  EXPECT_NEAR(ratectl.type_target[I_TYPE], ratectl.type_target[P_TYPE] / 0.8, 0.01 * ratectl.type_target[I_TYPE]);
}

// Pass 2: a GOP of pictures of equal first-pass complexity shares its
// budget in inverse proportion to the types' quantiser ratios.
TEST(QuantRatio, SecondPassSharesTheGopBudgetByTheTypeRatios) {
  LogCapture log;
  Stream stream{StreamSetup{}};
  stream.params.quant_ratio[B_TYPE] = 1.5;
  OnTheFlyPass2 ratectl(stream.params);
  ratectl.Init();
  std::deque<Picture *> gop;
  for (int type : {I_TYPE, B_TYPE, B_TYPE, P_TYPE}) {
    Picture &picture = stream.NewPicture(type);
    picture.new_sequence = gop.empty();
    Stream::SetCodedBytes(picture, 25000);
    picture.mean_base_quant = picture.mean_mquant = 5;
    gop.push_back(&picture);
  }
  ratectl.GopSetup(gop.begin(), gop.end());
  // 800000 bits over weights 1, 1/1.5, 1/1.5, 1.
  const double unit = 800000 / (2 + 2 / 1.5);
  for (Picture *picture : gop) {
    ratectl.PictSetup(*picture);
    const double expected = picture->picture_coding_type == B_TYPE ? unit / 1.5 : unit;
    // Within 1%: the kept pictures' sizes feed back into the rest.
    EXPECT_NEAR(ratectl.TargetPictureEncodingSize(), expected, 0.01 * expected) << picture->picture_coding_type;
    int padding;
    ratectl.PictUpdate(*picture, padding);
  }
}

// A variable-rate stream whose pictures always come out `model_error`
// times the size their quantiser predicts: the average over 20 GOPs of 12
// pictures with and without a repayment window of one GOP.
double AverageRate(double model_error, int repay_pictures) {
  LogCapture log;
  StreamSetup setup;
  setup.bit_rate = 8e6;
  setup.target_bitrate = 3e6;
  Stream stream(setup);
  stream.params.rate_feedback_pictures = repay_pictures;
  OnTheFlyPass2 ratectl(stream.params);
  ratectl.Init();
  const int first_bytes = 15000;  // the target rate at 25 pictures/s
  const double first_q = 5;
  int64_t bits = 0;
  int pictures = 0;
  for (int g = 0; g < 20; ++g) {
    std::deque<Picture *> gop;
    for (int k = 0; k < 12; ++k) {
      Picture &picture = stream.NewPicture(k == 0 ? I_TYPE : P_TYPE);
      picture.new_sequence = g == 0 && k == 0;
      picture.g_idx = k;
      Stream::SetCodedBytes(picture, static_cast<int>(first_bytes * model_error));
      picture.mean_base_quant = picture.mean_mquant = first_q;
      gop.push_back(&picture);
    }
    ratectl.GopSetup(gop.begin(), gop.end());
    for (Picture *picture : gop) {
      ratectl.PictSetup(*picture);
      if (ratectl.ReencodeRequired()) {
        CodePicture(ratectl, *picture,
                    static_cast<int>(model_error * first_bytes * first_q / ratectl.base_quant));
      } else {
        int padding;
        ratectl.PictUpdate(*picture, padding);
      }
      bits += picture->EncodedSize();
      ++pictures;
    }
  }
  return bits * 25.0 / pictures;
}

TEST(RateFeedback, VariableRateMeetsItsTargetDespiteAWrongSizeModel) {
  for (double model_error : {0.7, 1.08, 1.3}) {
    EXPECT_NEAR(AverageRate(model_error, 15), 3e6, 0.03 * 3e6) << "model error " << model_error;
  }
}

// Without a repayment window the deviation persists (the classic
// behaviour): a picture within the tolerance of its target is kept.
TEST(RateFeedback, WithoutAWindowAKeptDeviationStays) {
  EXPECT_GT(AverageRate(1.08, 0), 1.05 * 3e6);
}

}  // namespace
