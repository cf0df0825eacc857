// What the disc profiles refuse (nothing on the disc could use it) and
// what they warn about (a legal stream that breaks the disc's rules).
#include <gtest/gtest.h>

#include <string>

#include "audio_test_support.h"
#include "mux_test_support.h"
#include "quarn_logging.h"

namespace {

// Rate and buffer size stay the same for all sizes, so cases differ only in frame size and MPEG
// version. The rate is 2875 * 400 = 1.15 Mbit/s, and the six pictures hold 9000 + 3 * 3500 + 2 *
// 1500 = 22500 bytes of slice data.
std::vector<uint8_t> Video(int width, int height, bool mpeg2) {
  SynthSequence seq;
  seq.width = width;
  seq.height = height;
  seq.mpeg2 = mpeg2;
  seq.bit_rate_400 = 2875;
  seq.vbv_16k = 20;
  seq.gops = {SimpleGop(6, 9000, 3500, 1500)};
  return BuildVideo(seq).bytes;
}

// Ten MPEG audio frames of bit rate index 10: version 3 is MPEG-1 (Layer II
// 160 kbit/s, Layer III 128), 2 MPEG-2 (96); layer field 2 is Layer II, 1
// Layer III; freq 0 is 44.1 kHz for MPEG-1 (22.05 for MPEG-2), 1 48 kHz.
std::vector<uint8_t> Mpa(unsigned version, unsigned layer_field, unsigned freq) {
  bool mpeg1 = version == 3;
  unsigned hz = (freq == 0 ? 44100 : 48000) / (mpeg1 ? 1 : 2);
  unsigned kbps = !mpeg1 ? 96 : (layer_field == 2 ? 160 : 128);
  // The division drops the fraction: 160 kbit/s at 44.1 kHz gives 522 bytes, at 48 kHz exactly
  // 480. The factor 144 does not fit MPEG-2 Layer III, which would need 72.
  unsigned bytes = 144 * kbps * 1000 / hz;
  std::vector<uint8_t> out;
  for (int i = 0; i < 10; ++i) AppendMpaFrame(out, version, layer_field, 10, freq, 0, bytes);
  return out;
}

// Pass only 0 or 1 for fscod, because every value but 0 gets the 44.1 kHz frame size.
std::vector<uint8_t> Ac3(unsigned fscod) {
  std::vector<uint8_t> out;
  // 192 kbit/s: frmsizecod 20; 768 bytes at 48 kHz, 836 at 44.1 kHz.
  for (int i = 0; i < 10; ++i) AppendAc3Frame(out, fscod, 20, fscod == 0 ? 768 : 836);
  return out;
}

// The streams are given as functions, so they are built when a test runs and not while the static
// tables are initialised.
struct RuleCase {
  const char *name;
  unsigned format;
  std::vector<uint8_t> (*video)();
  std::vector<uint8_t> (*audio)();
  const char *message;  // refused with it; nullptr: accepted
};

std::vector<uint8_t> Mpeg1Cif() { return Video(352, 288, false); }
std::vector<uint8_t> Mpeg2Cif() { return Video(352, 288, true); }
std::vector<uint8_t> Mpeg2Svcd() { return Video(480, 576, true); }
std::vector<uint8_t> Mpeg2D1() { return Video(720, 576, true); }
std::vector<uint8_t> Layer2At44k() { return Mpa(3, 2, 0); }
std::vector<uint8_t> Layer2At48k() { return Mpa(3, 2, 1); }
std::vector<uint8_t> Layer3At44k() { return Mpa(3, 1, 0); }
std::vector<uint8_t> Mpeg2Layer2() { return Mpa(2, 2, 0); }
std::vector<uint8_t> Ac3At48k() { return Ac3(0); }
std::vector<uint8_t> Ac3At44k() { return Ac3(1); }

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

// The messages are searched for within the error output, so a row may give just the start of the
// text.
const RuleCase kRefusals[] = {
    {"VcdMpeg2Video", 1, Mpeg2Cif, Layer2At44k, "VCD video is MPEG-1, this is MPEG-2 video"},
    {"UserVcdMpeg2Video", 2, Mpeg2Cif, Layer2At44k, "VCD video is MPEG-1"},
    {"VcdLayer3", 1, Mpeg1Cif, Layer3At44k, "VCD/SVCD audio is MPEG-1 Layer II"},
    {"SvcdMpeg2Audio", 4, Mpeg2Svcd, Mpeg2Layer2, "VCD/SVCD audio is MPEG-1 Layer II"},
    {"SvcdAc3", 5, Mpeg2Svcd, Ac3At48k, "VCD/SVCD audio is MPEG-1 Layer II, this is AC3"},
    {"DvdMpegAudioAt44k", 8, Mpeg2D1, Layer2At44k, "DVD audio is 48 kHz, not 44100 Hz"},
    {"GenericDvdMpegAudioAt44k", 9, Mpeg2D1, Layer2At44k, "DVD audio is 48 kHz"},
};

class ProfileRefusal : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ProfileRefusal, EndsAtSetUp) {
  const RuleCase &c = GetParam();
  quarn_default_handler_verbosity(0);
  // The statement runs in a child process, so the exit does not end the test program. Both the
  // exit code 1 and the message on stderr must match.
  EXPECT_EXIT(TestMux(c.format, {{c.video(), "v.mpv"}, {c.audio(), "a.aud"}}),
              ::testing::ExitedWithCode(1), c.message);
}

// The generator makes the row name part of the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Discs, ProfileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RuleCase> &i) { return i.param.name; });

// A client whose fatal-error handler throws gets the refusal as an
// exception, and what set-up had made is freed on the way out (the
// sanitizer build checks for leaks).
TEST(ProfileRefusal, ThrownRefusalFreesWhatSetUpMade) {
  struct Refused {
    std::string message;
  };
  quarn_log_set_handler([](int, const char *) {});
  // The handlers are shared by the whole process, so the earlier one is kept and put back below
  // for the tests that follow.
  quarn_fatal_handler previous =
      quarn_set_fatal_handler([](const char *message) { throw Refused{message}; });
  MultiplexJob job;
  job.format_code = 1;
  job.no_seq_end_split = true;
  const std::vector<uint8_t> video = Mpeg2Cif(), audio = Layer2At44k();
  MemBitStream video_in(video, "v.mpv", 3000), audio_in(audio, "a.aud", 3000);
  std::vector<IBitStream *> inputs = {&video_in, &audio_in};
  job.SetupInputStreams(inputs);
  MemOutputStream out;
  std::string refusal;
  try {
    // When the handler throws, mux never comes into being, so whatever its set-up allocated has to
    // be released during the unwinding.
    Multiplexor mux(job, out, nullptr);
  } catch (const Refused &r) {
    refusal = r.message;
  }
  quarn_set_fatal_handler(previous);
  quarn_log_set_handler(default_quarn_log_handler);
  // The test deletes these parameter objects itself, which keeps them out of the leak report.
  for (VideoParams *p : job.video_param_list) delete p;
  // If nothing was thrown, refusal is still empty and the search fails, so an accepted job fails
  // the test too.
  EXPECT_NE(refusal.find("VCD video is MPEG-1"), std::string::npos) << refusal;
}

// Outlives a single case, so each test must clear it before it installs CollectWarnings.
std::vector<std::string> g_warnings;
void CollectWarnings(int level, const char *message) {
  if (level == QUARN_LOG_WARN) g_warnings.push_back(message);
}

struct WarningCase {
  const char *name;
  unsigned format;
  std::vector<uint8_t> (*video)();
  std::vector<uint8_t> (*audio)();
  std::vector<std::string> warnings;  // in order
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> Mpeg1Qcif() { return Video(176, 144, false); }
std::vector<uint8_t> Mpeg2Qcif() { return Video(176, 144, true); }

// Rows with an empty list check that a legal combination draws no rule warning. Where one input
// breaks two rules, both texts are listed in the order they are reported.
const WarningCase kWarnings[] = {
    {"VcdWithinItsRules", 1, Mpeg1Cif, Layer2At44k, {}},
    {"SvcdWithinItsRules", 4, Mpeg2Svcd, Layer2At44k, {}},
    {"DvdWithinItsRules", 8, Mpeg2D1, Layer2At48k, {}},
    {"DvdCif", 9, Mpeg2Cif, Ac3At48k, {}},
    {"VcdFrameSize", 2, Mpeg1Qcif, Layer2At44k,
     {"Input v.mpv: VCD frame size is 352x288 or 352x240, not 176x144"}},
    {"VcdAudioAt48k", 1, Mpeg1Cif, Layer2At48k,
     {"Input a.aud: VCD and SVCD audio is 44.1 kHz, not 48000 Hz"}},
    {"SvcdMpeg1VideoAndFrameSize", 5, Mpeg1Qcif, Layer2At44k,
     {"Input v.mpv: SVCD video is MPEG-2, this is MPEG-1 video",
      "Input v.mpv: SVCD frame size is 480x576, 480x480, 352x288 or 352x240, not 176x144"}},
    {"DvdAc3At44k", 8, Mpeg2D1, Ac3At44k, {"Input a.aud: DVD audio is 48 kHz, not 44100 Hz"}},
    {"DvdFrameSize", 8, Mpeg2Qcif, Layer2At48k,
     {"Input v.mpv: DVD frame size is 720, 704 or 352 x 576 or 480, or 352x288 or 352x240, not "
      "176x144"}},
};

class ProfileWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ProfileWarning, NamesTheBrokenRule) {
  const WarningCase &c = GetParam();
  g_warnings.clear();
  quarn_log_handler old = quarn_log_set_handler(CollectWarnings);
  { TestMux mux(c.format, {{c.video(), "v.mpv"}, {c.audio(), "a.aud"}}); }
  quarn_log_set_handler(old);
  std::vector<std::string> rules;
  // Keeps only the warnings worded as a rule, which all contain " is ". A new rule message without
  // that word would be dropped here and go untested.
  for (const std::string &w : g_warnings)
    if (w.find(" is ") != std::string::npos) rules.push_back(w);
  // Compares whole lists, so a missing, extra or reordered warning fails.
  EXPECT_EQ(rules, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Discs, ProfileWarning, ::testing::ValuesIn(kWarnings),
                         [](const ::testing::TestParamInfo<WarningCase> &i) { return i.param.name; });

}  // namespace
