// Derivation of the encoding parameters: the cases where Init computes or
// corrects something beyond copying the options.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config_test_support.h"
#include "ratectl.h"
#include "streamstate.h"
#include "trellis_quant.h"

using namespace quarnkit;

namespace {

using namespace quarn_test;

// Holds the options, the recorded log and the parameters derived from them. A test sets fields of
// o, then calls Derive for presets and Init together, or Init alone to derive again from options
// that the presets have already completed. The log is not emptied between the two, so a test that
// counts messages over several rounds has to clear it.
class ParamsTest : public ::testing::Test {
 protected:
  // The client's calling order: presets must succeed, then Init.
  EncoderParams &Derive(const MPEG2EncInVidParams &in) {
    // SetFormatPresets returns true on failure. A fatal ASSERT needs a function returning void, so
    // a failure here is only recorded and Init still runs.
    EXPECT_FALSE(o.SetFormatPresets(in)) << log.Dump();
    return Init();
  }
  EncoderParams &Init() {
    // Each call builds a new object and destroys the one before, so a reference returned by an
    // earlier Derive or Init must not be used afterwards.
    p = std::make_unique<EncoderParams>(o);
    p->Init(o);
    return *p;
  }
  LogRecorder log;
  MPEG2EncOptions o;
  std::unique_ptr<EncoderParams> p;
};

// Radii are in pels and come before the f_codes, horizontal before vertical in each pair. An
// f_code must reach its radius: 5 reaches 127 pels, and each lower code about half as far, so 48
// needs 4, 16 needs 3 and 8 needs 2.
void ExpectForward(const MotionRanges &r, int hor, int vert, int hor_f, int vert_f) {
  EXPECT_EQ(r.forward_hor_radius, hor);
  EXPECT_EQ(r.forward_vert_radius, vert);
  EXPECT_EQ(r.forward_hor_f_code, hor_f);
  EXPECT_EQ(r.forward_vert_f_code, vert_f);
}

void ExpectBackward(const MotionRanges &r, int hor, int vert, int hor_f, int vert_f) {
  EXPECT_EQ(r.backward_hor_radius, hor);
  EXPECT_EQ(r.backward_vert_radius, vert);
  EXPECT_EQ(r.backward_hor_f_code, hor_f);
  EXPECT_EQ(r.backward_vert_f_code, vert_f);
}

// Standard VCD: three-picture B-groups searched 16 pels per picture of
// distance; f_code 4 (the P picture's 48 pels) is still constrained.
TEST_F(ParamsTest, VcdMotionRangesKeepTheConstrainedParametersFlag) {
  o.format = 1;
  EncoderParams &e = Derive(Input(352, 288, PAL));
  EXPECT_EQ(e.M, 3);
  EXPECT_EQ(e.M_min, 3);
  EXPECT_EQ(e.vbv_buffer_size, 20);
  EXPECT_EQ(e.dctsatlim, 255);
  EXPECT_TRUE(e.constrained_parameters_flag);
  // Entry 0 is the P picture, a whole group away from its reference: 3 x 16 = 48. Entry i is the
  // i-th B picture, which searches i x 16 forward and (3 - i) x 16 backward, so entries 1 and 2
  // mirror each other.
  ExpectForward(e.motion_ranges[0], 48, 48, 4, 4);
  ExpectForward(e.motion_ranges[1], 16, 16, 3, 3);
  ExpectBackward(e.motion_ranges[1], 32, 32, 4, 4);
  ExpectForward(e.motion_ranges[2], 32, 32, 4, 4);
  ExpectBackward(e.motion_ranges[2], 16, 16, 3, 3);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "GOP SIZE RANGE 9 TO 15 "));
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "mpeg1 - setting intra_dc_precision = 0"));
  EXPECT_EQ(e.intra_dc_precision, 0);
}

// MPEG-2 has separate vertical ranges, scaled by the frame's shape.
TEST_F(ParamsTest, Mpeg2VerticalRangesFollowTheFrameShape) {
  o.format = 3;
  o.bitrate = 5000000;
  o.ip_distance = 3;
  EncoderParams &e = Derive(Input(720, 480, NTSC, 2, TFF));
  // V = 16 * 480 / 720 = 10 pels per picture of distance.
  ExpectForward(e.motion_ranges[0], 48, 32, 4, 4);
  // Vertical radii are rounded to the nearest multiple of 8. The P picture's 3 x 10 = 30 becomes
  // 32, one picture's 10 becomes 8 and two pictures' 20 becomes 24. The smaller radii also lower
  // the vertical f_codes, from 4 to 3 for 24 and from 3 to 2 for 8.
  ExpectForward(e.motion_ranges[1], 16, 8, 3, 2);
  ExpectBackward(e.motion_ranges[1], 32, 24, 4, 3);
  ExpectForward(e.motion_ranges[2], 32, 24, 4, 3);
  ExpectBackward(e.motion_ranges[2], 16, 8, 3, 2);
}

struct ConstrainedCase {
  const char *name;
  int width, height, bitrate, search_radius;
  const char *info;  // the reason logged, nullptr: the flag stays
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stand beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ConstrainedCase &c, std::ostream *os) { *os << c.name; }

// ParamsTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ConstrainedParameters : public ParamsTest,
                              public ::testing::WithParamInterface<ConstrainedCase> {};

TEST_P(ConstrainedParameters, ClearsTheFlagWithItsReason) {
  const ConstrainedCase &c = GetParam();
  o.bitrate = c.bitrate;
  o.search_radius = c.search_radius;
  EncoderParams &e = Derive(Input(c.width, c.height, PAL));
  EXPECT_EQ(e.constrained_parameters_flag, c.info == nullptr);
  if (c.info != nullptr) {
    // The reason has to appear exactly once, so a second check that repeats the same message fails
    // the case as well.
    EXPECT_EQ(log.Count(QUARN_LOG_INFO, c.info), 1) << log.Dump();
  }
}

// 352x288 is 22 x 18 = 396 macroblocks, the most that constrained parameters allow, while 384x288
// is 24 x 18 = 432. The bit rate of 1856001 is one over its limit. At 1500000 the rate itself is
// allowed, but the buffer grown in proportion to it is more than 20 units. A radius of 56 still
// fits f_code 4, and 64 needs f_code 5.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstrainedParameters,
    ::testing::Values(
        ConstrainedCase{"sif", 352, 288, 1151929, 16, nullptr},
        ConstrainedCase{"sif_radius_56", 352, 288, 1151929, 56, nullptr},
        ConstrainedCase{"too_large", 720, 576, 1151929, 16, "size - setting constrained_parameters_flag = 0"},
        ConstrainedCase{"too_many_macroblocks", 384, 288, 1151929, 16,
                        "size - setting constrained_parameters_flag = 0"},
        ConstrainedCase{"bit_rate", 352, 288, 1856001, 16,
                        "bit rate - setting constrained_parameters_flag = 0"},
        ConstrainedCase{"vbv_buffer", 352, 288, 1500000, 16,
                        "vbv buffer size - setting constrained_parameters_flag = 0"},
        ConstrainedCase{"f_code_5", 352, 288, 1151929, 64,
                        "Hor. motion search forces constrained_parameters_flag = 0"}),
    [](const ::testing::TestParamInfo<ConstrainedCase> &info) { return std::string(info.param.name); });

TEST_F(ParamsTest, StillsAndMpeg2NeverClaimConstrainedParameters) {
  o.format = 6;
  EXPECT_FALSE(Derive(Input(352, 288, PAL)).constrained_parameters_flag);
  EXPECT_FALSE(log.Has(QUARN_LOG_INFO, "not mpeg1 - setting constrained_parameters_flag = 0"));
}

// Three units meet here: the client's video_buffer_kb is in KB, where 0 leaves the choice to the
// preset; vbv_buffer_size is in units of 2 KB as the sequence header holds it; video_buffer_size
// is in bits.
struct VbvCase {
  const char *name;
  int format, mpeg, bitrate, video_buffer_kb, width, height, rate;
  int vbv_buffer_size;
  int video_buffer_size;  // bits the rate control plans with
  const char *warning;    // nullptr: none
};

class VbvSizes : public ParamsTest, public ::testing::WithParamInterface<VbvCase> {};

// The sequence header declares the buffer the client asked for, within the
// level's limit, and the rate control never plans with more than it.
TEST_P(VbvSizes, DeclareTheBufferTheRateControlKeeps) {
  const VbvCase &c = GetParam();
  o.format = c.format;
  o.mpeg = c.mpeg;
  o.bitrate = c.bitrate;
  o.video_buffer_kb = c.video_buffer_kb;
  // Rows with format 10 and above feed top-field-first input, the others progressive input.
  EncoderParams &e = Derive(Input(c.width, c.height, c.rate, 2, c.format >= 10 ? TFF : PROG));
  EXPECT_EQ(e.vbv_buffer_size, c.vbv_buffer_size);
  EXPECT_EQ(e.vbv_buffer_bits, c.vbv_buffer_size * 16384.0);
  EXPECT_EQ(e.video_buffer_size, c.video_buffer_size);
  // This is the rule behind the whole table: a plan made with more than the declared buffer could
  // overflow or starve a decoder that keeps to the header. For 225 KB the header says 112 units,
  // and the plan is cut to the same 224 KB.
  EXPECT_LE(e.video_buffer_size, e.vbv_buffer_bits);
  // A row without a warning also asserts that the log is silent about the level. The 230 KB row
  // relies on this, since its buffer is reduced without a message.
  if (c.warning != nullptr)
    EXPECT_TRUE(log.Has(QUARN_LOG_WARN, c.warning)) << log.Dump();
  else
    EXPECT_FALSE(log.Dump().find("exceeds the level") != std::string::npos) << log.Dump();
}

constexpr int kKb = 8192, kUnit = 16384;

// For MPEG-1 the units are 20 x bitrate / 1151929, rounded down. At 2302000 that is 39.97, so 39
// units or 78 KB are declared, and the plan keeps the smaller 46 KB. At 600000 it is 10.4, so 10
// units or 20 KB are declared, and the client's 46 KB are cut to that.
INSTANTIATE_TEST_SUITE_P(
    Table, VbvSizes,
    ::testing::Values(
        // MPEG-2: the buffer in 2 KB units; the disc formats' 230 KB is Main
        // level's 224 KB (112 units) without a word.
        VbvCase{"mpeg2_230", 3, 2, 4000000, 230, 352, 288, PAL, 112, 112 * kUnit, nullptr},
        VbvCase{"mpeg2_224", 3, 2, 4000000, 224, 352, 288, PAL, 112, 224 * kKb, nullptr},
        VbvCase{"mpeg2_225", 3, 2, 4000000, 225, 352, 288, PAL, 112, 112 * kUnit, nullptr},
        VbvCase{"mpeg2_100", 3, 2, 4000000, 100, 352, 288, PAL, 50, 100 * kKb, nullptr},
        VbvCase{"mpeg2_preset", 3, 2, 4000000, 0, 352, 288, PAL, 112, 112 * kUnit, nullptr},
        VbvCase{"dvd_preset", 8, 2, 0, 0, 720, 576, PAL, 112, 112 * kUnit, nullptr},
        VbvCase{"mpeg2_above_main_level", 3, 2, 4000000, 400, 352, 288, PAL, 112, 112 * kUnit,
                "Video buffer of 400 KB exceeds the level's 224 KB: using 224 KB"},
        // High level: the ATSC preset's 488 KB, or the client's, up to 1194 KB.
        VbvCase{"atsc1080i_preset", 13, 2, 0, 0, 1920, 1088, NTSC, 244, 488 * kKb, nullptr},
        VbvCase{"atsc720p_preset", 12, 2, 0, 0, 1280, 720, FPS60, 244, 488 * kKb, nullptr},
        VbvCase{"atsc1080i_beyond_high_level", 13, 2, 0, 1300, 1920, 1088, NTSC, 597, 597 * kUnit,
                "Video buffer of 1300 KB exceeds the level's 1194 KB: using 1194 KB"},
        // MPEG-1: in proportion to the bit rate, 20 at the VCD rate; the VCD
        // preset's 46 KB counts the multiplexer's slack.
        VbvCase{"mpeg1_vcd_rate", 0, 1, 1151929, 0, 352, 288, PAL, 20, 20 * kUnit, nullptr},
        VbvCase{"vcd", 1, 1, 0, 0, 352, 288, PAL, 20, 20 * kUnit, nullptr},
        VbvCase{"mpeg1_twice_vcd", 0, 1, 2302000, 0, 352, 288, PAL, 39, 46 * kKb, nullptr},
        VbvCase{"mpeg1_low_rate", 0, 1, 600000, 46, 352, 288, PAL, 10, 10 * kUnit, nullptr},
        // Stills: the still buffer in 2 KB units.
        VbvCase{"vcd_still", 6, 1, 0, 0, 352, 288, PAL, 23, 23 * kUnit, nullptr}),
    [](const ::testing::TestParamInfo<VbvCase> &info) { return std::string(info.param.name); });

TEST_F(ParamsTest, InterlacedFieldPictureGeometry) {
  o.format = 3;
  o.bitrate = 8000000;
  // Mode 2 asks for field pictures, so the per-picture sizes below describe one field while the
  // mb, coded and buffer sizes still describe the whole frame.
  o.field_encoding = 2;
  EncoderParams &e = Derive(Input(720, 576, PAL, 2, TFF));
  EXPECT_FALSE(e.progressive_sequence);
  EXPECT_TRUE(e.field_pictures);
  EXPECT_EQ(e.frame_pred_frame_dct_tab[0], 0);
  EXPECT_EQ(e.mb_width, 45);
  EXPECT_EQ(e.mb_height, 36);
  EXPECT_EQ(e.picture_mb_height, 18);
  // The frame is 720 / 16 = 45 by 576 / 16 = 36 macroblocks. A field picture has half the rows,
  // which gives 45 x 18 = 810.
  EXPECT_EQ(e.mb_per_picture, 810);
  EXPECT_EQ(e.coded_width, 720);
  EXPECT_EQ(e.coded_height, 576);
  // The buffer is 8 pels larger than the coded size in each direction, and the chroma planes halve
  // both numbers: 728 / 2 = 364 and 584 / 2 = 292.
  EXPECT_EQ(e.buffer_width, 728);
  EXPECT_EQ(e.buffer_height, 584);
  EXPECT_EQ(e.coded_chroma_width, 360);
  EXPECT_EQ(e.coded_chroma_height, 288);
  EXPECT_EQ(e.buffer_chroma_width, 364);
  EXPECT_EQ(e.buffer_chroma_height, 292);
  // The line step is doubled to 2 x 728, so that walking down a field picture skips the lines of
  // the other field in the shared frame buffer. The number of lines is halved to match.
  EXPECT_EQ(e.picture_buffer_width, 1456);
  EXPECT_EQ(e.picture_chroma_width, 728);
  EXPECT_EQ(e.picture_buffer_height, 292);
  EXPECT_EQ(e.picture_coded_height, 288);
  // The reduced pictures for the motion search lie behind the luma in the same buffer. The
  // half-size one starts after 728 x 584 bytes and the quarter-size one after a further 364 x 292.
  // The last term of luma_buffer_size, 182 x 146, is the room for the quarter-size picture.
  EXPECT_EQ(e.sub22_offset, 728 * 584);
  EXPECT_EQ(e.sub44_offset, 728 * 584 + 364 * 292);
  EXPECT_EQ(e.luma_buffer_size, 728 * 584 + 364 * 292 + 182 * 146);
  EXPECT_EQ(e.chroma_buffer_size, 364 * 292);
}

// Sizes that are not whole macroblocks are coded rounded up; the buffers
// add the margin to the coded size.
TEST_F(ParamsTest, ProgressiveGeometryRoundsUpToMacroblocks) {
  o.bitrate = 1000000;
  EncoderParams &e = Derive(Input(178, 100, PAL));
  // 178 / 16 = 11.1 and 100 / 16 = 6.25 are rounded up to 12 and 7 macroblocks, so 192x112 is
  // coded, and the margin of 8 makes the buffer 200x120.
  EXPECT_EQ(e.mb_width, 12);
  EXPECT_EQ(e.mb_height, 7);
  EXPECT_EQ(e.coded_width, 192);
  EXPECT_EQ(e.coded_height, 112);
  EXPECT_EQ(e.buffer_width, 200);
  EXPECT_EQ(e.buffer_height, 120);
  // For a frame picture the per-picture sizes equal the frame's, where the field picture test
  // expects a doubled step and half the lines.
  EXPECT_EQ(e.picture_buffer_width, 200);
  EXPECT_EQ(e.picture_buffer_height, 120);
  EXPECT_EQ(e.picture_mb_height, 7);
  EXPECT_EQ(e.luma_buffer_size, 200 * 120 + 100 * 60 + 50 * 30);
  EXPECT_EQ(e.mb_per_picture, 84);
}

// 496 lines are 31 macroblock rows: no two fields of whole rows.
TEST_F(ParamsTest, OddMacroblockRowsFallBackToProgressive) {
  for (int field_encoding : {-1, 2}) {
    // The counts of 1 below hold for a single round, so the messages of the round before must go
    // first.
    log.Clear();
    MPEG2EncOptions opts;
    opts.format = 3;
    opts.bitrate = 6000000;
    opts.field_encoding = field_encoding;
    ASSERT_FALSE(opts.SetFormatPresets(Input(720, 496, PAL, 2, TFF)));
    // Options and parameters are made anew in each round, because the presets fill in the options
    // and would carry settings over to the next mode.
    EncoderParams e(opts);
    e.Init(opts);
    EXPECT_TRUE(e.progressive_sequence);
    EXPECT_FALSE(e.field_pictures);
    EXPECT_FALSE(e.pulldown_32);
    EXPECT_FALSE(e.top_field_first);
    EXPECT_EQ(e.mb_height, 31);
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(e.frame_pred_frame_dct_tab[t], 1);
    EXPECT_EQ(log.Count(QUARN_LOG_INFO, "prog sequence - forcing progressive frame prediction"), 1);
    EXPECT_EQ(log.Count(QUARN_LOG_WARN, "Frame height won't split into two equal field pictures..."), 1);
    EXPECT_EQ(log.Count(QUARN_LOG_WARN, "forcing encoding as progressive video"), 1);
    EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "prog sequence setting top_field_first = 0"));
  }
}

// The progressive ATSC formats code interlaced input as progressive frames.
TEST_F(ParamsTest, ProgressiveSequenceCodesOnlyProgressiveFrames) {
  for (int field_encoding : {-1, 1, 2}) {
    log.Clear();
    MPEG2EncOptions opts;
    opts.format = 11;
    opts.field_encoding = field_encoding;
    ASSERT_FALSE(opts.SetFormatPresets(Input(704, 480, NTSC, 2, TFF)));
    EncoderParams e(opts);
    e.Init(opts);
    EXPECT_TRUE(e.progressive_sequence);
    EXPECT_FALSE(e.field_pictures);
    EXPECT_FALSE(e.top_field_first);
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(e.frame_pred_frame_dct_tab[t], 1);
    EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "prog sequence - forcing progressive frame prediction"));
    // The prediction message comes in each round, but the encoding message only for mode 2, the
    // one that asked for field pictures and had to be overruled.
    EXPECT_EQ(log.Has(QUARN_LOG_INFO, "prog sequence - forcing progressive frame encoding"),
              field_encoding == 2);
  }
}

// The interlaced ATSC formats are interlaced sequences at 29.97 and 30
// frames/s and progressive ones for film rates.
TEST_F(ParamsTest, InterlacedAtscFormatsAreProgressiveOnlyForFilm) {
  struct {
    int format, width, height, rate, interlacing;
    bool progressive;
  } const cases[] = {
      {10, 704, 480, NTSC, TFF, false}, {10, 704, 480, FPS30, PROG, false},
      {10, 704, 480, FILM_NTSC, PROG, true}, {13, 1920, 1088, NTSC, TFF, false},
      {13, 1920, 1088, FILM, PROG, true},
  };
  for (const auto &c : cases) {
    MPEG2EncOptions opts;
    opts.format = c.format;
    ASSERT_FALSE(opts.SetFormatPresets(Input(c.width, c.height, c.rate, 3, c.interlacing)));
    EncoderParams e(opts);
    e.Init(opts);
    EXPECT_EQ(e.progressive_sequence, c.progressive) << c.format << " " << c.rate;
    // The field order follows the kind of sequence, not the input: the 30 frames/s row has
    // progressive input and is still coded as interlaced, top field first.
    EXPECT_EQ(e.top_field_first, !c.progressive) << c.format << " " << c.rate;
  }
}

TEST_F(ParamsTest, SearchRadiusIsCappedByTheBGroupLength) {
  o.format = 3;
  o.bitrate = 6000000;
  o.ip_distance = 4;
  o.search_radius = 32;
  EncoderParams &e = Derive(Input(720, 576, PAL));
  // A P picture is four pictures from its reference, and the widest search is 127 pels, so 127 / 4
  // leaves 31 for each picture of distance.
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN, "Search radius reduced to 31")) << log.Dump();
  // 4 x 31 = 124 rounds to 128, beyond f_code 5's reach of 127.
  ExpectForward(e.motion_ranges[0], 127, 96, 5, 5);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "reducing forward horizontal search width to 127"));
  // One picture away, 31 rounds to 32, and three away 93 rounds to 96. Vertically 31 x 576 / 720
  // is about 24.8 a picture, which rounds to 24, 72 and, for the P picture, 96.
  ExpectForward(e.motion_ranges[1], 32, 24, 4, 3);
  ExpectBackward(e.motion_ranges[1], 96, 72, 5, 5);
  ExpectBackward(e.motion_ranges[3], 32, 24, 4, 3);
}

TEST_F(ParamsTest, RadiusWithinTheCapIsKept) {
  o.format = 3;
  o.bitrate = 6000000;
  o.ip_distance = 4;
  o.search_radius = 31;
  Derive(Input(720, 576, PAL));
  // With 31 asked for there is nothing to reduce, so no warning of any kind may be logged.
  EXPECT_EQ(log.CountLevel(QUARN_LOG_WARN), 0) << log.Dump();
}

TEST_F(ParamsTest, BGroupIsNoLongerThanTheGop) {
  o.format = 3;
  o.bitrate = 6000000;
  o.ip_distance = 5;
  o.min_gop_size = 1;
  o.max_gop_size = 3;
  EncoderParams &e = Derive(Input(720, 576, PAL));
  // The asked distance of 5 is cut by each GOP limit in turn: the longest GOP of 3 bounds M and
  // the shortest GOP of 1 bounds M_min.
  EXPECT_EQ(e.M, 3);
  EXPECT_EQ(e.M_min, 1);
  EXPECT_FALSE(e.dual_prime);
}

TEST_F(ParamsTest, DualPrimeOnlyWithoutBPictures) {
  o.format = 3;
  o.bitrate = 6000000;
  o.dual_prime = 1;
  EXPECT_TRUE(Derive(Input(720, 576, PAL, 2, TFF)).dual_prime);
  o.ip_distance = 2;
  // Only Init is repeated, on options the presets have completed. A distance of 2 puts a B picture
  // between the references, and that alone must turn dual prime off.
  EXPECT_FALSE(Init().dual_prime);
}

TEST_F(ParamsTest, TargetBitRateIsCappedAtTheBitRate) {
  o.format = 3;
  o.bitrate = 6000000;
  o.target_bitrate = 9000000;
  // The average cannot exceed the peak: 9000000 is lowered to 6000000 with a warning, and the run
  // goes on.
  EncoderParams &e = Derive(Input(720, 576, PAL));
  EXPECT_EQ(e.target_bitrate, 6000000.0);
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN,
                      "Target bit rate may not exceed specified (max) bit-rate: reducing to 6000Kbps"));
}

TEST_F(ParamsTest, QuantFloorIsTheLargestScaleOfItsCode) {
  o.format = 3;
  o.bitrate = 6000000;
  EXPECT_EQ(Derive(Input(720, 576, PAL)).quant_floor, 9.0);  // the preset's code 8
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "Quant  code = 9 quantizer-scale = 8"));
  o.quant_floor = 16;
  // The result lies midway to the next code's scale in MPEG-2's non-linear table. Codes 16 and 17
  // are scales 24 and 28, giving 26; codes 8 and 9 are 8 and 10, giving the 9 expected above.
  EXPECT_EQ(Init().quant_floor, 26.0);
  o.quant_floor = 0;
  // Zero stays zero, so a client can still ask for no floor at all.
  EXPECT_EQ(Init().quant_floor, 0.0);
}

TEST_F(ParamsTest, Mpeg1QuantFloorIsLinear) {
  o.bitrate = 3000000;
  o.quant_floor = 8;
  // MPEG-1 has no non-linear table: the scale is the code itself, so 8 stays 8 where MPEG-2 gives
  // 9.
  EXPECT_EQ(Derive(Input(352, 288, PAL)).quant_floor, 8.0);
}

TEST(InvScaleQuant, MapsCodesToTheirLargestScale) {
  EXPECT_EQ(RateCtl::InvScaleQuant(1, 16), 26.0);
  EXPECT_EQ(RateCtl::InvScaleQuant(1, 1), 1.0);
  EXPECT_EQ(RateCtl::InvScaleQuant(1, 31), 112.0);
  EXPECT_EQ(RateCtl::InvScaleQuant(1, 8), 9.0);
  // Valid codes run from 1 to 31. Codes just outside, 0 and 32, give 0 instead of reading beyond
  // the table.
  EXPECT_EQ(RateCtl::InvScaleQuant(1, 0), 0.0);
  EXPECT_EQ(RateCtl::InvScaleQuant(1, 32), 0.0);
  // The first argument selects the scale table: 1 is the non-linear one, 0 the linear one, where
  // the code comes back unchanged.
  EXPECT_EQ(RateCtl::InvScaleQuant(0, 16), 16.0);
}

// A display_w and display_h of 0 mean that the client names no size. frame_size_as_display takes
// the coded frame size for the display instead of a size derived from the aspect ratio.
struct DisplayCase {
  const char *name;
  int format, width, height, aspect, frame_size_as_display, display_w, display_h;
  int want_w, want_h;
};

void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.name; }

class DisplaySize : public ParamsTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplaySize, FollowsTheFormat) {
  const DisplayCase &c = GetParam();
  o.format = c.format;
  o.bitrate = 5000000;
  o.frame_size_as_display_size = c.frame_size_as_display;
  o.display_horizontal_size = c.display_w;
  o.display_vertical_size = c.display_h;
  EncoderParams &e = Derive(Input(c.width, c.height, PAL, c.aspect, TFF));
  EXPECT_EQ(e.display_horizontal_size, c.want_w);
  EXPECT_EQ(e.display_vertical_size, c.want_h);
}

// At 4:3 the disc formats give 540, which is 720 x 3 / 4, for a coded width of 704 as well as 480.
// Only the generic format takes the client's size; the disc and ATSC rows that pass one keep their
// own. 1088 lines are coded because 1080 is not a multiple of 16, and the display size cuts the
// surplus 8 lines off again.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplaySize,
    ::testing::Values(DisplayCase{"dvd_frame", 9, 704, 576, 2, 1, 0, 0, 704, 576},
                      DisplayCase{"dvd_4_3", 9, 704, 576, 2, 0, 0, 0, 540, 576},
                      DisplayCase{"dvd_16_9", 9, 720, 576, 3, 0, 0, 0, 720, 576},
                      DisplayCase{"svcd_4_3", 4, 480, 576, 2, 0, 0, 0, 540, 576},
                      DisplayCase{"dvd_ignores_client", 9, 720, 576, 2, 1, 640, 480, 720, 576},
                      DisplayCase{"generic_client", 3, 720, 576, 3, 1, 1024, 576, 1024, 576},
                      DisplayCase{"generic_frame", 3, 720, 576, 2, 1, 0, 0, 720, 576},
                      DisplayCase{"atsc1080_crop", 13, 1920, 1088, 3, 1, 0, 0, 1920, 1080},
                      DisplayCase{"atsc1080_ignores_client", 13, 1920, 1088, 3, 1, 1440, 1000, 1920,
                                  1080}),
    [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

// One code serves for primaries, transfer and matrix, since the three are equal in each row. A
// norm of 0 leaves the choice to the frame rate.
struct ColourCase {
  int norm, frame_rate_code;
  int video_format, code;
  const char *name;
};

class ColourDescription : public ParamsTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourDescription, FollowsTheNorm) {
  const ColourCase &c = GetParam();
  o.format = 3;
  o.bitrate = 5000000;
  o.norm = c.norm;
  EncoderParams &e = Derive(Input(704, 480, c.frame_rate_code));
  EXPECT_EQ(e.video_format, c.video_format);
  EXPECT_EQ(e.colour_primaries, c.code);
  EXPECT_EQ(e.transfer_characteristics, c.code);
  EXPECT_EQ(e.matrix_coefficients, c.code);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, std::string("Setting colour/gamma parameters to \"") +
                                          c.name + "\""))
      << log.Dump();
}

// The 's' row differs from 'p' only in video_format, 3 instead of 1, and is logged under the same
// PAL name. At 30 frames/s without a norm nothing can be inferred, so the values for unspecified
// are expected.
INSTANTIATE_TEST_SUITE_P(Table, ColourDescription,
                         ::testing::Values(ColourCase{'p', PAL, 1, 5, "PAL B/G"},
                                           ColourCase{0, PAL, 1, 5, "PAL B/G"},
                                           ColourCase{'s', PAL, 3, 5, "PAL B/G"},
                                           ColourCase{'n', NTSC, 2, 6, "NTSC"},
                                           ColourCase{0, FPS30, 5, 2, "unspecified"}));

TEST_F(ParamsTest, ForcedInterlacingDecidesTheFieldOrder) {
  o.format = 9;
  // The input says top field first, so a result of bottom field first can only come from the
  // forced setting.
  o.force_interlacing = BFF;
  EncoderParams &e = Derive(Input(720, 576, PAL, 2, TFF));
  EXPECT_FALSE(e.top_field_first);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "Forcing playback video to be: bottom-field-first"));
}

TEST_F(ParamsTest, PulldownDecodesAtFourFifthsOfTheDisplayRate) {
  o.format = 9;
  o.pulldown_32 = 1;
  EncoderParams &e = Derive(Input(720, 480, NTSC));
  EXPECT_TRUE(e.pulldown_32);
  EXPECT_DOUBLE_EQ(e.frame_rate, 30000.0 / 1001.0);
  // Pulldown shows four coded frames in the time of five, so 30000 / 1001 x 4 / 5 = 24000 / 1001.
  // The display rate in frame_rate stays as it was.
  EXPECT_DOUBLE_EQ(e.decode_frame_rate, 24000.0 / 1001.0);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "3:2 Pulldown selected frame decode rate = 23.976 fps"));
}

// Settings that only a client changing the completed options can reach.
TEST_F(ParamsTest, Mpeg1CorrectsMpeg2OnlySettings) {
  o.format = 9;
  // The presets complete a DVD set of MPEG-2 options first. The changes below come after their
  // checks, so Init alone has to bring the settings back in line with MPEG-1.
  ASSERT_FALSE(o.SetFormatPresets(Input(720, 576, PAL, 2, TFF)));
  o.mpeg = 1;
  o.aspect_ratio = 8;
  o.field_encoding = 0;
  EncoderParams &e = Init();
  EXPECT_TRUE(e.progressive_sequence);
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN, "mpeg1 specified - setting progressive_sequence = 1"));
  EXPECT_FALSE(e.top_field_first);
  // The three tables hold one entry per picture type, and the non-linear scale, the second intra
  // table and the alternate scan do not exist in MPEG-1, so each entry must be 0.
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(e.qscale_tab[t], 0);
    EXPECT_EQ(e.intravlc_tab[t], 0);
    EXPECT_EQ(e.altscan_tab[t], 0);
  }
}

TEST_F(ParamsTest, DisabledAlternateScanStaysOff) {
  o.format = 3;
  o.bitrate = 5000000;
  o.disable_alternate_scan = 1;
  EncoderParams &e = Derive(Input(720, 576, PAL, 2, TFF));
  // Only the scan is switched off. The quantizer scale type of the same interlaced stream stays at
  // 1, so the two settings must remain independent.
  EXPECT_EQ(e.altscan_tab[0], 0);
  EXPECT_EQ(e.qscale_tab[0], 1);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "q_scale_type  = 1"));
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "Progressive format frames = 0"));
}

// Most values pass through unchanged. The exceptions are the ones to watch when changing Init:
// activity_boost gains 1, nonvideo_bitrate is turned from thousands into bits per second, and a
// negative trellis strength falls back to the default.
TEST_F(ParamsTest, ControlsAndCopiedOptions) {
  o.format = 3;
  o.bitrate = 5000000;
  o.activity_boost = 1.5;
  o.boost_variance_ceiling = 64.0;
  o.reduction_4x4 = 4;
  o.reduction_2x2 = 1;
  o.unit_coeff_elimination_threshold = -3;
  o.closed_gops = 1;
  o.sequence_length_limit = 650;
  o.nonvideo_bitrate = 224;
  o.stream_frames = 5000;
  o.stream_complexity = 1234.5;
  o.sequence_end_every_gop = 1;
  o.ignore_constraints = 1;
  o.chapter_points = {100, 250, 400};
  o.trellis_strength_i = 0.12;
  o.trellis_strength_p = 0.25;
  o.trellis_strength_b = -2.0;  // not a strength: the default
  o.adaptive_quant = 1;
  o.adaptive_quant_strength = 1.5;
  EncoderParams &e = Derive(Input(720, 576, PAL));
  EXPECT_EQ(e.coding_tolerance, 0.1);
  EXPECT_EQ(e.trellis_strength[I_TYPE], 0.12);
  EXPECT_EQ(e.trellis_strength[P_TYPE], 0.25);
  EXPECT_EQ(e.trellis_strength[B_TYPE], kDefaultTrellisStrength);
  EXPECT_EQ(e.adaptive_quant, 1);
  EXPECT_EQ(e.adaptive_quant_strength, 1.5);
  // 1 is added to the option's 1.5, so an option of 0 would mean a neutral factor of 1.
  EXPECT_EQ(e.activity_boost, 2.5);
  EXPECT_EQ(e.boost_variance_ceiling, 64.0);
  EXPECT_EQ(e.reduction_4x4, 4);
  EXPECT_EQ(e.reduction_2x2, 1);
  EXPECT_EQ(e.unit_coeff_elimination_threshold, -3);
  EXPECT_TRUE(e.closed_gops);
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "GOP SIZE RANGE 7 TO 15 (all GOPs closed)"));
  EXPECT_EQ(e.sequence_length_limit, 650);
  EXPECT_EQ(e.nonvideo_bitrate, 224000.0);
  EXPECT_EQ(e.stream_frames, 5000);
  EXPECT_EQ(e.stream_complexity, 1234.5);
  EXPECT_TRUE(e.sequence_end_every_gop);
  EXPECT_TRUE(e.ignore_constraints);
  EXPECT_EQ(e.chapter_points, (std::deque<int>{100, 250, 400}));
}

// The scene-change share: a share strictly between 0 and 1 is taken;
// anything else would split every GOP or none, and means the classic 0.6.
TEST_F(ParamsTest, SceneChangeShareOutsideItsRangeIsTheClassicOne) {
  for (const auto &[share, taken] : {std::pair{0.8, 0.8}, {0.3, 0.3}, {0.0, 0.6}, {1.0, 0.6}, {-1.0, 0.6}}) {
    // Fresh options keep the presets' work in one round from influencing the next.
    o = MPEG2EncOptions();
    o.bitrate = 1000000;
    o.scene_change_intra_share = share;
    EXPECT_EQ(Derive(Input(352, 288, PAL)).scene_change_intra_share, taken) << share;
  }
}

// The option is what the client asks for, and workers is what remains after limiting it to 0 to
// 15: 16 and 1000 give 15, and -3 gives 0.
struct ParallelismCase {
  int option, workers;
};

class Parallelism : public ParamsTest, public ::testing::WithParamInterface<ParallelismCase> {};

TEST_P(Parallelism, StaysWithinTheDespatchersWorkers) {
  o.bitrate = 1000000;
  o.parallelism = GetParam().option;
  EXPECT_EQ(Derive(Input(352, 288, PAL)).encoding_parallelism, GetParam().workers);
}

INSTANTIATE_TEST_SUITE_P(Table, Parallelism,
                         ::testing::Values(ParallelismCase{0, 0}, ParallelismCase{1, 1},
                                           ParallelismCase{2, 2}, ParallelismCase{8, 8},
                                           ParallelismCase{15, 15}, ParallelismCase{16, 15},
                                           ParallelismCase{1000, 15}, ParallelismCase{-3, 0}));

// The level: the disc formats are Main level; the generic and ATSC formats
// take a requested level, and ATSC 480-line streams beyond Main level's
// limits get High level.
struct LevelCase {
  const char *name;
  int format;
  MPEG2EncInVidParams in;
  int bitrate, requested;
  // The codes fall as the limits rise: 8 is Main, 6 is High 1440 and 4 is High. A requested level
  // of 0 leaves the choice to the encoder.
  int level;
  int message_level;
  const char *message;  // nullptr: none expected
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.name; }

class LevelChoice : public ParamsTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelChoice, PicksTheLevel) {
  const LevelCase &c = GetParam();
  o.format = c.format;
  o.bitrate = c.bitrate;
  o.level = c.requested;
  // The log is read only after Derive has returned, because the level and its message are settled
  // in there.
  EXPECT_EQ(Derive(c.in).level, c.level);
  if (c.message != nullptr) {
    EXPECT_EQ(log.Count(c.message_level, c.message), 1) << log.Dump();
  }
}

// A bit rate of 0 takes the preset's, which for ATSC 480i is beyond Main level, while 9000000
// stays within it. At the 480-line field rate the same 9000000 still needs High level, because
// there the sample rate is too high. A level requested for a disc format is dropped with a
// warning, not treated as an error.
INSTANTIATE_TEST_SUITE_P(
    Table, LevelChoice,
    ::testing::Values(
        LevelCase{"generic_default", 3, Input(720, 576, PAL), 6000000, 0, 8, 0, nullptr},
        LevelCase{"generic_high", 3, Input(1920, 1088, PAL, 3), 30000000, 4, 4, 0, nullptr},
        LevelCase{"generic_high1440", 3, Input(1440, 1088, PAL, 3), 30000000, 6, 6, 0, nullptr},
        LevelCase{"atsc480i_default_rate", 10, Input(704, 480, NTSC, 2, TFF), 0, 0, 4, QUARN_LOG_INFO,
                  "ATSC 480i/480p beyond Main level limits - using High level"},
        LevelCase{"atsc480i_main_rate", 10, Input(704, 480, NTSC, 2, TFF), 9000000, 0, 8, 0, nullptr},
        LevelCase{"atsc480p_60fps", 11, Input(704, 480, NTSC_FIELD), 9000000, 0, 4, QUARN_LOG_INFO,
                  "ATSC 480i/480p beyond Main level limits - using High level"},
        LevelCase{"atsc480p_requested_high", 11, Input(704, 480, NTSC), 9000000, 4, 4, 0, nullptr},
        LevelCase{"atsc720p_requested_h14", 12, Input(1280, 720, NTSC, 3), 0, 6, 6, 0, nullptr},
        LevelCase{"atsc1080i_default", 13, Input(1920, 1088, NTSC, 3, TFF), 0, 0, 4, 0, nullptr},
        LevelCase{"dvd_ignores_request", 9, Input(720, 576, PAL, 2, TFF), 0, 4, 8, QUARN_LOG_WARN,
                  "Requested level 4 ignored: Standard DVD streams are Main level"},
        LevelCase{"svcd_ignores_request", 4, Input(480, 576, PAL, 2, TFF), 0, 6, 8, QUARN_LOG_WARN,
                  "Requested level 6 ignored: Standard SVCD streams are Main level"}),
    [](const ::testing::TestParamInfo<LevelCase> &info) { return std::string(info.param.name); });

TEST_F(ParamsTest, RequestedLevelIsHeldToItsLimits) {
  o.format = 10;
  o.level = 8;
  ASSERT_FALSE(o.SetFormatPresets(Input(704, 480, NTSC, 2, TFF)));
  // With no level requested, the same input is raised to High level. An explicit 8 is taken at its
  // word, so the preset's bit rate ends the run.
  EXPECT_FATAL(Init(), "Bit rate is greater than permitted in specified Level");
  o.format = 3;
  // 5 lies between two valid codes and must be rejected by name, not rounded to a neighbour.
  o.level = 5;
  EXPECT_FATAL(Init(), "undefined Level");
}

TEST_F(ParamsTest, GenericHdNeedsAHighLevel) {
  o.format = 3;
  o.bitrate = 30000000;
  ASSERT_FALSE(o.SetFormatPresets(Input(1920, 1088, PAL, 3)));
  // The generic format does not raise the level by itself: without a request it stays at Main,
  // whose width limit of 720 is far below 1920.
  EXPECT_FATAL(Init(), "Horizontal size is greater than permitted in specified Level");
}

TEST_F(ParamsTest, MissingBitRateEndsTheProcess) {
  o.format = 3;
  // The presets accept the missing rate, so Init is the last place to stop it.
  EXPECT_FALSE(o.SetFormatPresets(Input(720, 576, PAL)));
  EXPECT_FATAL(Init(), "Generic format - must specify bit-rate!");
}

// Options that skipped the presets' checks cannot build a GOP.
TEST_F(ParamsTest, EmptyGopOrBGroupEndsTheProcess) {
  o.format = 3;
  o.bitrate = 5000000;
  ASSERT_FALSE(o.SetFormatPresets(Input(720, 576, PAL)));
  // From here on one setting at a time is out of range, and the others are put back to valid
  // values, so that each failure has a single cause.
  o.ip_distance = 0;
  EXPECT_FATAL(Init(), "GOP sizes must be at least 1 and the I/P frame distance 1 to 1024");
  o.ip_distance = 1025;
  // The longest GOP is raised along with the distance, since a short GOP would otherwise cap the
  // B-group before the limit of 1024 is tested.
  o.max_gop_size = 2000;
  EXPECT_FATAL(Init(), "GOP sizes must be at least 1 and the I/P frame distance 1 to 1024");
  o.ip_distance = 1;
  o.min_gop_size = 0;
  EXPECT_FATAL(Init(), "GOP sizes must be at least 1 and the I/P frame distance 1 to 1024");
}

TEST_F(ParamsTest, InitTwiceReleasesTheFirstTables) {
  o.bitrate = 1000000;
  EncoderParams &e = Derive(Input(352, 288, PAL));
  o.ip_distance = 3;
  // Init runs again on the same object, unlike the fixture's own Init, which builds a new one. The
  // longer group needs entries for two B pictures, so the motion ranges must be rebuilt for the
  // new M and not kept from the first call.
  e.Init(o);
  EXPECT_EQ(e.M, 3);
  ExpectForward(e.motion_ranges[2], 32, 32, 4, 4);
}

}  // namespace

// With progressive_zigzag, pictures coded as progressive frames take the
// zig-zag scan and interlaced coding keeps the alternate one; without it
// MPEG-2 uses the alternate scan throughout.
TEST_F(ParamsTest, ZigzagScanForProgressiveFramesOnly) {
  // Only the second row expects the zig-zag scan, because it combines the option with progressive
  // frame coding. The option alone is not enough: with field_encoding 1 or 2 and interlaced input
  // the alternate scan stays, as it does whenever the option is 0.
  const struct {
    int zigzag, field_encoding, interlacing;
    int alternate;
  } cases[] = {
      {0, 0, PROG, 1}, {1, 0, PROG, 0}, {1, 1, TFF, 1}, {1, 2, TFF, 1}, {0, 1, TFF, 1},
  };
  for (const auto &c : cases) {
    MPEG2EncOptions opts;
    opts.format = MPEG_FORMAT_MPEG2;
    opts.bitrate = 5000000;
    opts.progressive_zigzag = c.zigzag;
    opts.field_encoding = c.field_encoding;
    ASSERT_FALSE(opts.SetFormatPresets(Input(720, 576, PAL, 2, c.interlacing)));
    EncoderParams e(opts);
    e.Init(opts);
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(e.altscan_tab[t], c.alternate)
          << "zigzag " << c.zigzag << " field encoding " << c.field_encoding << " type " << t;
  }
}
