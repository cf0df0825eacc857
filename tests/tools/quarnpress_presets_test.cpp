#include "quarnpress_presets.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace quarnkit;

namespace {

// Every field a preset may decide, printed, so that two option records
// compare in one line.
std::string PresetFields(const MPEG2EncOptions &o) {
  std::ostringstream out;
  out << o.motion_search << ' ' << o.reduction_4x4 << ' ' << o.reduction_2x2 << ' '
      << o.mode_decision << ' ' << o.trellis_quant << ' ' << o.implied_quant_floor << ' '
      << o.trellis_strength_i << ' ' << o.trellis_strength_p << ' ' << o.trellis_strength_b << ' '
      << o.rate_feedback_pictures << ' ' << o.i_quant_ratio << ' ' << o.b_quant_ratio << ' '
      << o.intra_dc_precision << ' ' << o.intra_dead_zone << ' ' << o.non_intra_dead_zone << ' '
      << o.progressive_zigzag << ' ' << o.unit_coeff_elimination_threshold << ' ' << o.search_radius << ' '
      << o.field_search_skip_cost << ' ' << o.interlaced_frame_scans << ' '
      << o.rate_floor_by_complexity << ' ' << o.scene_change_intra_share;
  return out.str();
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  std::istringstream list(PresetNames());
  std::string name;
  while (std::getline(list, name, ','))
    names.push_back(name.substr(name.find_first_not_of(' ')));
  return names;
}

MPEG2EncOptions Applied(const std::string &name) {
  MPEG2EncOptions options;
  EXPECT_TRUE(ApplyPreset(name, options)) << name;
  return options;
}

// The --help text of one preset: its line and the indented lines after it.
std::string HelpOf(const std::string &name) {
  std::string help = PresetHelp();
  size_t start = help.find("    " + name + " ");
  if (start == std::string::npos)
    return "";
  size_t end = help.find("\n    ", start + 1);
  while (end != std::string::npos && help.compare(end + 5, 1, " ") == 0)
    end = help.find("\n    ", end + 1);
  return help.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Presets, ClassicIsTheLibraryDefaults) {
  MPEG2EncOptions options;
  options.reduction_4x4 = 4;  // as another preset would leave it
  options.b_quant_ratio = 2;
  options.motion_search = MOTION_SEARCH_PREDICTIVE;
  options.mode_decision = MODE_DECISION_COST;
  options.trellis_quant = 1;
  options.trellis_strength_b = 0.35;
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

// What --help says of a preset is what it sets: its candidate reductions,
// its motion search, and trellis quantisation where it (or the preset it
// names as its base) says so.
TEST(Presets, EachSetsWhatItsHelpSays) {
  const std::regex reductions("-4 ([0-9]) -2 ([0-9])");
  for (const std::string &name : Names()) {
    MPEG2EncOptions options = Applied(name);
    std::string help = HelpOf(name);
    std::smatch match;
    if (std::regex_search(help, match, reductions)) {
      EXPECT_EQ(options.reduction_4x4, std::stoi(match[1])) << name;
      EXPECT_EQ(options.reduction_2x2, std::stoi(match[2])) << name;
    }
    bool predictive = help.find("hierarchical") == std::string::npos;
    EXPECT_EQ(options.motion_search == MOTION_SEARCH_PREDICTIVE, predictive) << help;
    bool says_trellis = help.find("trellis") != std::string::npos &&
                        help.find("no trellis") == std::string::npos &&
                        help.find("no\n                 trellis") == std::string::npos;
    bool inherits = help.find(" as medium with") != std::string::npos ||
                    help.find(" as slow with") != std::string::npos;
    if (says_trellis || inherits)
      EXPECT_EQ(options.trellis_quant, 1) << help;
  }
}

// From the fastest to the slowest, a preset never does less than the one
// before: never more candidates skipped, never a coding tool dropped.
TEST(Presets, SlowerPresetsNeverDoLess) {
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.back(), "classic");
  names.pop_back();
  for (size_t i = 1; i < names.size(); ++i) {
    MPEG2EncOptions faster = Applied(names[i - 1]), slower = Applied(names[i]);
    EXPECT_LE(slower.reduction_4x4, faster.reduction_4x4) << names[i];
    EXPECT_LE(slower.reduction_2x2, faster.reduction_2x2) << names[i];
    EXPECT_GE(slower.mode_decision, faster.mode_decision) << names[i];
    EXPECT_GE(slower.trellis_quant, faster.trellis_quant) << names[i];
  }
}

// The default turns on the coding tools that measured best for bits at
// the same quality without costing speed; the slow preset adds trellis
// quantisation.
TEST(Presets, TheDefaultUsesTheMeasuredWinners) {
  MPEG2EncOptions options = Applied(kDefaultPreset);
  EXPECT_EQ(options.motion_search, MOTION_SEARCH_PREDICTIVE);
  EXPECT_EQ(options.mode_decision, MODE_DECISION_COST_SKIPS);
  // The quantisation that spent fewer bits for the same PSNR and SSIM.
  EXPECT_EQ(options.intra_dc_precision, 0);
  EXPECT_EQ(options.intra_dead_zone, 0.125);
  EXPECT_EQ(options.non_intra_dead_zone, 0.1);
  EXPECT_EQ(options.progressive_zigzag, 1);
  EXPECT_EQ(options.unit_coeff_elimination_threshold, 9);
  EXPECT_EQ(options.i_quant_ratio, 0.8);
  // Interlaced frames: no field searches where the frame vector matches
  // within 2 levels a sample.
  EXPECT_EQ(options.field_search_skip_cost, 512);
  const MPEG2EncOptions slow = Applied("slow");
  EXPECT_EQ(slow.trellis_quant, 1);
  // The strengths by picture type that measured best with the trellis on.
  EXPECT_EQ(slow.trellis_strength_i, 0.12);
  EXPECT_EQ(slow.trellis_strength_p, 0.25);
  EXPECT_EQ(slow.trellis_strength_b, 0.35);
}

TEST(Presets, TheDefaultReachesTheRateItIsGiven) {
  MPEG2EncOptions options;
  ASSERT_TRUE(ApplyPreset(kDefaultPreset, options));
  EXPECT_EQ(options.implied_quant_floor, 0);
  EXPECT_GT(options.rate_feedback_pictures, 0);
  EXPECT_EQ(options.rate_floor_by_complexity, 1);
  // A format's own rate (no -b, no -T) stays a cap with the classic floor.
  FinishPreset(options);
  EXPECT_EQ(options.implied_quant_floor, MPEG2EncOptions().implied_quant_floor);
  MPEG2EncOptions given;
  ApplyPreset(kDefaultPreset, given);
  given.bitrate = 2500000;
  FinishPreset(given);
  EXPECT_EQ(given.implied_quant_floor, 0);
}

// The slow presets search 20 pels, except on the ATSC HD formats, whose own
// radius is wider; medium keeps the format's.
TEST(Presets, SlowPresetsSearchWiderThanTheFormatsDefault) {
  const struct {
    const char *preset;
    int format, radius;
  } cases[] = {
      {"slow", MPEG_FORMAT_MPEG2, 20}, {"veryslow", MPEG_FORMAT_DVD, 20},
      {"slow", MPEG_FORMAT_ATSC1080i, 0}, {"veryslow", MPEG_FORMAT_ATSC720p, 0},
      {"medium", MPEG_FORMAT_MPEG2, 0},
  };
  for (const auto &c : cases) {
    MPEG2EncOptions options = Applied(c.preset);
    options.format = c.format;
    options.bitrate = 5000000;
    FinishPreset(options);
    EXPECT_EQ(options.search_radius, c.radius) << c.preset << " format " << c.format;
  }
  // A radius the user gives is kept.
  MPEG2EncOptions given = Applied("slow");
  given.search_radius = 40;
  given.format = MPEG_FORMAT_ATSC1080i;
  FinishPreset(given);
  EXPECT_EQ(given.search_radius, 40);
}

TEST(Presets, UnknownNameChangesNothing) {
  MPEG2EncOptions options;
  EXPECT_FALSE(ApplyPreset("turbo", options));
  EXPECT_FALSE(ApplyPreset("", options));
  EXPECT_EQ(PresetFields(options), PresetFields(MPEG2EncOptions()));
}

}  // namespace
