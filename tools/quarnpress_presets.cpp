#include "quarnpress_presets.h"

#include <cstdio>

using namespace quarnkit;

namespace {

// The option values a preset decides. Every field not listed here keeps
// the library's default (or the user's value).
struct Preset {
  const char *name;
  const char *summary;  // for --help
  // Motion search: the kind (MOTION_SEARCH_*) and the candidate reductions
  // of the hierarchical search's subsampled stages (more is faster).
  int motion_search;
  int reduction_4x4;
  int reduction_2x2;
  // The search radius in pels; 0 = the output format's.
  int search_radius;
  // Coding tools: macroblock mode decision (MODE_DECISION_*), trellis
  // quantisation (0/1) and its strength in I, P and B pictures.
  int mode_decision;
  int trellis_quant;
  double trellis_i, trellis_p, trellis_b;
  // Rate control: -b alone gives its rate when there is no implied
  // quantiser floor; deviations from -T are repaid over this many
  // pictures; I and B quantisers relative to P.
  int implied_quant_floor;
  int rate_feedback_pictures;
  double i_quant_ratio;
  double b_quant_ratio;
  // Quantisation: intra DC precision (0 = 8 bits), the intra and non-intra
  // dead zones (fractions of a step), the zig-zag scan for progressive
  // frames (0/1) and the unit-coefficient elimination threshold of B
  // pictures (0 = none).
  int intra_dc_precision;
  double intra_dead_zone, non_intra_dead_zone;
  int progressive_zigzag;
  int unit_coeff_elimination;
  // Interlaced frames: the frame-vector cost below which a macroblock has
  // no field searches (0: always searched).
  int field_search_skip_cost;
  // Variable rate: the least rate a picture keeps scales with its share of
  // its GOP's complexity (1) or is the same for every picture (0).
  int rate_floor_by_complexity;
  // Interlaced frames: window scans where a frame search's predictions
  // miss (1) or none (0); the intra share of a reference picture above
  // which it starts a new GOP.
  int interlaced_frame_scans;
  double scene_change_intra_share;
};

// The library's defaults: classic's values, and the pattern of the others.
constexpr int kHierarchical = MOTION_SEARCH_HIERARCHICAL;
constexpr int kPredictive = MOTION_SEARCH_PREDICTIVE;
constexpr int kVariance = MODE_DECISION_VARIANCE;
constexpr int kCostSkips = MODE_DECISION_COST_SKIPS;
// The trellis strengths that measured best with trellis on (fractions of
// the quantiser scale squared), and the library's single default.
#define kTrellisByType 0.12, 0.25, 0.35
#define kTrellisDefault 0.18, 0.18, 0.18
// The quantisation that measured best on natural clips and a fractal zoom
// (fewer bits for the same PSNR and SSIM): 8-bit intra DC, dead zones of an
// eighth of a step (intra) and a tenth (non-intra: an eighth makes the
// mode decision choose intra so often that pictures before a cut pass for
// cuts), zig-zag scan for progressive frames, the elimination of B-picture
// blocks of a few scattered unit levels; and the library's (classic) values.
#define kQuantTools 0, 0.125, 0.1, 1, 9
#define kQuantClassic 1, 0.0, 0.0, 0, 0
// I pictures quantised a little finer than P pictures: what they are
// predicted from then serves the GOP's other pictures better.
constexpr double kIRatio = 0.8;
// Zooms move the picture's edges far between reference pictures: the slow
// presets search wider, which a fractal zoom repays (20 as well as 24 or
// 32) and natural pans do not mind; medium keeps the format's radius, for
// speed.
constexpr int kWideRadius = 20;
constexpr int kClassicQuantFloor = 8;
constexpr int kRepayPictures = 15;  // one GOP of 15
// Interlaced frames: a frame vector costing less than this leaves out the
// field searches (HD 1080i ~20% faster at the same BD-rate; the slow
// presets always search).
constexpr int kSkipFieldSearches = 512;
// A real cut codes nearly every block intra (97-98% on a hard cut); fast
// continuous motion, with the intra blocks the dead zones make cheaper,
// reached 58-68%, past the classic 0.6.
constexpr double kCutShare = 0.8;

// One row per preset, one column per field; a new tool is a new column.
// clang-format off
const Preset kPresets[] = {
    // name, --help summary,
    //   search, -4, -2, radius, mode decision, trellis, its I/P/B strengths, floor, repay,
    //   I ratio, B ratio, quantisation (DC precision, dead zones, zig-zag, elimination),
    //   field search skip cost, rate floor by complexity, interlaced scans,
    //   scene change share
    {"ultrafast", "predictive motion search with the fewest candidates\n"
                  "                 (-4 4 -2 4); rate control as medium",
     kPredictive, 4, 4, 0, kVariance, 0, kTrellisDefault, 0, kRepayPictures, kIRatio, 1.4, kQuantTools, kSkipFieldSearches, 1, 0, kCutShare},
    {"veryfast", "predictive motion search (-4 3 -2 4), modes and skips\n"
                 "                 by cost; rate control as medium",
     kPredictive, 3, 4, 0, kCostSkips, 0, kTrellisDefault, 0, kRepayPictures, kIRatio, 1.4, kQuantTools, kSkipFieldSearches, 1, 0, kCutShare},
    {"fast", "predictive motion search (-4 3 -2 3), modes and skips by\n"
             "                 cost, no trellis; rate control as medium",
     kPredictive, 3, 3, 0, kCostSkips, 0, kTrellisDefault, 0, kRepayPictures, kIRatio, 1.4, kQuantTools, kSkipFieldSearches, 1, 0, kCutShare},
    {"medium", "the default: predictive motion search (-4 2 -2 3), modes\n"
               "                 and skips by cost, no trellis; -b alone is a constant\n"
               "                 rate, -T is met within a GOP or two, B pictures\n"
               "                 are quantised 1.4 times as coarsely as P pictures, I\n"
               "                 pictures 0.8 times; 8-bit intra DC, dead zones of an\n"
               "                 eighth (intra) and a tenth of a step, zig-zag scan for\n"
               "                 progressive frames (all presets but classic)",
     kPredictive, 2, 3, 0, kCostSkips, 0, kTrellisDefault, 0, kRepayPictures, kIRatio, 1.4, kQuantTools, kSkipFieldSearches, 1, 0, kCutShare},
    {"slow", "as medium with more motion candidates (-4 2 -2 2), a\n"
             "                 search radius of 20 (-r 20) and trellis quantisation\n"
             "                 (strength I 0.12, P 0.25, B 0.35)",
     kPredictive, 2, 2, kWideRadius, kCostSkips, 1, kTrellisByType, 0, kRepayPictures, kIRatio, 1.4, kQuantTools, 0, 1, 1, kCutShare},
    {"veryslow", "as slow with the most candidates (-4 1 -2 1)",
     kPredictive, 1, 1, kWideRadius, kCostSkips, 1, kTrellisByType, 0, kRepayPictures, kIRatio, 1.4, kQuantTools, 0, 1, 1, kCutShare},
    {"classic", "the library's defaults: hierarchical motion search, modes\n"
                "                 by prediction error, no trellis; -b is a cap with\n"
                "                 quantiser floor 8 (MPEG-2 variable rate), I, P and B\n"
                "                 quantised alike",
     kHierarchical, 2, 3, 0, kVariance, 0, kTrellisDefault, kClassicQuantFloor, 0, 1.0, 1.0, kQuantClassic, 0, 0, 1, kClassicSceneChangeIntraShare},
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
  options.motion_search = preset->motion_search;
  options.reduction_4x4 = preset->reduction_4x4;
  options.reduction_2x2 = preset->reduction_2x2;
  options.search_radius = preset->search_radius;
  options.mode_decision = preset->mode_decision;
  options.trellis_quant = preset->trellis_quant;
  options.trellis_strength_i = preset->trellis_i;
  options.trellis_strength_p = preset->trellis_p;
  options.trellis_strength_b = preset->trellis_b;
  options.implied_quant_floor = preset->implied_quant_floor;
  options.rate_feedback_pictures = preset->rate_feedback_pictures;
  options.i_quant_ratio = preset->i_quant_ratio;
  options.b_quant_ratio = preset->b_quant_ratio;
  options.intra_dc_precision = preset->intra_dc_precision;
  options.intra_dead_zone = preset->intra_dead_zone;
  options.non_intra_dead_zone = preset->non_intra_dead_zone;
  options.progressive_zigzag = preset->progressive_zigzag;
  options.unit_coeff_elimination_threshold = preset->unit_coeff_elimination;
  options.field_search_skip_cost = preset->field_search_skip_cost;
  options.rate_floor_by_complexity = preset->rate_floor_by_complexity;
  options.interlaced_frame_scans = preset->interlaced_frame_scans;
  options.scene_change_intra_share = preset->scene_change_intra_share;
  return true;
}

void FinishPreset(MPEG2EncOptions &options) {
  // The ATSC HD formats search wider still by default.
  if (options.search_radius == kWideRadius &&
      (options.format == MPEG_FORMAT_ATSC720p || options.format == MPEG_FORMAT_ATSC1080i))
    options.search_radius = 0;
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
