// Refusal of parameter sets that the MPEG syntax cannot carry or that break
// the limits of the chosen MPEG-2 profile and level. Every violation is
// fatal: no part of the encoder runs with a parameter set that failed.
#include <cstdint>

#include "encoderparams.h"
#include "quarn_logging.h"

namespace quarnkit {

namespace {

// Profiles 1..5 by levels High, High 1440, Main, Low (ISO/IEC 13818-2
// clause 8): 1 where the combination is defined.
const uint8_t profile_level_defined[5][4] = {
    // HL H14 ML LL
    {1, 1, 1, 0},  // High
    {0, 1, 0, 0},  // Spatial
    {0, 0, 1, 1},  // SNR
    {1, 1, 1, 1},  // Main
    {0, 0, 1, 0},  // Simple
};

// Upper bounds per level (ISO/IEC 13818-2 clause 8). Main and Low level
// allow at most 30 frames per second (codes 1..5).
const EncoderParams::LevelLimits maxval_tab[4] = {
    {9, 5, 1920, 1152, 8, 62668800, 80, 597},  // HL
    {9, 5, 1440, 1152, 8, 47001600, 60, 448},  // H14
    {8, 5, 720, 576, 5, 10368000, 15, 112},    // ML
    {7, 4, 352, 288, 5, 3041280, 4, 29},       // LL
};

// Both the code 0 and codes past the syntax field are out of range; sizes
// and codes compare unsigned so that negative values count as too large.
bool outside(int value, unsigned int low, unsigned int high) {
  const unsigned int v = static_cast<unsigned int>(value);
  return v < low || v > high;
}

// colour_primaries, transfer_characteristics and matrix_coefficients: 0 is
// forbidden, 3 and 8..255 are reserved (ISO/IEC 13818-2 Tables 6-7..6-9).
bool bad_colour_code(int code) {
  const unsigned int c = static_cast<unsigned int>(code);
  return c == 0 || c == 3 || c > 7;
}

}  // namespace

void EncoderParams::RangeChecks() {
  if (horizontal_size < 1 || horizontal_size > 16383)
    quarn_error_exit1("horizontal_size must be between 1 and 16383");
  if (mpeg1 && horizontal_size > 4095)
    quarn_error_exit1("horizontal_size must be less than 4096 (MPEG-1)");
  // Its low 12 bits in the sequence header would be 0, which is forbidden.
  if (horizontal_size % 4096 == 0)
    quarn_error_exit1("horizontal_size must not be a multiple of 4096");
  if (horizontal_size % 2 != 0)
    quarn_error_exit1("horizontal_size must be a even (4:2:0 / 4:2:2)");

  if (vertical_size < 1 || vertical_size > 16383)
    quarn_error_exit1("vertical_size must be between 1 and 16383");
  if (mpeg1 && vertical_size > 4095)
    quarn_error_exit1("vertical size must be less than 4096 (MPEG-1)");
  // MPEG-1 slice start codes number macroblock rows 1..175 (ISO/IEC
  // 11172-2 2.4.3.4); a taller picture has rows no slice can address.
  if (mpeg1 && vertical_size > 2800)
    quarn_error_exit1("vertical_size must be at most 2800 (MPEG-1 slices address 175 rows)");
  if (vertical_size % 4096 == 0)
    quarn_error_exit1("vertical_size must not be a multiple of 4096");
  if (vertical_size % 2 != 0)
    quarn_error_exit1("vertical_size must be a even (4:2:0)");
  if (field_pictures) {
    if (vertical_size % 2 != 0)
      quarn_error_exit1("vertical_size must be a even (field pictures)");
    if (vertical_size % 4 != 0)
      quarn_error_exit1("vertical_size must be a multiple of 4 (4:2:0 field pictures)");
  }

  if (mpeg1) {
    if (outside(aspect_ratio_code, 1, 14))
      quarn_error_exit1("pel_aspect_ratio must be between 1 and 14 (MPEG-1)");
  } else if (outside(aspect_ratio_code, 1, 4)) {
    quarn_error_exit1("aspect_ratio_information must be 1, 2, 3 or 4");
  }

  if (outside(frame_rate_code, 1, 8))
    quarn_error_exit1("frame_rate code must be between 1 and 8");

  // bit_rate is coded in units of 400 bit/s in 30 bits (18 for MPEG-1).
  if (bit_rate <= 0.0)
    quarn_error_exit1("bit_rate must be positive");
  if (bit_rate > 429496729200.0)
    quarn_error_exit1("bit_rate must be less than 429 Gbit/s");
  if (mpeg1 && bit_rate > 104857200.0)
    quarn_error_exit1("bit_rate must be less than 104 Mbit/s (MPEG-1)");

  if (outside(vbv_buffer_size, 1, 262143))
    quarn_error_exit1("vbv_buffer_size must be in range 1..(2^18-1)");
  if (mpeg1 && vbv_buffer_size >= 1024)
    quarn_error_exit1("vbv_buffer_size must be less than 1024 (MPEG-1)");

  if (static_cast<unsigned int>(video_format) > 5)
    quarn_error_exit1("video_format must be in range 0...5");
  if (bad_colour_code(colour_primaries))
    quarn_error_exit1("color_primaries must be in range 1...2 or 4...7");
  if (bad_colour_code(transfer_characteristics))
    quarn_error_exit1("transfer_characteristics must be in range 1...2 or 4...7");
  if (bad_colour_code(matrix_coefficients))
    quarn_error_exit1("matrix_coefficients must be in range 1...2 or 4...7");

  if (static_cast<unsigned int>(display_horizontal_size) > 16383)
    quarn_error_exit1("display_horizontal_size must be in range 0...16383");
  if (static_cast<unsigned int>(display_vertical_size) > 16383)
    quarn_error_exit1("display_vertical_size must be in range 0...16383");

  if (static_cast<unsigned int>(intra_dc_precision) > 3)
    quarn_error_exit1("intra_dc_precision must be in range 0...3");

  for (int i = 0; i < M; ++i) {
    const MotionRanges &r = motion_ranges[i];
    if (outside(r.forward_hor_f_code, 1, 9))
      quarn_error_exit1("f_code x must be between 1 and 9");
    if (outside(r.forward_vert_f_code, 1, 9))
      quarn_error_exit1("f_code y must be between 1 and 9");
    if (mpeg1 && r.forward_hor_f_code > 7)
      quarn_error_exit1("f_code x must be less than 8");
    if (mpeg1 && r.forward_vert_f_code > 7)
      quarn_error_exit1("f_code y must be less than 8");
    if (r.forward_hor_radius == 0 || r.forward_vert_radius == 0)
      quarn_error_exit1("search window must be positive");
    if (i > 0) {
      if (outside(r.backward_hor_f_code, 1, 9) || outside(r.backward_vert_f_code, 1, 9))
        quarn_error_exit1("f_code must be between 1 and 9");
      if (mpeg1 && (r.backward_hor_f_code > 7 || r.backward_vert_f_code > 7))
        quarn_error_exit1("f_code must be le less than 8");
      if (r.backward_hor_radius == 0 || r.backward_vert_radius == 0)
        quarn_error_exit1("search window must be positive");
    }
  }
}

const EncoderParams::LevelLimits *EncoderParams::LimitsOfLevel(int level) {
  if (level < HL || level > LL || level % 2 != 0)
    return nullptr;
  return &maxval_tab[(level - HL) / 2];
}

int EncoderParams::LevelVbvUnits(int level) {
  const LevelLimits *limits = LimitsOfLevel(level);
  return limits != nullptr ? limits->vbv_buffer : 0;
}

void EncoderParams::ProfileAndLevelChecks() {
  // profile_and_level_indication has 4 bits for each.
  if (profile < 0 || profile > 15)
    quarn_error_exit1("profile must be between 0 and 15");
  if (level < 0 || level > 15)
    quarn_error_exit1("level must be between 0 and 15");

  // Escape-bit profiles (ISO/IEC 13818-2 8.1) have rules of their own.
  if (profile >= 8) {
    quarn_warn("profile uses a reserved value, conformance checks skipped");
    return;
  }

  if (profile < HP || profile > SP)
    quarn_error_exit1("undefined Profile");
  if (profile <= SNR)
    quarn_error_exit1("This encoder currently generates only main or simple profile MPEG-2");

  if (level < HL || level > LL || level % 2 != 0)
    quarn_error_exit1("undefined Level");

  const int level_index = (level - HL) / 2;
  const LevelLimits &limits = maxval_tab[level_index];
  if (!profile_level_defined[profile - 1][level_index])
    quarn_error_exit1("undefined profile@level combination");

  if (profile == SP && M != 1)
    quarn_error_exit1("Simple Profile does not allow B pictures");

  if (profile != HP && intra_dc_precision == 3)
    quarn_error_exit1("11 bit DC precision only allowed in High Profile");

  for (int i = 0; i < M; ++i) {
    const MotionRanges &r = motion_ranges[i];
    if (r.forward_hor_f_code > limits.hor_f_code)
      quarn_error_exit1("forward horizontal f_code greater than permitted in specified Level");
    if (r.forward_vert_f_code > limits.vert_f_code)
      quarn_error_exit1("forward vertical f_code greater than permitted in specified Level");
    if (i > 0) {
      if (r.backward_hor_f_code > limits.hor_f_code)
        quarn_error_exit1("backward horizontal f_code greater than permitted in specified Level");
      if (r.backward_vert_f_code > limits.vert_f_code)
        quarn_error_exit1("backward vertical f_code greater than permitted in specified Level");
    }
  }

  if (!ignore_constraints) {
    if (frame_rate_code > limits.frame_rate_code)
      quarn_error_exit1("Picture rate greater than permitted in specified Level");
    if (horizontal_size > static_cast<unsigned int>(limits.width))
      quarn_error_exit1("Horizontal size is greater than permitted in specified Level");
    if (vertical_size > static_cast<unsigned int>(limits.height))
      quarn_error_exit1("Vertical size is greater than permitted in specified Level");
    if (static_cast<double>(horizontal_size) * vertical_size * frame_rate > limits.sample_rate)
      quarn_error_exit1("Sample rate is greater than permitted in specified Level");
    if (bit_rate > 1.0e6 * limits.bit_rate)
      quarn_error_exit1("Bit rate is greater than permitted in specified Level");
  }

  // Checked even when the level limits are waived: a decoder's buffer is no
  // larger than its level demands, and an overflowing stream cannot play.
  if (vbv_buffer_size > limits.vbv_buffer)
    quarn_error_exit1("vbv_buffer_size exceeds High Level limit");
}

}  // namespace quarnkit
