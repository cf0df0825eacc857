/*
 * Checks the MPEG code tables and the ratio and timecode helpers with rows of inputs and expected
 * answers. Ratios go through RatioIs, which compares numerator and denominator separately, so an
 * equal but unreduced ratio fails. Codes outside a table must give 0, 0:0 or an UNDEFINED text.
 * The timecode tests share the global dropframetimecode: they set it before the first conversion
 * and put it back to -1 when done, so that a later test starts undecided.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mpegconsts.h"
#include "yuv4mpeg.h"

namespace {

::testing::AssertionResult RatioIs(y4m_ratio_t actual, int n, int d) {
  if (actual.n == n && actual.d == d)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.n << ":" << actual.d << " instead of " << n << ":"
                                       << d;
}

TEST(RatioTest, ParseRatio) {
  struct {
    const char *text;
    int result, n, d;
  } const cases[] = {
      {"0:0", 0, 0, 0},          {"5:0", 1, 9, 9},   {"5:-1", 1, 9, 9}, {"30000:1001", 0, 30000, 1001},
      {"50:2", 0, 25, 1},        {"25", 1, 9, 9},    {"-4:6", 0, -2, 3},
      // Each part is one whole decimal field of 32-bit range, never wrapped.
      {"2147483647:1", 0, 2147483647, 1}, {"-2147483648:1", 0, INT32_MIN, 1},
      {"4294967321:1", 1, 9, 9}, {"25:4294967297", 1, 9, 9}, {"2147483648:1", 1, 9, 9},
      {"12junk:5x", 1, 9, 9},    {"25:1x", 1, 9, 9}, {" 25:1", 1, 9, 9}, {"25: 1", 1, 9, 9},
      {"+25:1", 1, 9, 9},        {":1", 1, 9, 9},    {"25:", 1, 9, 9},   {"-:1", 1, 9, 9},
      {"25:1:1", 1, 9, 9},
  };
  for (const auto &c : cases) {
    // Seeding with 9:9 shows that a refused text leaves the output alone. "4294967321:1" is 2^32 +
    // 25, so a wrapping parser would deliver 25:1 instead of failing.
    y4m_ratio_t r = {9, 9};
    EXPECT_EQ(y4m_parse_ratio(&r, c.text), c.result) << c.text;
    EXPECT_TRUE(RatioIs(r, c.n, c.d)) << c.text;
  }
}

// The sign stays in the numerator, and a zero denominator collapses to 1:0 or -1:0. INT32_MIN has
// no positive counterpart in 32 bits, so its magnitude needs special care; INT32_MIN:2 must come
// out as -1073741824:1.
TEST(RatioTest, ReduceKeepsSignAndHandlesZeroDenominator) {
  struct {
    int n, d, rn, rd;
  } const cases[] = {{0, 0, 0, 0}, {6, 4, 3, 2}, {-6, 4, -3, 2}, {7, 0, 1, 0}, {-7, 0, -1, 0},
                     {0, 5, 0, 1}, {INT32_MIN, 2, INT32_MIN / 2, 1}, {INT32_MIN, 0, -1, 0}};
  for (const auto &c : cases) {
    y4m_ratio_t r = {c.n, c.d};
    y4m_ratio_reduce(&r);
    EXPECT_TRUE(RatioIs(r, c.rn, c.rd)) << c.n << ":" << c.d;
  }
}

// The answer is a nearby standard ratio, not the exact quotient: 720x480 shown at 4:3 works out to
// 4/3 * 480/720 = 0.889, yet 10:11 (0.909) is expected. 100x700 would need about 9.33, finds no
// match and gives 0:0.
TEST(RatioTest, GuessSampleAspect) {
  struct {
    int w, h;
    y4m_ratio_t dar;
    int n, d;
  } const cases[] = {
      {720, 480, y4m_dar_4_3, 10, 11}, {720, 576, y4m_dar_4_3, 59, 54},
      {640, 480, y4m_dar_4_3, 1, 1},   {720, 576, y4m_dar_16_9, 118, 81},
      {480, 576, y4m_dar_4_3, 59, 36}, {100, 700, y4m_dar_4_3, 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(RatioIs(y4m_guess_sar(c.w, c.h, c.dar), c.n, c.d)) << c.w << "x" << c.h;
}

TEST(FramerateTableTest, CodesRatiosAndDescriptions) {
  const int expected[9][2] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                              {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  for (unsigned code = 0; code <= 9; ++code) {
    const bool valid = code >= 1 && code <= 8;
    EXPECT_EQ(mpeg_valid_framerate_code(code), valid ? 1 : 0);
    // Code 9 lies past the nine rows, so it borrows row 0 instead of reading outside the array.
    const int *e = code <= 8 ? expected[code] : expected[0];
    EXPECT_TRUE(RatioIs(mpeg_framerate(code), valid ? e[0] : 0, valid ? e[1] : 0)) << code;
    if (valid) {
      EXPECT_EQ(mpeg_framerate_code(mpeg_framerate(code)), code);
    }
  }
  EXPECT_STREQ(mpeg_framerate_code_definition(3), "25.0 (PAL/SECAM VIDEO / converted FILM)");
  EXPECT_STREQ(mpeg_framerate_code_definition(0),
               "UNDEFINED: illegal/reserved frame-rate ratio code");
  EXPECT_STREQ(mpeg_framerate_code_definition(9),
               "UNDEFINED: illegal/reserved frame-rate ratio code");
}

// 48000:2002 divides by 2 to 24000:1001, code 1, while 24:2 becomes 12:1, which has no code.
TEST(FramerateTableTest, CodeOfRatioReducesFirst) {
  EXPECT_EQ(mpeg_framerate_code({48000, 2002}), 1u);
  EXPECT_EQ(mpeg_framerate_code({50, 2}), 3u);
  EXPECT_EQ(mpeg_framerate_code({24, 2}), 0u);
  EXPECT_EQ(mpeg_framerate_code({0, 0}), 0u);
}

// 29.97 is not exactly 30000/1001 (about 29.97003), so the match needs a small tolerance; 29.9 is
// too far away and becomes the plain fraction 299:10.
TEST(FramerateTableTest, ConformFramerate) {
  EXPECT_TRUE(RatioIs(mpeg_conform_framerate(29.97), 30000, 1001));
  EXPECT_TRUE(RatioIs(mpeg_conform_framerate(25.0), 25, 1));
  EXPECT_TRUE(RatioIs(mpeg_conform_framerate(29.9), 299, 10));
  EXPECT_TRUE(RatioIs(mpeg_conform_framerate(12.5), 25, 2));
}

// The rows sit on the borders: 14 is the last code for version 1, 4 the last for version 2, and
// versions 0 and 3 refuse even code 1.
TEST(AspectTableTest, ValidityByVersion) {
  struct {
    int version;
    unsigned code;
    int valid;
  } const cases[] = {{1, 0, 0}, {1, 1, 1}, {1, 14, 1}, {1, 15, 0}, {2, 4, 1},
                     {2, 5, 0}, {3, 1, 0}, {0, 1, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(mpeg_valid_aspect_code(c.version, c.code), c.valid) << c.version << "/" << c.code;
}

TEST(AspectTableTest, RatiosAreReducedAndLookedUp) {
  EXPECT_TRUE(RatioIs(mpeg_aspect_ratio(1, 8), 16, 15));  // 10000:9375 reduced
  EXPECT_TRUE(RatioIs(mpeg_aspect_ratio(2, 3), 16, 9));
  EXPECT_TRUE(RatioIs(mpeg_aspect_ratio(2, 5), 0, 0));
  EXPECT_TRUE(RatioIs(mpeg_aspect_ratio(1, 15), 0, 0));
  // The lookup reduces its argument too: 32:18 becomes 16:9, code 3, and 10000:11250 becomes 8:9,
  // code 12.
  EXPECT_EQ(mpeg_frame_aspect_code(2, {32, 18}), 3u);
  EXPECT_EQ(mpeg_frame_aspect_code(1, {10000, 11250}), 12u);
  EXPECT_EQ(mpeg_frame_aspect_code(2, {5, 4}), 0u);
  EXPECT_EQ(mpeg_frame_aspect_code(3, {1, 1}), 0u);
}

TEST(AspectTableTest, Descriptions) {
  EXPECT_STREQ(mpeg_aspect_code_definition(1, 11), "1:1:0695");
  EXPECT_STREQ(mpeg_aspect_code_definition(2, 4), "2.21:1 display");
  EXPECT_STREQ(mpeg_aspect_code_definition(2, 0), "UNDEFINED: illegal aspect ratio code");
  EXPECT_STREQ(mpeg_aspect_code_definition(7, 1), "UNDEFINED: illegal MPEG version");
}

// For version 1 the code describes the sample shape itself. For version 2 it describes the
// displayed picture, so the frame size enters: 10:11 * 720/480 = 1.364, close enough to 4:3 for
// code 2. Square samples give code 1 in both.
TEST(AspectGuessTest, CodeFromSampleAspect) {
  struct {
    int version;
    y4m_ratio_t sar;
    int w, h;
    unsigned code;
  } const cases[] = {
      {1, y4m_sar_SQUARE, 352, 288, 1},       {1, y4m_sar_NTSC_CCIR601, 352, 240, 12},
      {1, y4m_sar_NTSC_16_9, 352, 240, 6},    {1, y4m_sar_PAL_CCIR601, 352, 288, 8},
      {1, y4m_sar_PAL_16_9, 352, 288, 3},     {1, y4m_sar_PAL_SVCD_4_3, 480, 576, 0},
      {2, y4m_sar_NTSC_CCIR601, 720, 480, 2}, {2, y4m_sar_PAL_16_9, 720, 576, 3},
      {2, y4m_sar_SQUARE, 720, 576, 1},       {2, {3, 1}, 720, 576, 0},
      {2, y4m_sar_UNKNOWN, 720, 576, 0},      {3, y4m_sar_SQUARE, 720, 576, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mpeg_guess_mpeg_aspect_code(c.version, c.sar, c.w, c.h), c.code)
        << c.version << " " << c.sar.n << ":" << c.sar.d;
}

TEST(AspectGuessTest, SampleAspectFromCode) {
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(1, 8, 352, 288), 59, 54));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(1, 12, 352, 240), 10, 11));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(1, 2, 352, 288), 0, 0));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(2, 1, 720, 576), 1, 1));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(2, 2, 720, 480), 10, 11));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(2, 3, 720, 576), 118, 81));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(2, 5, 720, 576), 0, 0));
  EXPECT_TRUE(RatioIs(mpeg_guess_sample_aspect_ratio(4, 1, 720, 576), 0, 0));
}

TEST(CodeDescriptionTest, FormatsAndInterlacing) {
  EXPECT_STREQ(mpeg_format_code_defintion(0), "Generic MPEG1");
  EXPECT_STREQ(mpeg_format_code_defintion(8), "DVD with dummy navigation packets");
  EXPECT_STREQ(mpeg_format_code_defintion(13), "ATSC 1080i");
  EXPECT_STREQ(mpeg_format_code_defintion(14), "UNDEFINED: illegal format code!");
  EXPECT_STREQ(mpeg_format_code_defintion(-1), "UNDEFINED: illegal format code!");
  EXPECT_STREQ(mpeg_interlace_code_definition(-1), "unknown");
  EXPECT_STREQ(mpeg_interlace_code_definition(2), "bottom-field-first");
  EXPECT_STREQ(mpeg_interlace_code_definition(3), "UNDEFINED: illegal video interlacing type-code!");
}

// The result field is the return value: the frame number within the second, negated on the frame
// that follows dropped numbers. Frame 1800 at code 4 is 0:01:00:02 and returns -2, while 1801
// returns 3.
struct TimecodeCase {
  int frame, code;
  double fps;
  int h, m, s, f, result;
};

void ExpectTimecode(const TimecodeCase &c) {
  // No conversion here yields -1, so a field left unwritten shows up.
  timecode_hmsf tc = {-1, -1, -1, -1};
  EXPECT_EQ(mpeg_timecode(&tc, c.frame, c.code, c.fps), c.result) << "frame " << c.frame;
  EXPECT_EQ(tc.hours, c.h) << "frame " << c.frame;
  EXPECT_EQ(tc.minutes, c.m) << "frame " << c.frame;
  EXPECT_EQ(tc.seconds, c.s) << "frame " << c.frame;
  EXPECT_EQ(tc.frames, c.f) << "frame " << c.frame;
}

TEST(TimecodeTest, DropFrameCounting) {
  // At code 4, two numbers are skipped in nine of every ten minutes: 10 * 1800 - 9 * 2 = 17982
  // frames, hence exactly 0:10:00:00. Six such spans make the 107892 frames of an hour.
  dropframetimecode = 1;
  const TimecodeCase cases[] = {
      {0, 4, 0, 0, 0, 0, 0, 0},
      {1799, 4, 0, 0, 0, 59, 29, 29},
      {1800, 4, 0, 0, 1, 0, 2, -2},
      {1801, 4, 0, 0, 1, 0, 3, 3},
      {17982, 4, 0, 0, 10, 0, 0, 0},    // the eleventh minute is not dropped
      {107892, 4, 0, 1, 0, 0, 0, 0},    // one hour of 29.97
      {3600, 7, 0, 0, 1, 0, 4, -4},     // 59.94 drops four frames
      {1440, 1, 0, 0, 1, 0, 1, -1},     // 23.976 counts in 1/120 s units too
  };
  for (const auto &c : cases)
    ExpectTimecode(c);
  dropframetimecode = -1;
}

TEST(TimecodeTest, PlainCounting) {
  dropframetimecode = 0;
  // 1234 frames at the rounded rate of 13 are 94 seconds and 12 frames, so 0:01:34:12. Hours run
  // on to 24 without wrapping to 0.
  const TimecodeCase cases[] = {
      {90000, 3, 0, 1, 0, 0, 0, 0},
      {24 * 3600 * 25, 3, 0, 24, 0, 0, 0, 0},
      {1800, 4, 0, 0, 1, 0, 0, 0},         // drop-frame off
      {1234, 0, 12.5, 0, 1, 34, 12, 12},   // rate from fps, rounded to 13
      {61, 6, 0, 0, 0, 1, 11, 11},
  };
  for (const auto &c : cases)
    ExpectTimecode(c);
  dropframetimecode = -1;
}

TEST(TimecodeTest, DropFrameSwitchFromEnvironment) {
  struct {
    const char *value;
    int on;
  } const cases[] = {{nullptr, 0}, {"", 1}, {"1", 1}, {"yes", 1}, {"0", 0}, {"no", 0}, {"No", 0}};
  for (const auto &c : cases) {
    if (c.value != nullptr)
      setenv("QUARN_DROP_FRAME_TIME_CODE", c.value, 1);
    else
      unsetenv("QUARN_DROP_FRAME_TIME_CODE");
    // At -1 the next conversion consults the environment again; without this reset the choice made
    // in the previous row would stay.
    dropframetimecode = -1;
    timecode_hmsf tc;
    mpeg_timecode(&tc, 1800, 4, 0);
    EXPECT_EQ(dropframetimecode, c.on) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(tc.frames, c.on ? 2 : 0);
  }
  unsetenv("QUARN_DROP_FRAME_TIME_CODE");
  dropframetimecode = -1;
}

}  // namespace
