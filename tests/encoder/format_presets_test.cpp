// The presets of every output format with typical inputs: the completed
// options, then the parameters derived from them; the warnings about disc
// rules and about presets that replace what the client gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "log_capture.h"
#include "mpegconsts.h"

namespace {

using namespace quarn_test;

struct FormatInput {
  const char *name;
  int format;
  MPEG2EncInVidParams in;
  int bitrate;  // the client's -b, 0 = none
};

// What SetFormatPresets makes of a default option record.
struct CompletedOptions {
  int mpeg, bitrate, video_buffer_kb, min_gop_size, max_gop_size, ip_distance, search_radius,
      quant_floor, field_encoding, aspect_ratio, norm;
  int svcd_scan_data, header_every_gop, sequence_end_every_gop, sequence_length_limit,
      nonvideo_bitrate, still_size, still_vbv_bytes;
};

// What EncoderParams::Init derives from them.
struct Derived {
  double bit_rate;
  int vbv_buffer_size, N_min, N_max, M;
  bool progressive_sequence, field_pictures, top_field_first;
  int video_format, colour_code, display_width, display_height, level;
  bool constrained_parameters_flag;
  int mb_width, mb_height;
  int hor_radius, vert_radius, hor_f_code, vert_f_code;  // record 0
};

struct FormatCase {
  FormatInput input;
  CompletedOptions options;
  Derived derived;
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.input.name; }

// clang-format off
const FormatCase kFormatCases[] = {
  // input | mpeg bitrate kb Gmin Gmax M radius qfloor field aspect norm | scan hdr end seqlim nonvideo still stillvbv
  //       | bit_rate vbv Nmin Nmax M prog fieldpic tff vfmt colour dispW dispH level cpf mbW mbH | rec0 hor vert fh fv
  {{"mpeg1_pal_sif", 0, Input(352, 288, PAL), 0},
   {1, 1151929, 46, 12, 12, 1, 16, 0, 0, 8, 'p', 0, 0, 0, 0, 0, 0, 0},
   {1151929, 20, 12, 12, 1, true, false, false, 1, 5, 352, 288, 8, true, 22, 18, 16, 16, 3, 3}},
  {{"vcd_ntsc", 1, Input(352, 240, NTSC), 0},
   {1, 1151929, 46, 9, 18, 3, 16, 0, 0, 12, 'n', 0, 1, 0, 700, 230, 0, 0},
   {1151929, 20, 9, 18, 3, true, false, false, 2, 6, 352, 240, 8, true, 22, 15, 48, 48, 4, 4}},
  {{"vcd_pal", 1, Input(352, 288, PAL), 0},
   {1, 1151929, 46, 9, 15, 3, 16, 0, 0, 8, 'p', 0, 1, 0, 700, 230, 0, 0},
   {1151929, 20, 9, 15, 3, true, false, false, 1, 5, 352, 288, 8, true, 22, 18, 48, 48, 4, 4}},
  {{"stretched_vcd_2mbit", 2, Input(352, 288, PAL), 2000000},
   {1, 2000000, 79, 12, 12, 1, 16, 0, 0, 8, 'p', 0, 1, 0, 700, 230, 0, 0},
   {2000000, 34, 12, 12, 1, true, false, false, 1, 5, 352, 288, 8, false, 22, 18, 16, 16, 3, 3}},
  {{"mpeg2_pal_interlaced", 3, Input(720, 576, PAL, 2, TFF), 6000000},
   {2, 6000000, 230, 7, 15, 1, 16, 8, 1, 2, 'p', 0, 0, 0, 0, 0, 0, 0},
   {6000000, 112, 7, 15, 1, false, false, true, 1, 5, 720, 576, 8, false, 45, 36, 16, 16, 3, 3}},
  {{"svcd_ntsc", 4, Input(480, 480, NTSC, 2, TFF), 0},
   {2, 2500800, 230, 9, 18, 1, 16, 8, 1, 2, 'n', 1, 1, 0, 700, 288, 0, 0},
   {2500800, 112, 9, 18, 1, false, false, true, 2, 6, 480, 480, 8, false, 30, 30, 16, 16, 3, 3}},
  {{"stretched_svcd_pal", 5, Input(480, 576, PAL, 2, TFF), 2500000},
   {2, 2500000, 230, 9, 15, 1, 16, 8, 1, 2, 'p', 1, 1, 0, 700, 230, 0, 0},
   {2500000, 112, 9, 15, 1, false, false, true, 1, 5, 480, 576, 8, false, 30, 36, 16, 16, 3, 3}},
  {{"vcd_still_pal", 6, Input(352, 288, PAL), 0},
   {1, 8000000, 46, 1, 1, 1, 16, 0, 0, 8, 'p', 0, 1, 1, 0, 0, 30720, 47104},
   {8000000, 23, 1, 1, 1, true, false, false, 1, 5, 352, 288, 8, false, 22, 18, 16, 16, 3, 3}},
  {{"vcd_still_hires_ntsc", 6, Input(704, 480, NTSC), 0},
   {1, 8000000, 224, 1, 1, 1, 16, 0, 0, 12, 'n', 0, 1, 1, 0, 0, 128000, 128000},
   {8000000, 62, 1, 1, 1, true, false, false, 2, 6, 704, 480, 8, false, 44, 30, 16, 16, 3, 3}},
  {{"svcd_still_pal", 7, Input(480, 576, PAL), 0},
   {2, 2500000, 230, 1, 1, 1, 16, 0, 0, 2, 'p', 0, 1, 1, 0, 0, 92160, 225280},
   {2500000, 110, 1, 1, 1, false, false, true, 1, 5, 480, 576, 8, false, 30, 36, 16, 16, 3, 3}},
  {{"svcd_still_hires_ntsc", 7, Input(704, 480, NTSC), 0},
   {2, 2500000, 230, 1, 1, 1, 16, 0, 0, 2, 'n', 0, 1, 1, 0, 0, 128000, 225280},
   {2500000, 110, 1, 1, 1, false, false, true, 2, 6, 704, 480, 8, false, 44, 30, 16, 8, 3, 2}},
  {{"dvd_nav_ntsc_wide_bff", 8, Input(720, 480, NTSC, 3, BFF), 0},
   {2, 7500000, 230, 9, 18, 1, 16, 8, 1, 3, 'n', 0, 1, 0, 0, 0, 0, 0},
   {7500000, 112, 9, 18, 1, false, false, false, 2, 6, 720, 480, 8, false, 45, 30, 16, 8, 3, 2}},
  {{"dvd_pal", 9, Input(720, 576, PAL, 2, TFF), 0},
   {2, 7500000, 230, 7, 15, 1, 16, 8, 1, 2, 'p', 0, 1, 0, 0, 0, 0, 0},
   {7500000, 112, 7, 15, 1, false, false, true, 1, 5, 720, 576, 8, false, 45, 36, 16, 16, 3, 3}},
  {{"dvd_ntsc_704_progressive", 9, Input(704, 480, NTSC), 0},
   {2, 7500000, 230, 9, 18, 1, 16, 8, 0, 2, 'n', 0, 1, 0, 0, 0, 0, 0},
   {7500000, 112, 9, 18, 1, false, false, true, 2, 6, 704, 480, 8, false, 44, 30, 16, 8, 3, 2}},
  {{"atsc480i", 10, Input(704, 480, NTSC, 2, TFF), 0},
   {2, 19400000, 488, 9, 18, 1, 16, 8, 1, 2, 'n', 0, 0, 0, 0, 0, 0, 0},
   {19400000, 244, 9, 18, 1, false, false, true, 0, 6, 704, 480, 4, false, 44, 30, 16, 8, 3, 2}},
  {{"atsc480p", 11, Input(640, 480, NTSC, 1), 0},
   {2, 19400000, 488, 9, 18, 1, 16, 8, 0, 1, 'n', 0, 0, 0, 0, 0, 0, 0},
   {19400000, 244, 9, 18, 1, true, false, false, 0, 6, 640, 480, 4, false, 40, 30, 16, 16, 3, 3}},
  {{"atsc720p", 12, Input(1280, 720, NTSC_FIELD, 3), 0},
   {2, 19400000, 488, 7, 15, 1, 32, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
   {19400000, 244, 7, 15, 1, true, false, false, 0, 1, 1280, 720, 4, false, 80, 45, 32, 16, 4, 3}},
  {{"atsc1080i", 13, Input(1920, 1088, NTSC, 3, TFF), 0},
   {2, 19400000, 488, 9, 18, 1, 32, 8, 1, 3, 'n', 0, 0, 0, 0, 0, 0, 0},
   {19400000, 244, 9, 18, 1, false, false, true, 0, 1, 1920, 1080, 4, false, 120, 68, 32, 16, 4, 3}},
  {{"atsc1080_film", 13, Input(1920, 1088, FILM_NTSC, 3), 0},
   {2, 19400000, 488, 9, 18, 1, 32, 8, 0, 3, 'n', 0, 0, 0, 0, 0, 0, 0},
   {19400000, 244, 9, 18, 1, true, false, false, 0, 1, 1920, 1080, 4, false, 120, 68, 32, 16, 4, 3}},
};
// clang-format on

class FormatPresets : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override {
    const FormatInput &in = GetParam().input;
    options_.format = in.format;
    options_.bitrate = in.bitrate;
    EXPECT_FALSE(options_.SetFormatPresets(in.in)) << log_.Dump();
  }
  LogRecorder log_;
  MPEG2EncOptions options_;
};

TEST_P(FormatPresets, CompleteTheOptions) {
  const CompletedOptions &want = GetParam().options;
  const MPEG2EncOptions &o = options_;
  EXPECT_EQ(o.horizontal_size, GetParam().input.in.horizontal_size);
  EXPECT_EQ(o.vertical_size, GetParam().input.in.vertical_size);
  EXPECT_EQ(o.mpeg, want.mpeg);
  EXPECT_EQ(o.bitrate, want.bitrate);
  EXPECT_EQ(o.video_buffer_kb, want.video_buffer_kb);
  EXPECT_EQ(o.min_gop_size, want.min_gop_size);
  EXPECT_EQ(o.max_gop_size, want.max_gop_size);
  EXPECT_EQ(o.ip_distance, want.ip_distance);
  EXPECT_EQ(o.search_radius, want.search_radius);
  EXPECT_EQ(o.quant_floor, want.quant_floor);
  EXPECT_EQ(o.field_encoding, want.field_encoding);
  EXPECT_EQ(o.aspect_ratio, want.aspect_ratio);
  EXPECT_EQ(o.norm, want.norm);
  EXPECT_EQ(o.svcd_scan_data, want.svcd_scan_data);
  EXPECT_EQ(o.header_every_gop, want.header_every_gop);
  EXPECT_EQ(o.sequence_end_every_gop, want.sequence_end_every_gop);
  EXPECT_EQ(o.sequence_length_limit, want.sequence_length_limit);
  EXPECT_EQ(o.nonvideo_bitrate, want.nonvideo_bitrate);
  EXPECT_EQ(o.still_size, want.still_size);
  EXPECT_EQ(o.still_vbv_bytes, want.still_vbv_bytes);
  EXPECT_EQ(o.input_interlacing, GetParam().input.in.interlacing_code);
  EXPECT_EQ(log_.CountLevel(QUARN_LOG_ERROR), 0) << log_.Dump();
  EXPECT_EQ(log_.Count(QUARN_LOG_INFO, std::string("Selecting ") +
                                           mpeg_format_code_defintion(o.format) + " output profile"),
            1);
}

TEST_P(FormatPresets, DeriveTheParameters) {
  const Derived &want = GetParam().derived;
  EncoderParams p(options_);
  p.Init(options_);
  EXPECT_EQ(p.mpeg1, GetParam().options.mpeg == 1);
  EXPECT_EQ(p.dctsatlim, p.mpeg1 ? 255 : 2047);
  EXPECT_EQ(p.horizontal_size, static_cast<unsigned>(GetParam().input.in.horizontal_size));
  EXPECT_EQ(p.vertical_size, static_cast<unsigned>(GetParam().input.in.vertical_size));
  EXPECT_EQ(p.bit_rate, want.bit_rate);
  EXPECT_EQ(p.vbv_buffer_size, want.vbv_buffer_size);
  EXPECT_EQ(p.vbv_buffer_bits, want.vbv_buffer_size * 16384.0);
  // The rate control plans with the preset's buffer, but never with more
  // than the header declares.
  EXPECT_EQ(p.video_buffer_size,
            std::min(GetParam().options.video_buffer_kb * 8192, want.vbv_buffer_size * 16384));
  EXPECT_EQ(p.N_min, want.N_min);
  EXPECT_EQ(p.N_max, want.N_max);
  EXPECT_EQ(p.M, want.M);
  EXPECT_EQ(p.progressive_sequence, want.progressive_sequence);
  EXPECT_EQ(p.field_pictures, want.field_pictures);
  EXPECT_EQ(p.top_field_first, want.top_field_first);
  EXPECT_EQ(p.video_format, want.video_format);
  EXPECT_EQ(p.colour_primaries, want.colour_code);
  EXPECT_EQ(p.transfer_characteristics, want.colour_code);
  EXPECT_EQ(p.matrix_coefficients, want.colour_code);
  EXPECT_EQ(p.display_horizontal_size, want.display_width);
  EXPECT_EQ(p.display_vertical_size, want.display_height);
  EXPECT_EQ(p.profile, EncoderParams::MP);
  EXPECT_EQ(p.level, want.level);
  EXPECT_EQ(p.constrained_parameters_flag, want.constrained_parameters_flag);
  EXPECT_EQ(p.mb_width, want.mb_width);
  EXPECT_EQ(p.mb_height, want.mb_height);
  EXPECT_EQ(p.mb_per_picture, want.mb_width * want.mb_height);
  ASSERT_NE(p.motion_ranges, nullptr);
  EXPECT_EQ(p.motion_ranges[0].forward_hor_radius, want.hor_radius);
  EXPECT_EQ(p.motion_ranges[0].forward_vert_radius, want.vert_radius);
  EXPECT_EQ(p.motion_ranges[0].forward_hor_f_code, want.hor_f_code);
  EXPECT_EQ(p.motion_ranges[0].forward_vert_f_code, want.vert_f_code);
  // Coding choices per picture type follow the MPEG version and the
  // field encoding; hf_quant 0 sends no matrices.
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(p.frame_pred_frame_dct_tab[t], p.mpeg1 || GetParam().options.field_encoding == 0);
    EXPECT_EQ(p.qscale_tab[t], !p.mpeg1);
    EXPECT_EQ(p.intravlc_tab[t], !p.mpeg1);
    EXPECT_EQ(p.altscan_tab[t], !p.mpeg1);
  }
  EXPECT_EQ(p.intra_dc_precision, p.mpeg1 ? 0 : 1);
  EXPECT_FALSE(p.load_intra_matrix);
  EXPECT_FALSE(p.load_non_intra_matrix);
  EXPECT_EQ(p.intra_q_matrix[63], 83);
  EXPECT_EQ(p.non_intra_q_matrix[63], 16);
  EXPECT_EQ(p.header_every_gop, GetParam().options.header_every_gop != 0);
  EXPECT_EQ(p.svcd_scan_data, GetParam().options.svcd_scan_data != 0);
  EXPECT_EQ(p.still_size, GetParam().input.format == 6 || GetParam().input.format == 7
                              ? GetParam().options.still_size
                              : 0);
  EXPECT_EQ(log_.CountLevel(QUARN_LOG_ERROR), 0) << log_.Dump();
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatPresets, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                           return std::string(info.param.input.name);
                         });

// Warnings that the standard settings of some formats give on their own.
const char kScanData1[] = "Generating dummy SVCD scan-data offsets to be filled in by \"vcdimager\"";
const char kScanData2[] = "If you're not using vcdimager you may wish to turn this off using -d";
const char kFilmRate1[] = "3:2 movie pulldown with frame rate set to decode rate not display rate";
const char kFilmRate2[] = "3:2 Setting frame rate code to display rate = 4 (29.970 fps)";
const char kDvdSizes[] =
    "DVD requires 720x576, 704x576, 352x576 or 352x288 (PAL) or 720x480, 704x480, 352x480 or "
    "352x240 (NTSC) input images, not ";

void Nothing(MPEG2EncOptions &) {}
void Pulldown(MPEG2EncOptions &o) { o.pulldown_32 = 1; }

// A client's options, the input, and every warning SetFormatPresets gives,
// in order.
struct WarningCase {
  const char *name;
  int format;
  MPEG2EncInVidParams in;
  void (*client)(MPEG2EncOptions &);
  std::vector<std::string> warnings;
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<WarningCase> &info) { return info.param.name; }

class PresetWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(PresetWarnings, AreExactlyThese) {
  const WarningCase &c = GetParam();
  LogCapture log;
  MPEG2EncOptions o;
  o.format = c.format;
  c.client(o);
  EXPECT_FALSE(o.SetFormatPresets(c.in));
  std::vector<std::string> warnings;
  for (const auto &line : LogCapture::Lines())
    if (line.first == QUARN_LOG_WARN)
      warnings.push_back(line.second);
  EXPECT_EQ(warnings, c.warnings);
}

// The sizes and rates of each disc format at default options: nothing to
// say beyond what those formats always announce.
const WarningCase kStandardDiscSettings[] = {
    {"vcd_pal", 1, Input(352, 288, PAL), Nothing, {}},
    {"vcd_ntsc", 1, Input(352, 240, NTSC), Nothing, {}},
    {"vcd_film", 1, Input(352, 240, FILM_NTSC), Nothing, {}},
    {"stretched_vcd_pal", 2, Input(352, 288, PAL), Nothing, {}},
    {"svcd_pal", 4, Input(480, 576, PAL, 2, TFF), Nothing, {kScanData1, kScanData2}},
    {"svcd_ntsc", 4, Input(480, 480, NTSC, 3, TFF), Nothing, {kScanData1, kScanData2}},
    {"dvd_nav_720x576", 8, Input(720, 576, PAL, 2, TFF), Nothing, {}},
    {"dvd_nav_704x576", 8, Input(704, 576, PAL, 3, TFF), Nothing, {}},
    {"dvd_nav_352x576", 8, Input(352, 576, PAL, 2, BFF), Nothing, {}},
    {"dvd_nav_352x288", 8, Input(352, 288, PAL), Nothing, {}},
    {"dvd_nav_720x480", 8, Input(720, 480, NTSC, 3, BFF), Nothing, {}},
    {"dvd_nav_704x480", 8, Input(704, 480, NTSC, 2, TFF), Nothing, {}},
    {"dvd_nav_352x480", 8, Input(352, 480, NTSC), Nothing, {}},
    {"dvd_nav_352x240", 8, Input(352, 240, NTSC), Nothing, {}},
    {"dvd_720x576", 9, Input(720, 576, PAL, 3, TFF), Nothing, {}},
    {"dvd_352x288", 9, Input(352, 288, PAL), Nothing, {}},
    {"dvd_720x480", 9, Input(720, 480, NTSC, 2, TFF), Nothing, {}},
    {"dvd_352x240", 9, Input(352, 240, NTSC), Nothing, {}},
    {"dvd_nav_film_at_the_display_rate", 8, Input(720, 480, NTSC), Pulldown, {}},
    {"dvd_nav_film", 8, Input(720, 480, FILM_NTSC), Pulldown, {kFilmRate1, kFilmRate2}},
    {"dvd_film", 9, Input(352, 480, FILM_NTSC), Pulldown, {kFilmRate1, kFilmRate2}},
};
INSTANTIATE_TEST_SUITE_P(StandardDiscSettings, PresetWarnings,
                         ::testing::ValuesIn(kStandardDiscSettings),
                         CaseName);

// What DVD allows of the frame size, the frame rate and the GOP length.
const WarningCase kDvdRules[] = {
    {"vga", 8, Input(640, 480, NTSC), Nothing, {std::string(kDvdSizes) + "640x480!"}},
    {"tiny", 9, Input(100, 60, PAL), Nothing, {std::string(kDvdSizes) + "100x60!"}},
    {"pal_size_at_ntsc_rate", 9, Input(720, 576, NTSC), Nothing,
     {"DVD 720x576 only supports 25 frames/sec, not 29.970",
      "DVD allows at most 15 frames per GOP (PAL), not 18 (-G)"}},
    {"half_d1_pal_at_film_rate", 8, Input(352, 576, FILM), Nothing,
     {"DVD 352x576 only supports 25 frames/sec, not 24.000"}},
    {"ntsc_size_at_pal_rate", 9, Input(720, 480, PAL), Nothing,
     {"DVD 720x480 only supports 29.97 frames/sec (23.976 with 3:2 pulldown), not 25.000"}},
    {"film_without_pulldown", 8, Input(704, 480, FILM_NTSC), Nothing,
     {"DVD 704x480 only supports 29.97 frames/sec (23.976 with 3:2 pulldown), not 23.976"}},
    {"film_at_24_with_pulldown", 8, Input(720, 480, FILM), Pulldown,
     {kFilmRate1, "3:2 Setting frame rate code to display rate = 5 (30.000 fps)",
      "DVD 720x480 only supports 29.97 frames/sec (23.976 with 3:2 pulldown), not 24.000"}},
    {"pal_gop_of_18", 9, Input(720, 576, PAL), [](MPEG2EncOptions &o) { o.max_gop_size = 18; },
     {"DVD allows at most 15 frames per GOP (PAL), not 18 (-G)"}},
    {"pal_gop_of_15", 9, Input(720, 576, PAL), [](MPEG2EncOptions &o) { o.max_gop_size = 15; },
     {}},
    {"ntsc_gop_of_24", 8, Input(720, 480, NTSC), [](MPEG2EncOptions &o) { o.max_gop_size = 24; },
     {"DVD allows at most 18 frames per GOP (NTSC), not 24 (-G)"}},
    {"ntsc_gop_of_18", 8, Input(720, 480, NTSC), [](MPEG2EncOptions &o) { o.max_gop_size = 18; },
     {}},
    {"odd_size_takes_the_norm", 9, Input(640, 480, PAL),
     [](MPEG2EncOptions &o) { o.max_gop_size = 16; },
     {std::string(kDvdSizes) + "640x480!",
      "DVD allows at most 15 frames per GOP (PAL), not 16 (-G)"}},
    {"pulldown_gop_of_18", 8, Input(720, 480, NTSC),
     [](MPEG2EncOptions &o) { o.pulldown_32 = 1, o.max_gop_size = 18; },
     {"DVD allows at most 36 fields per GOP (NTSC): 18 frames (-G) with 3:2 pulldown take up to 45"}},
    {"pulldown_gop_of_15", 9, Input(352, 480, NTSC),
     [](MPEG2EncOptions &o) { o.pulldown_32 = 1, o.max_gop_size = 15; },
     {"DVD allows at most 36 fields per GOP (NTSC): 15 frames (-G) with 3:2 pulldown take up to 38"}},
    {"pulldown_gop_of_14", 9, Input(352, 480, NTSC),
     [](MPEG2EncOptions &o) { o.pulldown_32 = 1, o.max_gop_size = 14; }, {}},
    {"other_formats_keep_their_gop", 3, Input(720, 576, PAL),
     [](MPEG2EncOptions &o) { o.bitrate = 5000000, o.max_gop_size = 18; }, {}},
};
INSTANTIATE_TEST_SUITE_P(DvdRules, PresetWarnings, ::testing::ValuesIn(kDvdRules),
                         CaseName);

// A preset that fixes an option the client gave names the option, the
// client's value and the value used.
const WarningCase kReplacedOptions[] = {
    {"vcd_bit_rate", 1, Input(352, 288, PAL), [](MPEG2EncOptions &o) { o.bitrate = 3000000; },
     {"Standard VCD output replaces the given bit rate (-b) of 3000000 bit/s with 1151929 bit/s"}},
    {"vcd_no_b_frames", 1, Input(352, 288, PAL),
     [](MPEG2EncOptions &o) { o.ip_distance = 1, o.ip_distance_given = 1; },
     {"Standard VCD output replaces the given B-frame count (-B) of 0 with 2"}},
    {"vcd_three_b_frames", 1, Input(352, 240, NTSC), [](MPEG2EncOptions &o) { o.ip_distance = 4; },
     {"Standard VCD output replaces the given B-frame count (-B) of 3 with 2"}},
    {"vcd_its_own_b_frames", 1, Input(352, 288, PAL),
     [](MPEG2EncOptions &o) { o.ip_distance = 3, o.ip_distance_given = 1; }, {}},
    {"vcd_buffer_and_gop", 1, Input(352, 288, PAL),
     [](MPEG2EncOptions &o) { o.video_buffer_kb = 100, o.min_gop_size = 6, o.max_gop_size = 12; },
     {"Standard VCD output replaces the given video buffer size (-V) of 100 KB with 46 KB",
      "Standard VCD output replaces the given minimum GOP length (-g) of 6 frames with 9 frames",
      "Standard VCD output replaces the given maximum GOP length (-G) of 12 frames with 15 frames"}},
    {"svcd_bit_rate_over_the_budget", 4, Input(480, 576, PAL, 2, TFF),
     [](MPEG2EncOptions &o) { o.bitrate = 3000000, o.svcd_scan_data = 0; },
     {"Standard SVCD output replaces the given bit rate (-b) of 3000000 bit/s with 2500800 bit/s"}},
    {"svcd_bit_rate_within_the_budget", 4, Input(480, 576, PAL, 2, TFF),
     [](MPEG2EncOptions &o) { o.bitrate = 2000000, o.svcd_scan_data = 0; }, {}},
    {"svcd_buffer_and_gop", 4, Input(480, 480, NTSC, 2, TFF),
     [](MPEG2EncOptions &o) { o.video_buffer_kb = 300, o.max_gop_size = 12, o.svcd_scan_data = 0; },
     {"Standard SVCD output replaces the given video buffer size (-V) of 300 KB with 230 KB",
      "Standard SVCD output replaces the given maximum GOP length (-G) of 12 frames with 18 frames"}},
    {"vcd_still", 6, Input(352, 288, PAL),
     [](MPEG2EncOptions &o) { o.quant_floor = 4, o.bitrate = 1000000, o.max_gop_size = 6; },
     {"VCD Still output replaces the given bit rate (-b) of 1000000 bit/s with 8000000 bit/s",
      "VCD Still output replaces the given quantiser floor (-q) of 4 with 0",
      "VCD Still output replaces the given maximum GOP length (-G) of 6 frames with 1 frames"}},
    {"svcd_still", 7, Input(480, 576, PAL), [](MPEG2EncOptions &o) { o.min_gop_size = 2; },
     {"SVCD Still output replaces the given minimum GOP length (-g) of 2 frames with 1 frames"}},
    {"dvd_keeps_what_it_is_given", 9, Input(720, 576, PAL),
     [](MPEG2EncOptions &o) { o.bitrate = 9000000, o.video_buffer_kb = 224, o.quant_floor = 2; },
     {}},
};
INSTANTIATE_TEST_SUITE_P(ReplacedOptions, PresetWarnings, ::testing::ValuesIn(kReplacedOptions),
                         CaseName);

// With 3:2 pulldown a coded frame shows 2.5 fields on average, so a DVD GOP
// of 18 frames would last 45 fields; the default keeps it within 36 (30).
struct PulldownGopCase {
  int format;
  MPEG2EncInVidParams in;
  int min_gop, max_gop;
};

void PrintTo(const PulldownGopCase &c, std::ostream *os) {
  *os << "format " << c.format << " " << c.in.horizontal_size << "x" << c.in.vertical_size;
}

class PulldownGop : public ::testing::TestWithParam<PulldownGopCase> {};

TEST_P(PulldownGop, DefaultsStayWithinTheDiscLimit) {
  const PulldownGopCase &c = GetParam();
  LogCapture log;
  MPEG2EncOptions o;
  o.format = c.format;
  o.bitrate = 5000000;
  o.pulldown_32 = 1;
  EXPECT_FALSE(o.SetFormatPresets(c.in));
  EXPECT_EQ(o.min_gop_size, c.min_gop);
  EXPECT_EQ(o.max_gop_size, c.max_gop);
}

INSTANTIATE_TEST_SUITE_P(Table, PulldownGop,
                         ::testing::Values(PulldownGopCase{8, Input(720, 480, FILM_NTSC), 7, 14},
                                           PulldownGopCase{9, Input(352, 240, NTSC), 7, 14},
                                           PulldownGopCase{9, Input(720, 576, FILM), 6, 12},
                                           PulldownGopCase{3, Input(720, 480, FILM_NTSC), 9, 18},
                                           PulldownGopCase{4, Input(480, 480, FILM_NTSC), 9, 18}));

}  // namespace
