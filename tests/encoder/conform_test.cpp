// Range checks of every header value and the profile and level checks: each
// refusal ends the process with its message.
#include <gtest/gtest.h>

#include <string>

#include "config_test_support.h"

namespace {

using namespace quarn_test;

using Mutation = void (*)(EncoderParams &);

// One row of the refusal tables. The mutation spoils a single aspect of an otherwise valid
// parameter set, and the expected message tells which check refused it. The fixture that runs the
// row, not the row itself, decides whether RangeChecks or ProfileAndLevelChecks is called.
struct RefusalCase {
  const char *name;
  // A plain function pointer, so the lambdas in the tables must not capture anything. It changes
  // the fixture's own params in place.
  Mutation mutate;
  // Searched for within the child's standard error, so part of a line is enough. It is a regular
  // expression: literal parentheses and carets need a double backslash in the source.
  const char *regex;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// The name becomes part of the test name, so each one must be unique within its table and use only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; }

// A parameter set that passes both checks: 720 x 576 at 25 fps and
// 9.8 Mbit/s, Main profile at Main level, B-groups of three.
class Conformance : public ::testing::Test {
 protected:
  // Follows the client's order: options are filled first, the presets complete them, and Init
  // derives the parameters last. Each test gets a fresh fixture, so a mutation in one row cannot
  // leak into the next.
  Conformance() : params(options) {
    options.format = 3;
    options.bitrate = 9800000;
    options.ip_distance = 3;
    // The presets return false on success. This is an EXPECT because googletest's fatal assertions
    // cannot be used in a constructor.
    EXPECT_FALSE(options.SetFormatPresets(Input(720, 576, PAL, 2, TFF)));
    params.Init(options);
  }
  // Declared first so that it is already recording while the constructor runs the presets and
  // Init.
  LogRecorder log;
  MPEG2EncOptions options;
  // Must stay below options: members are built in order of declaration and this one is constructed
  // from options.
  EncoderParams params;
};

class RangeRefusal : public Conformance, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RangeRefusal, EndsTheProcess) {
  // The change is made before the child process runs the check, so the child sees the spoiled set.
  GetParam().mutate(params);
  // Only the child exits. EXPECT_FATAL installs the default log handler there, so the message goes
  // to standard error, where the regex is matched.
  EXPECT_FATAL(params.RangeChecks(), GetParam().regex);
}

// Moves the valid set under the MPEG-1 rules. An aspect code of 8 lies within MPEG-1's 1 to 14 but
// outside MPEG-2's 1 to 4. Because it overwrites aspect_ratio_code, a row that tests that field
// must call this first.
void Mpeg1(EncoderParams &e) {
  e.mpeg1 = true;
  e.aspect_ratio_code = 8;
}

// Most values sit right at the edge of a limit, such as 0 and 16384 around the range 1 to 16383.
// The first refusal ends the process, so a value that breaks several rules also pins which one is
// tested first. A new row should break as few rules as possible, or its expected message will
// depend on that order.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeRefusal,
    ::testing::Values(
        RefusalCase{"width_zero", [](EncoderParams &e) { e.horizontal_size = 0; },
                    "horizontal_size must be between 1 and 16383"},
        RefusalCase{"width_too_large", [](EncoderParams &e) { e.horizontal_size = 16384; },
                    "horizontal_size must be between 1 and 16383"},
        RefusalCase{"width_negative", [](EncoderParams &e) { e.horizontal_size = static_cast<unsigned>(-2); },
                    "horizontal_size must be between 1 and 16383"},
        RefusalCase{"mpeg1_width_4096",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // Inside the general range, but one more than MPEG-1's 12-bit size field can
                      // hold (4095). It is also a multiple of 4096, so the expected message shows
                      // that the MPEG-1 limit is tested before the multiple rule.
                      e.horizontal_size = 4096;
                    },
                    "horizontal_size must be less than 4096 \\(MPEG-1\\)"},
        RefusalCase{"width_8192", [](EncoderParams &e) { e.horizontal_size = 8192; },
                    "horizontal_size must not be a multiple of 4096"},
        RefusalCase{"mpeg1_odd_width",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // 4:2:0 halves the width for chroma, and 353 would leave half a sample.
                      e.horizontal_size = 353;
                    },
                    "horizontal_size must be a even \\(4:2:0 / 4:2:2\\)"},
        RefusalCase{"height_zero", [](EncoderParams &e) { e.vertical_size = 0; },
                    "vertical_size must be between 1 and 16383"},
        RefusalCase{"height_too_large", [](EncoderParams &e) { e.vertical_size = 16384; },
                    "vertical_size must be between 1 and 16383"},
        RefusalCase{"mpeg1_height_4096",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      e.vertical_size = 4096;
                    },
                    "vertical size must be less than 4096 \\(MPEG-1\\)"},
        RefusalCase{"mpeg1_height_2802",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // Even and below 4096, so it gets past the other height rules. 175 rows of
                      // 16 lines make 2800, and 2802 would need a 176th row.
                      e.vertical_size = 2802;
                    },
                    "vertical_size must be at most 2800 \\(MPEG-1 slices address 175 rows\\)"},
        RefusalCase{"height_12288", [](EncoderParams &e) { e.vertical_size = 12288; },
                    "vertical_size must not be a multiple of 4096"},
        RefusalCase{"odd_height", [](EncoderParams &e) { e.vertical_size = 577; },
                    "vertical_size must be a even \\(4:2:0\\)"},
        RefusalCase{"field_pictures_height",
                    [](EncoderParams &e) {
                      e.field_pictures = true;
                      // 578 is even and would do for frame pictures, but each field would have 289
                      // lines, an odd number that 4:2:0 chroma cannot halve.
                      e.vertical_size = 578;
                    },
                    "vertical_size must be a multiple of 4 \\(4:2:0 field pictures\\)"},
        RefusalCase{"mpeg1_pel_aspect_zero",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // Set after Mpeg1, which would otherwise put back its own code of 8.
                      e.aspect_ratio_code = 0;
                    },
                    "pel_aspect_ratio must be between 1 and 14 \\(MPEG-1\\)"},
        RefusalCase{"mpeg1_pel_aspect_15",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      e.aspect_ratio_code = 15;
                    },
                    "pel_aspect_ratio must be between 1 and 14 \\(MPEG-1\\)"},
        RefusalCase{"mpeg2_aspect_5", [](EncoderParams &e) { e.aspect_ratio_code = 5; },
                    "aspect_ratio_information must be 1, 2, 3 or 4"},
        RefusalCase{"mpeg2_aspect_negative", [](EncoderParams &e) { e.aspect_ratio_code = -1; },
                    "aspect_ratio_information must be 1, 2, 3 or 4"},
        RefusalCase{"frame_rate_zero", [](EncoderParams &e) { e.frame_rate_code = 0; },
                    "frame_rate code must be between 1 and 8"},
        RefusalCase{"frame_rate_9", [](EncoderParams &e) { e.frame_rate_code = 9; },
                    "frame_rate code must be between 1 and 8"},
        RefusalCase{"bit_rate_zero", [](EncoderParams &e) { e.bit_rate = 0; },
                    "bit_rate must be positive"},
        RefusalCase{"bit_rate_huge", [](EncoderParams &e) { e.bit_rate = 429496729201.0; },
                    "bit_rate must be less than 429 Gbit/s"},
        RefusalCase{"mpeg1_bit_rate",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // One above what the 18-bit field can express in units of 400 bit/s: 262143
                      // x 400 = 104857200. The MPEG-2 row above does the same for 30 bits:
                      // 1073741823 x 400 = 429496729200.
                      e.bit_rate = 104857201.0;
                    },
                    "bit_rate must be less than 104 Mbit/s \\(MPEG-1\\)"},
        RefusalCase{"vbv_zero", [](EncoderParams &e) { e.vbv_buffer_size = 0; },
                    "vbv_buffer_size must be in range 1..\\(2\\^18-1\\)"},
        RefusalCase{"vbv_too_large", [](EncoderParams &e) { e.vbv_buffer_size = 262144; },
                    "vbv_buffer_size must be in range 1..\\(2\\^18-1\\)"},
        RefusalCase{"mpeg1_vbv",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // Well inside the 18-bit range of the general check, but one more than
                      // MPEG-1's 10-bit field holds.
                      e.vbv_buffer_size = 1024;
                    },
                    "vbv_buffer_size must be less than 1024 \\(MPEG-1\\)"},
        RefusalCase{"video_format_6", [](EncoderParams &e) { e.video_format = 6; },
                    "video_format must be in range 0...5"},
        RefusalCase{"colour_primaries_3", [](EncoderParams &e) { e.colour_primaries = 3; },
                    "color_primaries must be in range 1...2 or 4...7"},
        RefusalCase{"colour_primaries_0", [](EncoderParams &e) { e.colour_primaries = 0; },
                    "color_primaries must be in range 1...2 or 4...7"},
        RefusalCase{"transfer_8", [](EncoderParams &e) { e.transfer_characteristics = 8; },
                    "transfer_characteristics must be in range 1...2 or 4...7"},
        RefusalCase{"matrix_3", [](EncoderParams &e) { e.matrix_coefficients = 3; },
                    "matrix_coefficients must be in range 1...2 or 4...7"},
        RefusalCase{"display_width", [](EncoderParams &e) { e.display_horizontal_size = 16384; },
                    "display_horizontal_size must be in range 0...16383"},
        RefusalCase{"display_height", [](EncoderParams &e) { e.display_vertical_size = -1; },
                    "display_vertical_size must be in range 0...16383"},
        RefusalCase{"intra_dc_precision_4", [](EncoderParams &e) { e.intra_dc_precision = 4; },
                    "intra_dc_precision must be in range 0...3"},
        RefusalCase{"f_code_x_zero", [](EncoderParams &e) { e.motion_ranges[0].forward_hor_f_code = 0; },
                    "f_code x must be between 1 and 9"},
        RefusalCase{"f_code_y_10", [](EncoderParams &e) { e.motion_ranges[2].forward_vert_f_code = 10; },
                    "f_code y must be between 1 and 9"},
        RefusalCase{"mpeg1_f_code_x_8",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // 8 passes the general range of 1 to 9, so the refusal can come only from
                      // the narrower MPEG-1 limit of 7.
                      e.motion_ranges[0].forward_hor_f_code = 8;
                    },
                    "f_code x must be less than 8"},
        RefusalCase{"mpeg1_f_code_y_8",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // Uses another record than the row before, so that a check looking at record
                      // 0 alone would be noticed.
                      e.motion_ranges[1].forward_vert_f_code = 8;
                    },
                    "f_code y must be less than 8"},
        RefusalCase{"forward_window_zero",
                    [](EncoderParams &e) { e.motion_ranges[1].forward_vert_radius = 0; },
                    "search window must be positive"},
        RefusalCase{"backward_f_code_zero",
                    [](EncoderParams &e) { e.motion_ranges[1].backward_hor_f_code = 0; },
                    "f_code must be between 1 and 9"},
        RefusalCase{"backward_f_code_10",
                    [](EncoderParams &e) { e.motion_ranges[2].backward_vert_f_code = 10; },
                    "f_code must be between 1 and 9"},
        RefusalCase{"mpeg1_backward_f_code_8",
                    [](EncoderParams &e) {
                      Mpeg1(e);
                      // Backward fields count from record 1 onwards, so the backward rows use
                      // records 1 and 2.
                      e.motion_ranges[2].backward_hor_f_code = 8;
                    },
                    "f_code must be le less than 8"},
        RefusalCase{"backward_window_zero",
                    [](EncoderParams &e) { e.motion_ranges[2].backward_hor_radius = 0; },
                    "search window must be positive"}),
    CaseName);

// The control for both tables: if the unchanged set were refused, the refusal rows would prove
// nothing.
TEST_F(Conformance, ValidSetPassesBothChecks) {
  params.RangeChecks();
  params.ProfileAndLevelChecks();
  EXPECT_EQ(params.level, EncoderParams::ML);
  // Catches an error that is logged without ending the process.
  EXPECT_EQ(log.CountLevel(QUARN_LOG_ERROR), 0);
}

// Record 0 serves I and P pictures only: its backward fields are not used.
TEST_F(Conformance, RecordZeroBackwardFieldsAreNotChecked) {
  // The same zero in record 1 is refused by the row backward_f_code_zero.
  params.motion_ranges[0].backward_hor_f_code = 0;
  params.motion_ranges[0].backward_vert_radius = 0;
  params.RangeChecks();
  params.ProfileAndLevelChecks();
}

TEST_F(Conformance, ColourPrimariesTwoPasses) {
  params.colour_primaries = 2;
  // No expectation is needed: a refusal would end the test program. Code 2 is the neighbour of the
  // refused 3.
  params.RangeChecks();
}

// A type of its own, although it looks like RangeRefusal, because its rows go to the other check.
class LevelRefusal : public Conformance, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LevelRefusal, EndsTheProcess) {
  GetParam().mutate(params);
  // RangeChecks is not called first, so these rows show what this check refuses by itself.
  EXPECT_FATAL(params.ProfileAndLevelChecks(), GetParam().regex);
}

// The rows start from Main profile at Main level. Where a limit is numeric, the value lies above
// what that level permits, for example 736 against a width of 720.
INSTANTIATE_TEST_SUITE_P(
    Table, LevelRefusal,
    ::testing::Values(
        RefusalCase{"profile_16", [](EncoderParams &e) { e.profile = 16; },
                    "profile must be between 0 and 15"},
        RefusalCase{"profile_negative", [](EncoderParams &e) { e.profile = -1; },
                    "profile must be between 0 and 15"},
        RefusalCase{"level_16", [](EncoderParams &e) { e.level = 16; }, "level must be between 0 and 15"},
        RefusalCase{"profile_0", [](EncoderParams &e) { e.profile = 0; }, "undefined Profile"},
        RefusalCase{"profile_6", [](EncoderParams &e) { e.profile = 6; }, "undefined Profile"},
        RefusalCase{"high_profile", [](EncoderParams &e) { e.profile = EncoderParams::HP; },
                    "This encoder currently generates only main or simple profile MPEG-2"},
        RefusalCase{"snr_profile", [](EncoderParams &e) { e.profile = EncoderParams::SNR; },
                    "This encoder currently generates only main or simple profile MPEG-2"},
        RefusalCase{"level_2", [](EncoderParams &e) { e.level = 2; }, "undefined Level"},
        RefusalCase{"level_12", [](EncoderParams &e) { e.level = 12; }, "undefined Level"},
        RefusalCase{"level_odd", [](EncoderParams &e) { e.level = 7; }, "undefined Level"},
        RefusalCase{"simple_at_high",
                    [](EncoderParams &e) {
                      e.profile = EncoderParams::SP;
                      // Both values are defined on their own and only the pair is not. The fixture
                      // still has B pictures, so the expected message also shows that the pair is
                      // tested before the Simple profile's ban on them.
                      e.level = EncoderParams::HL;
                    },
                    "undefined profile@level combination"},
        RefusalCase{"simple_with_b", [](EncoderParams &e) { e.profile = EncoderParams::SP; },
                    "Simple Profile does not allow B pictures"},
        RefusalCase{"dc_precision_11_bits", [](EncoderParams &e) { e.intra_dc_precision = 3; },
                    "11 bit DC precision only allowed in High Profile"},
        RefusalCase{"forward_hor_f_code", [](EncoderParams &e) { e.motion_ranges[0].forward_hor_f_code = 9; },
                    "forward horizontal f_code greater than permitted in specified Level"},
        RefusalCase{"forward_vert_f_code",
                    [](EncoderParams &e) { e.motion_ranges[1].forward_vert_f_code = 6; },
                    "forward vertical f_code greater than permitted in specified Level"},
        RefusalCase{"backward_hor_f_code",
                    [](EncoderParams &e) { e.motion_ranges[2].backward_hor_f_code = 9; },
                    "backward horizontal f_code greater than permitted in specified Level"},
        RefusalCase{"backward_vert_f_code",
                    [](EncoderParams &e) { e.motion_ranges[1].backward_vert_f_code = 6; },
                    "backward vertical f_code greater than permitted in specified Level"},
        RefusalCase{"picture_rate_50",
                    [](EncoderParams &e) {
                      // Code 6 stands for 50 fps, and code and rate are changed together so that
                      // they agree. The sample rate would be too high as well, so the picture rate
                      // must be tested first.
                      e.frame_rate_code = 6;
                      e.frame_rate = 50.0;
                    },
                    "Picture rate greater than permitted in specified Level"},
        RefusalCase{"width", [](EncoderParams &e) { e.horizontal_size = 736; },
                    "Horizontal size is greater than permitted in specified Level"},
        RefusalCase{"height", [](EncoderParams &e) { e.vertical_size = 592; },
                    "Vertical size is greater than permitted in specified Level"},
        RefusalCase{"sample_rate",
                    [](EncoderParams &e) {
                      e.frame_rate_code = 4;
                      // About 29.97 fps is within the level's picture rate, but 720 x 576 x 29.97
                      // is some 12.4 million samples/s, above the 10368000 that Main level allows.
                      e.frame_rate = 30000.0 / 1001.0;
                    },
                    "Sample rate is greater than permitted in specified Level"},
        RefusalCase{"bit_rate", [](EncoderParams &e) { e.bit_rate = 15000001.0; },
                    "Bit rate is greater than permitted in specified Level"},
        RefusalCase{"vbv_even_without_constraints",
                    [](EncoderParams &e) {
                      // The waiver covers the level limits but not this one: 113 is refused even
                      // with it on, one above the accepted 112.
                      e.ignore_constraints = true;
                      e.vbv_buffer_size = 113;
                    },
                    "vbv_buffer_size exceeds High Level limit"}),
    CaseName);

TEST_F(Conformance, LimitsThemselvesAreAllowed) {
  // One bit/s below the refused value in the table, so the comparison has to let the limit itself
  // through.
  params.bit_rate = 15000000.0;
  params.vbv_buffer_size = 112;
  // 720 x 576 x 25 is exactly Main level's sample rate.
  params.ProfileAndLevelChecks();
}

// Picture rate, width and bit rate would each be refused without the waiver. The vbv size keeps
// its value from Init, since its limit still applies.
TEST_F(Conformance, IgnoringConstraintsWaivesTheLevelLimits) {
  params.ignore_constraints = true;
  params.frame_rate_code = 6;
  params.frame_rate = 50.0;
  params.horizontal_size = 1920;
  params.bit_rate = 50e6;
  params.ProfileAndLevelChecks();
}

TEST_F(Conformance, ReservedProfileSkipsTheChecksWithAWarning) {
  // Within 0 to 15 but reserved, so it brings a warning instead of an exit. The oversized width
  // and vbv buffer below would end the process if the checks went on.
  params.profile = 8;
  params.horizontal_size = 4000;
  params.vbv_buffer_size = 5000;
  params.ProfileAndLevelChecks();
  // Has compares the whole text, not a pattern, so any change of wording fails here.
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN, "profile uses a reserved value, conformance checks skipped"));
}

TEST_F(Conformance, SimpleProfileWithoutBPicturesPasses) {
  params.profile = EncoderParams::SP;
  // A distance of 1 between reference pictures leaves no room for B pictures, the one thing that
  // made this profile fail in the table.
  params.M = 1;
  params.ProfileAndLevelChecks();
}

// 1920 x 1088 at 29.97 fps: 62.6 million samples/s, under High level's 62668800.
TEST(HighLevel, AtscSizedStreamPasses) {
  // Must come before the presets and Init, whose messages are counted at the end.
  LogRecorder log;
  MPEG2EncOptions o;
  o.format = 13;
  // False means success, as in the fixture. A fatal assertion is possible here and stops the test
  // before Init works on rejected options.
  ASSERT_FALSE(o.SetFormatPresets(Input(1920, 1088, NTSC, 3, TFF)));
  EncoderParams e(o);
  e.Init(o);
  // The test never sets a level itself, so this is the one that the presets and Init arrived at.
  EXPECT_EQ(e.level, EncoderParams::HL);
  EXPECT_EQ(log.CountLevel(QUARN_LOG_ERROR), 0);
}

}  // namespace
