#include "quarnpress_presets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace quarnkit;

namespace {

// Every field a preset may decide, printed, so that two option records
// compare in one line.
std::string PresetFields(const MPEG2EncOptions &o) {
  std::ostringstream out;
  out << o.reduction_4x4 << ' ' << o.reduction_2x2 << ' ' << o.implied_quant_floor << ' '
      << o.rate_feedback_pictures << ' ' << o.i_quant_ratio << ' ' << o.b_quant_ratio;
  return out.str();
}

TEST(Presets, ClassicIsTheLibraryDefaults) {
  MPEG2EncOptions options;
  options.reduction_4x4 = 4;  // as another preset would leave it
  options.b_quant_ratio = 2;
  ASSERT_TRUE(ApplyPreset("classic", options));
  EXPECT_EQ(PresetFields(options), PresetFields(MPEG2EncOptions()));
}

TEST(Presets, EveryNamedPresetApplies) {
  std::istringstream names(PresetNames());
  std::string name;
  int count = 0;
  while (std::getline(names, name, ',')) {
    name.erase(0, name.find_first_not_of(' '));
    MPEG2EncOptions options;
    EXPECT_TRUE(ApplyPreset(name, options)) << name;
    EXPECT_NE(PresetHelp().find(" " + name + " "), std::string::npos) << name;
    ++count;
  }
  EXPECT_EQ(count, 7);
}

TEST(Presets, TheDefaultReachesTheRateItIsGiven) {
  MPEG2EncOptions options;
  ASSERT_TRUE(ApplyPreset(kDefaultPreset, options));
  EXPECT_EQ(options.implied_quant_floor, 0);
  EXPECT_GT(options.rate_feedback_pictures, 0);
  // A format's own rate (no -b, no -T) stays a cap with the classic floor.
  FinishPreset(options);
  EXPECT_EQ(options.implied_quant_floor, MPEG2EncOptions().implied_quant_floor);
  MPEG2EncOptions given;
  ApplyPreset(kDefaultPreset, given);
  given.bitrate = 2500000;
  FinishPreset(given);
  EXPECT_EQ(given.implied_quant_floor, 0);
}

TEST(Presets, UnknownNameChangesNothing) {
  MPEG2EncOptions options;
  EXPECT_FALSE(ApplyPreset("turbo", options));
  EXPECT_FALSE(ApplyPreset("", options));
  EXPECT_EQ(PresetFields(options), PresetFields(MPEG2EncOptions()));
}

}  // namespace
