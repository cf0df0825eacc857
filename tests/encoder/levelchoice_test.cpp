// The automatic level and buffer of generic MPEG-2 streams: the lowest
// level that carries the input and rate, a buffer of eight frame intervals
// within it, the user's own level or buffer kept, and streams no level
// carries refused with the limit they break.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config_test_support.h"
#include "levelchoice.h"

using namespace quarnkit;

namespace {

using namespace quarn_test;

struct ChoiceCase {
  const char *name;
  int width, height;
  int input_rate_code;
  int kbit;                // -b
  int given_level;         // --level, 0 = none
  int given_buffer_kb;     // -V, 0 = none
  int given_rate_code;     // -a, 0 = the input's
  bool pulldown;           // -p
  int expected_level;      // 0 = refused
  int expected_buffer_kb;
  const char *refusal;     // regex, for refusals
};

void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<ChoiceCase> &info) { return info.param.name; }

constexpr int HL = EncoderParams::HL, H14 = EncoderParams::H14, ML = EncoderParams::ML;

LevelChoice Choose(const ChoiceCase &c, int format = MPEG_FORMAT_MPEG2) {
  MPEG2EncOptions options;
  options.format = format;
  options.bitrate = c.kbit * 1000;
  options.level = c.given_level;
  options.video_buffer_kb = c.given_buffer_kb;
  options.frame_rate = c.given_rate_code;
  options.pulldown_32 = c.pulldown ? 1 : 0;
  return ChooseLevelAndBuffer(options, Input(c.width, c.height, c.input_rate_code));
}

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, LevelAndBuffer) {
  const ChoiceCase &c = GetParam();
  const LevelChoice choice = Choose(c);
  ASSERT_TRUE(choice.chosen);
  EXPECT_EQ(choice.level, c.expected_level);
  if (c.expected_level == 0) {
    EXPECT_TRUE(std::regex_search(choice.refusal, std::regex(c.refusal))) << choice.refusal;
  } else {
    EXPECT_EQ(choice.video_buffer_kb, c.expected_buffer_kb);
    EXPECT_EQ(choice.refusal, "");
  }
}

// Buffers: 8 frame intervals at the bit rate in whole 2 KB units, between
// Main level's 224 KB and the level's own maximum (896 KB at High-1440,
// 1194 KB at High). A level carries the rate only with room for the four
// frame intervals the rate control needs.
INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    ::testing::Values(
        // name, size, input rate, kbit/s, --level, -V, -a, -p: level, KB
        ChoiceCase{"cif_4m", 352, 288, PAL, 4000, 0, 0, 0, false, ML, 224, ""},
        ChoiceCase{"sd_8m", 720, 576, PAL, 8000, 0, 0, 0, false, ML, 224, ""},
        ChoiceCase{"sd_at_main_level_rate_and_buffer", 720, 576, PAL, 11400, 0, 0, 0, false, ML, 224, ""},
        // 4 x 12 Mbit/s / 25 = 1.92 Mbit, more than Main level's 1.835.
        ChoiceCase{"sd_12m_buffer_beyond_main", 720, 576, PAL, 12000, 0, 0, 0, false, H14, 470, ""},
        ChoiceCase{"ntsc_15m", 720, 480, NTSC, 15000, 0, 0, 0, false, H14, 490, ""},
        ChoiceCase{"sd_16m_rate_beyond_main", 720, 576, PAL, 16000, 0, 0, 0, false, H14, 626, ""},
        ChoiceCase{"sd_50fps", 720, 576, FPS50, 8000, 0, 0, 0, false, H14, 224, ""},
        ChoiceCase{"sd_frame_rate_option", 720, 576, PAL, 8000, 0, 0, FPS50, false, H14, 224, ""},
        // Film shown at 29.97 with pulldown: 23.976 pictures a second
        // reach the buffer, so four intervals are 2.0 Mbit.
        ChoiceCase{"ntsc_film_pulldown_12m", 720, 480, FILM_NTSC, 12000, 0, 0, 0, true, H14, 490, ""},
        ChoiceCase{"hd720p50_8m", 1280, 720, FPS50, 8000, 0, 0, 0, false, H14, 224, ""},
        ChoiceCase{"hd720p50_40m", 1280, 720, FPS50, 40000, 0, 0, 0, false, H14, 782, ""},
        // 1280 x 720 x 59.94 = 55.2 M samples/s, beyond High-1440's 47.0 M.
        ChoiceCase{"hd720p5994_20m", 1280, 720, NTSC_FIELD, 20000, 0, 0, 0, false, HL, 326, ""},
        ChoiceCase{"hd1080p25_8m", 1920, 1080, PAL, 8000, 0, 0, 0, false, HL, 314, ""},
        ChoiceCase{"hd1080i2997_20m", 1920, 1080, NTSC, 20000, 0, 0, 0, false, HL, 652, ""},
        ChoiceCase{"hd1080p25_40m", 1920, 1080, PAL, 40000, 0, 0, 0, false, HL, 1194, ""},
        ChoiceCase{"hd1080_film_pulldown_20m", 1920, 1080, FILM, 20000, 0, 0, 0, true, HL, 814, ""},
        // High-1440 carries 60 Mbit/s but not its four intervals (9.6 Mbit).
        ChoiceCase{"hd1440_60m_buffer_beyond_h14", 1440, 1080, PAL, 60000, 0, 0, 0, false, HL, 1194, ""},
        ChoiceCase{"hd1080p50_refused", 1920, 1080, FPS50, 20000, 0, 0, 0, false, 0, 0,
                   "^No MPEG-2 level carries 1920x1080 at 50\\.000 frames/s and 20000 kbit/s: "
                   "beyond High level's 62668800 samples/s$"},
        ChoiceCase{"hd1080p25_80m_refused", 1920, 1080, PAL, 80000, 0, 0, 0, false, 0, 0,
                   "beyond High level's 1194 KB video buffer \\(the rate control needs four frame "
                   "intervals, 1563 KB\\)$"},
        ChoiceCase{"hd1080p25_90m_refused", 1920, 1080, PAL, 90000, 0, 0, 0, false, 0, 0,
                   "beyond High level's 80000 kbit/s$"},
        ChoiceCase{"wider_than_high_refused", 2048, 1080, PAL, 20000, 0, 0, 0, false, 0, 0,
                   "beyond High level's 1920x1152 pictures$"},
        ChoiceCase{"ntsc_60fps_refused_by_samples", 1920, 1080, FPS60, 8000, 0, 0, 0, false, 0, 0,
                   "at 60\\.000 frames/s"},
        // The user's level is kept even where it cannot carry the input:
        // the encoder's checks refuse it with their own message.
        ChoiceCase{"named_main_level_kept", 1920, 1080, PAL, 20000, ML, 0, 0, false, ML, 224, ""},
        ChoiceCase{"named_high_level_on_sd", 720, 576, PAL, 8000, HL, 0, 0, false, HL, 314, ""},
        ChoiceCase{"named_low_level_buffer", 352, 288, PAL, 1000, EncoderParams::LL, 0, 0, false,
                   EncoderParams::LL, 58, ""},
        // The user's buffer is kept and the level holds it: 230 KB is Main
        // level's within its slack, 488 KB needs High-1440.
        ChoiceCase{"named_230k_main", 720, 576, PAL, 8000, 0, 230, 0, false, ML, 230, ""},
        ChoiceCase{"named_488k_h14", 720, 576, PAL, 8000, 0, 488, 0, false, H14, 488, ""},
        ChoiceCase{"named_beyond_every_level", 1920, 1080, PAL, 8000, 0, 1300, 0, false, HL, 1300, ""},
        ChoiceCase{"named_small_buffer_kept", 1920, 1080, PAL, 40000, 0, 100, 0, false, HL, 100, ""}),
    CaseName);

// Nothing to choose: the user named both, another format, or the options
// lack what the choice needs (the encoder's own checks then speak).
TEST(LevelChoiceNotMade, WhenNothingIsLeftOrKnown) {
  const ChoiceCase hd{"", 1920, 1080, PAL, 20000, 0, 0, 0, false, 0, 0, ""};
  ChoiceCase both = hd;
  both.given_level = HL;
  both.given_buffer_kb = 500;
  EXPECT_FALSE(Choose(both).chosen);
  EXPECT_FALSE(Choose(hd, MPEG_FORMAT_DVD).chosen);
  EXPECT_FALSE(Choose(hd, MPEG_FORMAT_ATSC1080i).chosen);
  ChoiceCase no_rate = hd;
  no_rate.kbit = 0;
  EXPECT_FALSE(Choose(no_rate).chosen);
  ChoiceCase unknown_rate = hd;
  unknown_rate.input_rate_code = 0;
  EXPECT_FALSE(Choose(unknown_rate).chosen);
  ChoiceCase undefined_level = hd;
  undefined_level.given_level = 5;
  EXPECT_FALSE(Choose(undefined_level).chosen);
}

// The chosen values pass the encoder's level checks and give the rate
// control the buffer it needs, at every rate up to the level's.
TEST(LevelChoiceAccepted, ByTheEncoder) {
  struct Stream {
    int width, height, rate_code, interlacing, kbit;
  };
  const Stream streams[] = {
      {720, 576, PAL, TFF, 15000},   {1280, 720, FPS50, PROG, 8000},   {1280, 720, NTSC_FIELD, PROG, 40000},
      {1920, 1080, PAL, TFF, 8000},  {1920, 1080, PAL, PROG, 20000},   {1920, 1080, NTSC, TFF, 40000},
      {1920, 1080, FPS30, PROG, 70000},
  };
  for (const Stream &s : streams) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " code " +
                 std::to_string(s.rate_code) + " " + std::to_string(s.kbit) + " kbit/s");
    LogRecorder log;
    MPEG2EncOptions options;
    options.format = MPEG_FORMAT_MPEG2;
    options.bitrate = s.kbit * 1000;
    const MPEG2EncInVidParams input = Input(s.width, s.height, s.rate_code, 1, s.interlacing);
    const LevelChoice choice = ChooseLevelAndBuffer(options, input);
    ASSERT_TRUE(choice.chosen);
    ASSERT_NE(choice.level, 0) << choice.refusal;
    options.level = choice.level;
    options.video_buffer_kb = choice.video_buffer_kb;
    ASSERT_FALSE(options.SetFormatPresets(input)) << log.Dump();
    EncoderParams params(options);
    params.Init(options);  // ends the process on a level the stream breaks
    EXPECT_EQ(params.level, choice.level);
    EXPECT_EQ(params.vbv_buffer_size, choice.video_buffer_kb / 2);
    EXPECT_GE(params.video_buffer_size, 4.0 * params.bit_rate / params.decode_frame_rate);
    EXPECT_EQ(log.CountLevel(QUARN_LOG_WARN), 0) << log.Dump();
  }
}

}  // namespace
