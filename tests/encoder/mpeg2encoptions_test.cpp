// Option completion: presets that depend on the client's values, inference
// from the input, and every error and fatal condition of the basic checks.
#include <gtest/gtest.h>

#include <string>

#include "config_test_support.h"

namespace {

using namespace quarn_test;

// Checks how MPEG2EncOptions completes itself from the client's values and a description of the
// input stream. Each test sets client values on the options object, calls SetFormatPresets, then
// compares the completed fields, the logged messages and the result, which is true when at least
// one error was counted. The presets write into the same object the client filled, so values must
// be set before the call, and a test that tries several inputs builds a new object for each. The
// recorder also catches messages from those local objects, so loops that count or look for errors
// clear it first. Combinations that end the process instead of returning are checked with
// EXPECT_FATAL against a regular expression.
class OptionsTest : public ::testing::Test {
 protected:
  bool Presets(const MPEG2EncInVidParams &in) { return o.SetFormatPresets(in); }
  LogRecorder log;
  MPEG2EncOptions o;
};

TEST_F(OptionsTest, ConstructorGivesTheDocumentedDefaults) {
  // A default of -1 means undecided, which is not the same as 0. For example, a field_encoding of
  // -1 is replaced by a choice made from the input, while 0 is a client's request for progressive
  // encoding. Likewise a GOP size of -1 is filled in by the presets, but a minimum of 0 is
  // reported as an error.
  EXPECT_EQ(o.format, 0);
  EXPECT_EQ(o.mpeg, 1);
  EXPECT_EQ(o.field_encoding, -1);
  EXPECT_EQ(o.min_gop_size, -1);
  EXPECT_EQ(o.max_gop_size, -1);
  EXPECT_EQ(o.ip_distance, 1);
  EXPECT_EQ(o.ip_distance_given, 0);
  EXPECT_EQ(o.svcd_scan_data, -1);
  EXPECT_EQ(o.force_interlacing, -1);
  EXPECT_EQ(o.input_interlacing, -1);
  EXPECT_EQ(o.reduction_4x4, 2);
  EXPECT_EQ(o.reduction_2x2, 3);
  EXPECT_EQ(o.boost_variance_ceiling, 100.0);
  EXPECT_EQ(o.frame_size_as_display_size, 1);
  EXPECT_EQ(o.intra_dc_precision, 1);
  EXPECT_EQ(o.bitrate, 0);
  EXPECT_EQ(o.search_radius, 0);
  EXPECT_EQ(o.custom_intra_matrix[0], 0);
  EXPECT_TRUE(o.chapter_points.empty());
}

// The GOP length follows the norm; a client that names none gets the one
// its input's frame rate implies.
struct GopCase {
  // A norm of 0 means the client named none; otherwise it is a letter, such as 'p' for PAL or 'n'
  // for NTSC.
  int format, frame_rate_code, norm;
  int min_gop, max_gop;
};

class GopLimits : public OptionsTest, public ::testing::WithParamInterface<GopCase> {};

TEST_P(GopLimits, FollowTheNorm) {
  const GopCase &c = GetParam();
  o.format = c.format;
  o.norm = c.norm;
  o.bitrate = 5000000;
  EXPECT_FALSE(Presets(Input(720, 480, c.frame_rate_code))) << log.Dump();
  EXPECT_EQ(o.min_gop_size, c.min_gop);
  EXPECT_EQ(o.max_gop_size, c.max_gop);
}

// A norm given by the client wins over the frame rate: format 1 with an NTSC rate normally gets a
// maximum of 18, but with norm 'p' it gets 15. Without a norm, FILM_NTSC counts as NTSC, while
// FPS30 and FILM do not and get the shorter maximum of 15. Format 0 ends with a fixed GOP of 12
// frames, which the stream length cases further down depend on.
INSTANTIATE_TEST_SUITE_P(
    Table, GopLimits,
    ::testing::Values(GopCase{1, NTSC, 0, 9, 18}, GopCase{1, FILM_NTSC, 0, 9, 18},
                      GopCase{1, PAL, 0, 9, 15}, GopCase{1, NTSC, 'p', 9, 15},
                      GopCase{1, PAL, 'n', 9, 18}, GopCase{3, NTSC, 0, 9, 18},
                      GopCase{3, PAL, 0, 7, 15}, GopCase{3, FPS30, 0, 7, 15},
                      GopCase{4, NTSC, 0, 9, 18}, GopCase{9, NTSC, 0, 9, 18},
                      GopCase{9, FILM, 0, 7, 15}, GopCase{0, NTSC, 0, 12, 12}));

TEST_F(OptionsTest, InferredNtscNormIsStillLoggedWhereTheInferenceRuns) {
  o.format = 1;
  EXPECT_FALSE(Presets(Input(352, 240, NTSC)));
  EXPECT_EQ(o.norm, 'n');
  // The exact count of one makes the test fail if the inference is dropped or if it runs and logs
  // twice.
  EXPECT_EQ(log.Count(QUARN_LOG_INFO, "Assuming norm NTSC"), 1);
}

TEST_F(OptionsTest, ClientGopSizesSurviveTheGenericPresets) {
  o.format = 3;
  o.bitrate = 5000000;
  // The table above gives 7 and 15 for format 3 at the PAL rate, so 4 and 24 can only be the
  // client's own values. One lies below and the other above the preset range, which also shows
  // that neither is clamped into it.
  o.min_gop_size = 4;
  o.max_gop_size = 24;
  EXPECT_FALSE(Presets(Input(720, 576, PAL)));
  EXPECT_EQ(o.min_gop_size, 4);
  EXPECT_EQ(o.max_gop_size, 24);
}

// The units differ: bitrate is in bit/s and nonvideo_bitrate in kbit/s, so the latter is
// multiplied by 1000 before it is subtracted from the total.
struct SvcdBudgetCase {
  int bitrate, nonvideo_bitrate;
  int want_bitrate, want_nonvideo;
};

class SvcdBudget : public OptionsTest, public ::testing::WithParamInterface<SvcdBudgetCase> {};

TEST_P(SvcdBudget, CapsVideoAtTheTotalLessTheOtherStreams) {
  o.format = 4;
  o.bitrate = GetParam().bitrate;
  o.nonvideo_bitrate = GetParam().nonvideo_bitrate;
  EXPECT_FALSE(Presets(Input(480, 576, PAL)));
  EXPECT_EQ(o.bitrate, GetParam().want_bitrate);
  EXPECT_EQ(o.nonvideo_bitrate, GetParam().want_nonvideo);
}

// The total is 2788800 bit/s, and a non-video rate of 0 is replaced by 288 kbit/s, leaving 2500800
// for video. A request for 3000000 is cut to that figure, 2000000 is kept, and exactly 2500800
// passes unchanged. With 224 kbit/s for the other streams, an unset video rate becomes 2564800.
INSTANTIATE_TEST_SUITE_P(Table, SvcdBudget,
                         ::testing::Values(SvcdBudgetCase{0, 0, 2788800 - 288000, 288},
                                           SvcdBudgetCase{3000000, 0, 2788800 - 288000, 288},
                                           SvcdBudgetCase{0, 224, 2788800 - 224000, 224},
                                           SvcdBudgetCase{2000000, 0, 2000000, 288},
                                           SvcdBudgetCase{2500800, 0, 2500800, 288}));

TEST_F(OptionsTest, SvcdOtherStreamsBeyondTheBudgetAreAnError) {
  o.format = 4;
  // 3000 kbit/s is 3000000 bit/s, more than the whole 2788800 of the SVCD budget, so the
  // subtraction would give a negative video rate.
  o.nonvideo_bitrate = 3000;
  EXPECT_TRUE(Presets(Input(480, 576, PAL, 2, TFF)));
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR,
                      "SVCD non-video streams of 3000 kbit/s leave no bit rate for video"));
}

TEST_F(OptionsTest, NegativeBitRateIsAnError) {
  o.format = 3;
  o.bitrate = -5;
  EXPECT_TRUE(Presets(Input(720, 576, PAL)));
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR, "Bit rate must not be negative"));
}

TEST_F(OptionsTest, StretchedVcdBufferScalesWithTheBitRate) {
  o.format = 2;
  o.bitrate = 2000000;
  EXPECT_FALSE(Presets(Input(352, 288, PAL)));
  // The exact value fixes the rounding to whole kilobytes as well as the scaling.
  EXPECT_EQ(o.video_buffer_kb, 79);
}

TEST_F(OptionsTest, StillSizesInsideTheirBoundsAreAccepted) {
  // Both ends of each range are inclusive, and a KB here is 1024 bytes: 20480 is 20 * 1024 and
  // 43008 is 42 * 1024. In the SVCD loop below, 30720 and 204800 are 30 and 200 times 1024.
  for (int size : {20480, 43008}) {
    MPEG2EncOptions vcd;
    vcd.format = 6;
    vcd.still_size = size;
    EXPECT_FALSE(vcd.SetFormatPresets(Input(352, 288, PAL))) << size;
    EXPECT_EQ(vcd.still_size, size);
  }
  for (int size : {30720, 204800}) {
    MPEG2EncOptions svcd;
    svcd.format = 7;
    svcd.still_size = size;
    EXPECT_FALSE(svcd.SetFormatPresets(Input(704, 576, PAL))) << size;
    EXPECT_EQ(svcd.still_size, size);
  }
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "SVCD high-resolution stills selected."));
}

struct StillCase {
  int format, width, height, still_size;
  // This is a regular expression, so literal parentheses are escaped. A .* joins two messages that
  // must both appear, in that order, before the process ends.
  const char *regex;
};

class StillFatal : public OptionsTest, public ::testing::WithParamInterface<StillCase> {};

TEST_P(StillFatal, EndsTheProcess) {
  const StillCase &c = GetParam();
  o.format = c.format;
  o.still_size = c.still_size;
  EXPECT_FATAL(Presets(Input(c.width, c.height, PAL)), c.regex);
}

// The byte sizes lie one byte outside a bound, such as 47103 against 46 * 1024 = 47104 and 225281
// against 220 * 1024 = 225280. For VCD the permitted range depends on the picture size, while SVCD
// has one range for both resolutions. The rows with a still_size of 0 test the picture dimensions
// instead.
INSTANTIATE_TEST_SUITE_P(
    Table, StillFatal,
    ::testing::Values(
        StillCase{6, 352, 288, 20479, "VCD normal-resolution stills must be >= 20KB and <= 42KB each"},
        StillCase{6, 352, 240, 43009, "VCD normal-resolution stills must be >= 20KB and <= 42KB each"},
        StillCase{6, 704, 576, 47103, "VCD high-resolution stills must be >= 46KB and <= 220KB each"},
        StillCase{6, 704, 480, 225281, "VCD high-resolution stills must be >= 46KB and <= 220KB each"},
        StillCase{6, 720, 576, 0,
                  "VCD normal resolution stills must be 352x288 \\(PAL\\) or 352x240 \\(NTSC\\).*"
                  "VCD high resolution stills must be 704x576 \\(PAL\\) or 704x480 \\(NTSC\\)"},
        StillCase{7, 480, 576, 30719, "SVCD resolution stills must be >= 30KB and <= 200KB each"},
        StillCase{7, 704, 480, 204801, "SVCD resolution stills must be >= 30KB and <= 200KB each"},
        StillCase{7, 352, 288, 0,
                  "SVCD normal resolution stills must be 480x576 \\(PAL\\) or 480x480 \\(NTSC\\).*"
                  "SVCD high resolution stills must be 704x576 \\(PAL\\) or 704x480 \\(NTSC\\)"}));

// MPEG-1 has pel-aspect codes where MPEG-2 has display-aspect codes.
struct AspectCase {
  // A pel_code of 0 means the display code has no MPEG-1 counterpart under that norm, which must
  // be reported as an error.
  int norm, display_code, pel_code;
};

class Mpeg1Aspect : public OptionsTest, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(Mpeg1Aspect, ConvertsUnderTheNorm) {
  const AspectCase &c = GetParam();
  o.norm = c.norm;
  o.aspect_ratio = c.display_code;
  // The input runs at 30 frames/sec because that rate implies no norm. With a PAL or NTSC rate the
  // norm would be inferred, and the rows with norm 0 would no longer test a conversion without
  // one.
  const bool failed = Presets(Input(352, 288, FPS30));
  EXPECT_EQ(o.aspect_ratio, c.pel_code);
  EXPECT_EQ(failed, c.pel_code == 0);
  EXPECT_EQ(log.Has(QUARN_LOG_ERROR, "For MPEG-1, aspect ratio code  0 is illegal"), c.pel_code == 0);
}

// Code 1, square pels, is the same under every norm and even without one. The 4:3 and 16:9 codes
// need the norm, because the pel shape depends on the number of lines: 4:3 becomes 8 under 'p' or
// 's' but 12 under 'n'. Code 4 has no conversion and ends as 0.
INSTANTIATE_TEST_SUITE_P(Table, Mpeg1Aspect,
                         ::testing::Values(AspectCase{'p', 1, 1}, AspectCase{'p', 2, 8},
                                           AspectCase{'p', 3, 3}, AspectCase{'p', 4, 0},
                                           AspectCase{'s', 2, 8}, AspectCase{'s', 3, 3},
                                           AspectCase{'n', 1, 1}, AspectCase{'n', 2, 12},
                                           AspectCase{'n', 3, 6}, AspectCase{'n', 4, 0},
                                           AspectCase{0, 1, 1}, AspectCase{0, 2, 0},
                                           AspectCase{0, 3, 0}));

TEST_F(OptionsTest, Mpeg1WithA221InputAspectIsAnIllegalCode) {
  // The illegal code comes from the input's aspect here, not from the client, so the conversion
  // must also run on a value taken over from the stream.
  EXPECT_TRUE(Presets(Input(352, 288, PAL, 4)));
  EXPECT_EQ(o.aspect_ratio, 0);
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR, "For MPEG-1, aspect ratio code  0 is illegal"));
}

TEST_F(OptionsTest, Mpeg2KeepsTheDisplayAspectCode) {
  o.format = 3;
  o.bitrate = 4000000;
  EXPECT_FALSE(Presets(Input(720, 576, PAL, 3)));
  EXPECT_EQ(o.aspect_ratio, 3);
}

TEST_F(OptionsTest, NoAspectAnywhereAssumesFourByThree) {
  o.format = 3;
  o.bitrate = 4000000;
  EXPECT_FALSE(Presets(Input(720, 576, PAL, 0)));
  EXPECT_EQ(o.aspect_ratio, 2);
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN,
                      "No aspect ratio specifed and no guess possible: assuming 4:3 display aspect!"));
}

TEST_F(OptionsTest, ClientFrameRateOverridesTheInputsWithTwoWarnings) {
  // Frame rate code 5 is 30 frames/sec, against the input's 25. The norm is nevertheless inferred
  // as PAL, so it follows the input and not the client's rate.
  o.frame_rate = 5;
  EXPECT_FALSE(Presets(Input(352, 288, PAL)));
  EXPECT_EQ(o.frame_rate, 5);
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN, "Specified display frame-rate 30.00 will over-ride"));
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN, "(different!) frame-rate 25.00 of the input stream"));
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "Assuming norm PAL"));
}

TEST_F(OptionsTest, ClientFrameRateCoversAnUnknownInputRateSilently) {
  o.frame_rate = 3;
  // With an input rate of 0 there is nothing to infer a norm from, so the client supplies it.
  // There is also no known rate to differ from, hence no override warning.
  o.norm = 'p';
  EXPECT_FALSE(Presets(Input(352, 288, 0)));
  EXPECT_EQ(o.frame_rate, 3);
  EXPECT_EQ(log.CountLevel(QUARN_LOG_WARN), 0) << log.Dump();
}

TEST_F(OptionsTest, UnknownFrameRateEverywhereIsAnError) {
  // 0 stands for an unknown rate, and 9 is the first code past the eight that MPEG-2 defines; both
  // must be treated alike.
  for (int code : {0, 9}) {
    log.Clear();
    MPEG2EncOptions opts;
    EXPECT_TRUE(opts.SetFormatPresets(Input(352, 288, code)));
    EXPECT_TRUE(log.Has(QUARN_LOG_ERROR,
                          "Input stream with unknown frame-rate and no frame-rate specified with -a!"))
        << code;
  }
}

struct InterlaceCase {
  int input_code, field_encoding;
  int want_input, want_field_encoding;
  const char *first_warning;  // nullptr: none
  const char *info;           // nullptr: none
};

class Interlacing : public OptionsTest, public ::testing::WithParamInterface<InterlaceCase> {};

TEST_P(Interlacing, ChoosesAndWarns) {
  const InterlaceCase &c = GetParam();
  o.format = 3;
  o.bitrate = 4000000;
  o.field_encoding = c.field_encoding;
  Presets(Input(720, 576, PAL, 2, c.input_code));
  EXPECT_EQ(o.input_interlacing, c.want_input);
  EXPECT_EQ(o.field_encoding, c.want_field_encoding);
  if (c.first_warning != nullptr) {
    EXPECT_EQ(log.Count(QUARN_LOG_WARN, c.first_warning), 1) << log.Dump();
  }
  // The chroma line belongs only to the two warnings about an explicit choice that contradicts the
  // input. They are told apart from the unknown-interlacing warning by the word "selected" in
  // their text.
  const bool damage = log.Has(QUARN_LOG_WARN, "  (This will damage the chroma channels.)");
  EXPECT_EQ(damage, c.first_warning != nullptr && std::string(c.first_warning).find("selected") !=
                                                     std::string::npos);
  if (c.info != nullptr) {
    EXPECT_TRUE(log.Has(QUARN_LOG_INFO, c.info)) << log.Dump();
  }
}

// With field_encoding at -1 the choice follows the input: 0 for progressive, 1 for either field
// order. An explicit 0, 1 or 2 is kept even where it contradicts the input and only draws a
// warning. The unrecognised input code 3 is left in input_interlacing as it stands, yet leads to
// progressive encoding.
INSTANTIATE_TEST_SUITE_P(
    Table, Interlacing,
    ::testing::Values(
        InterlaceCase{PROG, -1, 0, 0, nullptr, "Progressive input - selecting progressive encoding."},
        InterlaceCase{TFF, -1, 1, 1, nullptr, "Interlaced input - selecting interlaced encoding."},
        InterlaceCase{BFF, -1, 2, 1, nullptr, "Interlaced input - selecting interlaced encoding."},
        // Logged once, by the inference of the input's code; the automatic
        // choice then sees a progressive input.
        InterlaceCase{UNKNOWN_ILACE, -1, 0, 0, "Unknown input interlacing; assuming progressive.",
                      "Progressive input - selecting progressive encoding."},
        InterlaceCase{3, -1, 3, 0, "Unknown input interlacing; assuming progressive.", nullptr},
        InterlaceCase{TFF, 0, 1, 0, "Progressive encoding selected with interlaced input!", nullptr},
        InterlaceCase{PROG, 1, 0, 1, "Interlaced encoding selected with progressive input!", nullptr},
        InterlaceCase{PROG, 2, 0, 2, "Interlaced encoding selected with progressive input!", nullptr},
        InterlaceCase{BFF, 2, 2, 2, nullptr, nullptr}));

TEST_F(OptionsTest, PulldownAtTheDecodeRateIsRaisedToTheDisplayRate) {
  o.format = 3;
  o.bitrate = 4000000;
  o.pulldown_32 = 1;
  // Code 1 is the film rate of 23.976 frames/sec. Pulldown shows four film frames in the time of
  // five displayed ones, and 23.976 * 5 / 4 = 29.97, so the display rate is code 4.
  o.frame_rate = 1;
  EXPECT_FALSE(Presets(Input(720, 480, FILM_NTSC)));
  EXPECT_EQ(o.frame_rate, 4);
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN,
                      "3:2 movie pulldown with frame rate set to decode rate not display rate"));
  EXPECT_TRUE(
      log.Has(QUARN_LOG_WARN, "3:2 Setting frame rate code to display rate = 4 (29.970 fps)"));
}

TEST_F(OptionsTest, PulldownChecksCountTheirErrors) {
  o.format = 3;
  o.bitrate = 4000000;
  o.pulldown_32 = 1;
  o.field_encoding = 2;
  // One call breaks two independent rules, the 25 frames/sec display rate and field pictures, and
  // both messages must appear, so the first error must not cut the checks short.
  EXPECT_TRUE(Presets(Input(720, 576, PAL, 2, TFF)));
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR, "3:2 movie pulldown not sensible for 25.000 fps dispay rate"));
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR, "3:2 pulldown only possible for frame pictures (-I 1 or -I 0)"));
}

TEST_F(OptionsTest, PulldownAtTheDisplayRateIsAccepted) {
  o.format = 9;
  o.pulldown_32 = 1;
  EXPECT_FALSE(Presets(Input(720, 480, NTSC)));
  EXPECT_EQ(o.frame_rate, 4);
  EXPECT_EQ(log.CountLevel(QUARN_LOG_ERROR), 0);
}

// Several independent faults: every one is logged, and the result says so.
TEST_F(OptionsTest, AllCountedErrorsAreReportedTogether) {
  o.cbr = 1;
  o.format = 3;
  o.min_gop_size = 10;
  o.max_gop_size = 9;
  // One frame short of the minimum: four GOPs of at most 9 frames need 36.
  o.stream_frames = 35;
  o.ip_distance = 0;
  o.search_radius = -4;
  EXPECT_TRUE(Presets(Input(720, 576, 0, 2, TFF)));
  const char *expected[] = {
      "--cbr used but no bitrate set with -b or -f!",
      "Input stream with unknown frame-rate and no frame-rate specified with -a!",
      "Min GOP size must be <= Max GOP size",
      "-L must be at at least 4 GOP lengths (4 * -G)",
      "I/P frame distance must be between 1 and 1024",
      "Search radius must not be negative",
  };
  for (const char *message : expected)
    EXPECT_EQ(log.Count(QUARN_LOG_ERROR, message), 1) << message << "\n" << log.Dump();
  // The total guards against follow-on errors: the six faults must produce their own messages and
  // nothing more.
  EXPECT_EQ(log.CountLevel(QUARN_LOG_ERROR), 6) << log.Dump();
}

TEST_F(OptionsTest, IpDistanceBounds) {
  // The range is inclusive, so 1 and 1024 pass while 0 and 1025 are the nearest values that fail.
  for (int distance : {-1, 0, 1, 3, 1024, 1025}) {
    log.Clear();
    MPEG2EncOptions opts;
    opts.ip_distance = distance;
    const bool bad = distance < 1 || distance > 1024;
    EXPECT_EQ(opts.SetFormatPresets(Input(352, 288, PAL)), bad) << distance;
    EXPECT_EQ(log.Has(QUARN_LOG_ERROR, "I/P frame distance must be between 1 and 1024"), bad);
  }
}

TEST_F(OptionsTest, Mpeg1InterlacedEncodingIsAnError) {
  o.field_encoding = 1;
  EXPECT_TRUE(Presets(Input(352, 288, PAL)));
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR, "Interlaced encoding (-I != 0) is not supported by MPEG-1."));
}

TEST_F(OptionsTest, StepsReturnTheirOwnErrorCounts) {
  // The steps are called directly here, so no preset replaces the GOP sizes left at -1 and the
  // test sets them itself. Both are 0 so that the minimum does not exceed the maximum, which would
  // add a third error to the count below.
  o.min_gop_size = 0;
  o.max_gop_size = 0;
  o.norm = 'p';
  // The single error is the unknown frame rate. A valid code is set straight afterwards, so that
  // CheckBasicConstraints starts from a usable rate and its count covers only its own findings.
  EXPECT_EQ(o.InferStreamDataParams(Input(352, 288, 0)), 1);
  o.frame_rate = 3;
  o.field_encoding = 1;
  // Interlaced MPEG-1, and a minimum GOP of no frames.
  EXPECT_EQ(o.CheckBasicConstraints(), 2) << log.Dump();
  EXPECT_TRUE(log.Has(QUARN_LOG_ERROR, "Min GOP size must be at least 1"));
}

struct StreamFramesCase {
  // 0 sets no stream length and is exempt from the check. Otherwise the smallest accepted value is
  // 4 * 12 = 48, so 47 fails.
  int stream_frames;
  bool error;
};

class StreamLength : public OptionsTest, public ::testing::WithParamInterface<StreamFramesCase> {};

TEST_P(StreamLength, MustCoverFourLongestGops) {
  o.stream_frames = GetParam().stream_frames;
  EXPECT_EQ(Presets(Input(352, 288, PAL)), GetParam().error);
  EXPECT_EQ(log.Has(QUARN_LOG_ERROR, "-L must be at at least 4 GOP lengths (4 * -G)"),
            GetParam().error);
}

// Format 0 has GOPs of 12 frames.
INSTANTIATE_TEST_SUITE_P(Table, StreamLength,
                         ::testing::Values(StreamFramesCase{0, false}, StreamFramesCase{47, true},
                                           StreamFramesCase{48, false},
                                           StreamFramesCase{100000, false}));

TEST_F(OptionsTest, IpSpacingThatCannotBeKeptEndsTheProcess) {
  // This setting stays in force for both calls. On its own a distance of 0 is a counted error, but
  // together with preserved spacing it ends the process.
  o.preserve_ip_spacing = 1;
  o.ip_distance = 0;
  EXPECT_FATAL(Presets(Input(352, 288, PAL)),
               "Preserving I/P frame spacing is impossible for still encoding");
  o.ip_distance = 4;
  // The distance of 4 divides the minimum of 8 but not the maximum of 10, and one such size is
  // enough to be fatal.
  o.min_gop_size = 8;
  o.max_gop_size = 10;
  EXPECT_FATAL(Presets(Input(352, 288, PAL)),
               "Preserving I/P frame spacing is impossible if min and max GOP sizes are.*"
               "Not both divisible by 4");
}

TEST_F(OptionsTest, PulldownWithMpeg1EndsTheProcess) {
  // The default format encodes MPEG-1, so the request is fatal even though the input has a film
  // rate.
  o.pulldown_32 = 1;
  EXPECT_FATAL(Presets(Input(352, 240, FILM_NTSC)),
               "MPEG-1 cannot encode 3:2 pulldown \\(for transcoding to VCD set 24fps\\)!");
}

TEST_F(OptionsTest, SvcdWithSquarePelsEndsTheProcess) {
  o.format = 5;
  o.bitrate = 2000000;
  o.aspect_ratio = 1;
  EXPECT_FATAL(Presets(Input(480, 576, PAL)), "SVCD only supports 4:3 and 16:9 aspect ratios");
}

TEST_F(OptionsTest, SvcdScanDataIsAnnounced) {
  o.format = 4;
  EXPECT_FALSE(Presets(Input(480, 576, PAL, 2, TFF)));
  // The client left this at -1, so the format turned it on. The two warnings that announce it do
  // not make the result an error.
  EXPECT_EQ(o.svcd_scan_data, 1);
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN,
                      "Generating dummy SVCD scan-data offsets to be filled in by \"vcdimager\""));
  EXPECT_TRUE(log.Has(QUARN_LOG_WARN,
                      "If you're not using vcdimager you may wish to turn this off using -d"));
}

// ATSC limits are advice: each breach is a warning, never an error.
struct AtscCase {
  // Used both as the suffix of the generated test name and as the printed form of the case, so it
  // must be unique and consist of letters, digits and underscores.
  const char *name;
  int format;
  MPEG2EncInVidParams in;
  int bitrate;
  const char *warning;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as raw bytes.
void PrintTo(const AtscCase &c, std::ostream *os) { *os << c.name; }

class AtscWarnings : public OptionsTest, public ::testing::WithParamInterface<AtscCase> {};

TEST_P(AtscWarnings, AreWarningsOnly) {
  const AtscCase &c = GetParam();
  o.format = c.format;
  o.bitrate = c.bitrate;
  EXPECT_FALSE(Presets(c.in));
  EXPECT_EQ(log.Count(QUARN_LOG_WARN, c.warning), 1) << log.Dump();
  EXPECT_EQ(log.CountLevel(QUARN_LOG_ERROR), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtscWarnings,
    ::testing::Values(
        AtscCase{"i_rate", 10, Input(704, 480, FILM, 2, TFF), 0,
                 "ATSC 480p only supports 29.97 and 30 frames/sec"},
        AtscCase{"i_size", 10, Input(720, 480, NTSC, 2, TFF), 0,
                 "ATSC 480i/480p requires 640x480 or 704x480 input images!"},
        AtscCase{"p_704_aspect", 11, Input(704, 480, NTSC, 1), 0,
                 "ATSC 480i/480p 704x480 only supports aspect ratio codes 2 and 3 (4:3 and 16:9)"},
        AtscCase{"p_640_aspect", 11, Input(640, 480, NTSC, 3), 0,
                 "ATSC 480i/480p 640x480 only supports aspect ratio codes 1 and 2 (square pixel and 4:3)"},
        AtscCase{"720p_size", 12, Input(1280, 768, NTSC, 3), 0, "ATSC 720p requires 1280x720 input images!"},
        AtscCase{"720p_aspect", 12, Input(1280, 720, NTSC, 2), 0,
                 "ATSC 720p only supports aspect ratio codes 1 and 3 (square pixel and 16:9)"},
        AtscCase{"1080i_size", 13, Input(1920, 1080, NTSC, 3, TFF), 0,
                 "ATSC 1080i requires  1920x1088 input images!"},
        AtscCase{"1080i_aspect", 13, Input(1920, 1088, NTSC, 2, TFF), 0,
                 "ATSC 1080i only supports aspect ratio codes 1 and 3 (square pixel and 16:9)"},
        AtscCase{"1080i_rate", 13, Input(1920, 1088, NTSC_FIELD, 3), 0,
                 "ATSC 1080i only supports frame rates up to 30 frame/sec/"},
        AtscCase{"bitrate", 12, Input(1280, 720, NTSC, 3), 38800001,
                 "ATSC specifies a maximum high data rate mode bitrate of 38.8Mbps"},
        AtscCase{"pal_rate", 11, Input(704, 480, PAL), 0, "ATSC does not support 25 or 50 frame/sec video"},
        AtscCase{"pal_field_rate", 12, Input(1280, 720, FPS50, 3), 0,
                 "ATSC does not support 25 or 50 frame/sec video"}),
    [](const ::testing::TestParamInfo<AtscCase> &info) { return std::string(info.param.name); });

TEST_F(OptionsTest, AtscWithinItsLimitsWarnsNothing) {
  o.format = 13;
  EXPECT_FALSE(Presets(Input(1920, 1088, NTSC, 3, TFF)));
  EXPECT_EQ(log.CountLevel(QUARN_LOG_WARN), 0) << log.Dump();
}

TEST_F(OptionsTest, UnknownFormatAppliesNoPreset) {
  // The general completion still runs for an unrecognised format: search_radius goes from its
  // default of 0 to 16, while the buffer size and the MPEG version keep their defaults. The code
  // is reported at information level and is not counted as an error.
  o.format = 14;
  o.bitrate = 3000000;
  EXPECT_FALSE(Presets(Input(352, 288, PAL)));
  EXPECT_TRUE(log.Has(QUARN_LOG_INFO, "Selecting UNDEFINED: illegal format code! output profile"));
  EXPECT_EQ(o.video_buffer_kb, 0);
  EXPECT_EQ(o.mpeg, 1);
  EXPECT_EQ(o.search_radius, 16);
}

}  // namespace
