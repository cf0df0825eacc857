#include "quarnpress_presets.h"

#include <cstdio>

using namespace quarnkit;

namespace {

// The option values a preset decides. Every field not listed here keeps
// the library's default (or the user's value).
struct Preset {
  const char *name;
  const char *summary;  // for --help
  // Motion search: candidate reductions of the subsampled stages (more is
  // faster).
  int reduction_4x4;
  int reduction_2x2;
  // Rate control: -b alone gives its rate when there is no implied
  // quantiser floor; deviations from -T are repaid over this many
  // pictures; I and B quantisers relative to P.
  int implied_quant_floor;
  int rate_feedback_pictures;
  double i_quant_ratio;
  double b_quant_ratio;
  // Quantisation (trellis, adaptive quantisation, matrices), mode decision
  // and motion refinement tools join here as their fields arrive.
};

// The library's defaults: classic's values, and the pattern of the others.
constexpr int kClassicQuantFloor = 8;
constexpr int kRepayPictures = 15;  // one GOP of 15

// clang-format off
const Preset kPresets[] = {
    {"ultrafast", "fewest motion candidates (-4 4 -2 4); rate control as medium",
     4, 4, 0, kRepayPictures, 1.0, 1.4},
    {"veryfast", "fewer motion candidates (-4 3 -2 4); rate control as medium",
     3, 4, 0, kRepayPictures, 1.0, 1.4},
    {"fast", "fewer motion candidates (-4 3 -2 3); rate control as medium",
     3, 3, 0, kRepayPictures, 1.0, 1.4},
    {"medium", "the default: motion search as classic; -b alone is a constant\n"
               "                 rate, -T is met within a GOP or two, B pictures are\n"
               "                 quantised 1.4 times as coarsely as P pictures",
     2, 3, 0, kRepayPictures, 1.0, 1.4},
    {"slow", "more motion candidates (-4 2 -2 2); rate control as medium",
     2, 2, 0, kRepayPictures, 1.0, 1.4},
    {"veryslow", "most motion candidates (-4 1 -2 1); rate control as medium",
     1, 1, 0, kRepayPictures, 1.0, 1.4},
    {"classic", "the library's defaults: -b is a cap with quantiser floor 8\n"
                "                 (MPEG-2 variable rate), I, P and B quantised alike",
     2, 3, kClassicQuantFloor, 0, 1.0, 1.0},
};
// clang-format on

const Preset *FindPreset(const std::string &name) {
  for (const Preset &preset : kPresets)
    if (name == preset.name)
      return &preset;
  return nullptr;
}

}  // namespace

bool ApplyPreset(const std::string &name, MPEG2EncOptions &options) {
  const Preset *preset = FindPreset(name);
  if (preset == nullptr)
    return false;
  options.reduction_4x4 = preset->reduction_4x4;
  options.reduction_2x2 = preset->reduction_2x2;
  options.implied_quant_floor = preset->implied_quant_floor;
  options.rate_feedback_pictures = preset->rate_feedback_pictures;
  options.i_quant_ratio = preset->i_quant_ratio;
  options.b_quant_ratio = preset->b_quant_ratio;
  return true;
}

void FinishPreset(MPEG2EncOptions &options) {
  if (options.bitrate == 0 && options.target_bitrate == 0)
    options.implied_quant_floor = kClassicQuantFloor;
}

std::string PresetNames() {
  std::string names;
  for (const Preset &preset : kPresets)
    names += (names.empty() ? "" : ", ") + std::string(preset.name);
  return names;
}

std::string PresetHelp() {
  std::string help;
  char line[64];
  for (const Preset &preset : kPresets) {
    snprintf(line, sizeof line, "    %-12s ", preset.name);
    help += line + std::string(preset.summary) + "\n";
  }
  return help;
}
