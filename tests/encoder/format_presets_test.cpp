// The presets of every output format with typical inputs: the completed
// options, then the parameters derived from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "config_test_support.h"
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

}  // namespace
