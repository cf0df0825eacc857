// Both controllers over whole streams, with a model coder in place of the
// real one: a macroblock of complexity K coded at quantiser q takes K / q
// bits. The stream must hold its rate and its decoder buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ontheflyratectlpass1.h"
#include "ontheflyratectlpass2.h"
#include "ratectl_fixture.h"

using namespace quarnkit;

namespace {

using ratectl_test::LogCapture;
using ratectl_test::Stream;
using ratectl_test::StreamSetup;

constexpr int kHeaderBits = 400;

// Codes the picture under the controller as the model predicts; returns
// its final size in bits, stuffing included.
int ModelCode(RateCtl &ratectl, Picture &picture, double mb_complexity) {
  picture.DiscardCoding();
  double bits = kHeaderBits;
  int written = 0;
  ratectl.InitialMacroBlockQuant();
  for (MacroBlock &mb : picture.macroblocks) {
    mb.mquant = ratectl.MacroBlockQuant(mb);
    bits += mb_complexity / mb.mquant;
    const int due = static_cast<int>(bits / 8);
    Stream::AddCodedBytes(picture, due - written);
    written = due;
  }
  int padding = 0;
  ratectl.PictUpdate(picture, padding);
  Stream::AddCodedBytes(picture, padding);
  return picture.EncodedSize();
}

// Coding order of one GOP: 1 I, 3 P, 8 B pictures.
constexpr std::array<int, 12> kGop = {I_TYPE, P_TYPE, B_TYPE, B_TYPE, P_TYPE, B_TYPE,
                                      B_TYPE, P_TYPE, B_TYPE, B_TYPE, B_TYPE, B_TYPE};

// A PAL picture: 45 x 36 macroblocks.
StreamSetup PalStream(double bit_rate) {
  StreamSetup setup;
  setup.mb_width = 45;
  setup.mb_rows = 36;
  setup.bit_rate = bit_rate;
  return setup;
}

// Bits times quantiser per macroblock of each type; `scene` scales them.
double Complexity(int type, double scene) {
  const double per_picture[4] = {0, 3.2e6, 1.2e6, 0.48e6};
  return per_picture[type] / (45 * 36) * scene;
}

struct Result {
  std::vector<int> sizes;  // final bits per picture, coding order
  int recoded = 0;
};

// Twenty seconds at 25 frames/s; the scene doubles its complexity after
// eight seconds.
Result Encode(const StreamSetup &setup, bool second_pass) {
  LogCapture quiet;
  Stream stream(setup);
  OnTheFlyPass1 pass1(stream.params);
  OnTheFlyPass2 pass2(stream.params);
  pass1.Init();
  pass2.Init();
  std::vector<Picture *> gop;
  for (int type : kGop)
    gop.push_back(&stream.NewPicture(type));
  Result result;
  bool first = true;
  for (int g = 0; g < 500 / 12; ++g) {
    const double scene = g * 12 < 200 ? 1.0 : 2.0;
    for (size_t k = 0; k < gop.size(); ++k) {
      Picture &picture = *gop[k];
      picture.new_sequence = first;
      first = false;
      if (k == 0)
        pass1.GopSetup(3, 8);
      pass1.PictSetup(picture);
      ModelCode(pass1, picture, Complexity(picture.picture_coding_type, scene));
    }
    if (!second_pass) {
      for (Picture *picture : gop)
        result.sizes.push_back(picture->EncodedSize());
      continue;
    }
    const std::deque<Picture *> queue(gop.begin(), gop.end());
    pass2.GopSetup(queue.begin(), queue.end());
    bool force = false;
    for (Picture *picture : gop) {
      pass2.PictSetup(*picture);
      if (pass2.ReencodeRequired() || force) {
        ModelCode(pass2, *picture, Complexity(picture->picture_coding_type, scene));
        ++result.recoded;
        force = force || picture->picture_coding_type != B_TYPE;
      } else {
        int padding = 0;
        pass2.PictUpdate(*picture, padding);
      }
      result.sizes.push_back(picture->EncodedSize());
    }
  }
  return result;
}

// Largest relative deviation from `rate` over all ten-second windows.
double WorstWindowDeviation(const std::vector<int> &sizes, double rate) {
  const size_t window = 250;
  double worst = 0;
  for (size_t start = 0; start + window <= sizes.size(); ++start) {
    double bits = 0;
    for (size_t k = start; k < start + window; ++k)
      bits += sizes[k];
    worst = std::max(worst, std::abs(bits / 10.0 / rate - 1.0));
  }
  return worst;
}

// The decoder buffer, filled at the peak rate and emptied by a picture at
// each picture interval, starting from 90 % full; the lowest level it
// falls to, in bits (negative: the decoder would have run dry).
double LowestBufferLevel(const std::vector<int> &sizes, double rate, double buffer) {
  double level = 0.9 * buffer, lowest = level;
  for (int bits : sizes) {
    level -= bits;
    lowest = std::min(lowest, level);
    level = std::min(buffer, level + rate / 25.0);
  }
  return lowest;
}

class ConstantRate : public ::testing::TestWithParam<bool> {};

TEST_P(ConstantRate, HoldsTheRateOverEveryTenSecondsAndTheBuffer) {
  const StreamSetup setup = PalStream(5e6);
  const Result result = Encode(setup, GetParam());
  EXPECT_LT(WorstWindowDeviation(result.sizes, 5e6), 0.03);
  EXPECT_GT(LowestBufferLevel(result.sizes, 5e6, setup.video_buffer_size), 0);
  if (GetParam()) {
    EXPECT_GT(result.recoded, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, ConstantRate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "BothPasses" : "FirstPassOnly");
                         });

TEST(ConstantRate, EveryPictureWithinThreeQuartersOfTheBuffer) {
  const StreamSetup setup = PalStream(5e6);
  for (bool second_pass : {false, true})
    for (int bits : Encode(setup, second_pass).sizes)
      EXPECT_LE(bits, 3 * setup.video_buffer_size / 4 + 2 * 4000);
}

}  // namespace
