// Stream identification and the parameter records of a job.
#include <gtest/gtest.h>

#include <ostream>

#include "interact.h"
#include "mux_test_support.h"
#include <memory>

#include "quarn_logging.h"

using namespace quarnkit;

namespace {

// Passes short in-memory inputs through SetupInputStreams and checks the stream kind chosen for
// each, the refusal of unknown data, and the effect of format_code on the video buffer size.
// Set-up reads an input to identify it and must leave it rewound for the multiplex that follows.
// The inputs and parameter records are raw pointers here, so the tests that return normally delete
// them.
struct IdentCase {
  const char *name;
  std::vector<uint8_t> head;
  const char *file;
  StreamKind kind;
};

void PrintTo(const IdentCase &c, std::ostream *os) { *os << c.name; }

class Identification : public ::testing::TestWithParam<IdentCase> {};

TEST_P(Identification, ProbesInFixedOrderAndRewinds) {
  quarn_default_handler_verbosity(0);
  const IdentCase &c = GetParam();
  std::vector<uint8_t> bytes = c.head;
  // Pads every head to 64 bytes with a filler, leaving the leading bytes and the file name to
  // decide the kind.
  bytes.resize(64, 0x5A);
  MemBitStream *bs = new MemBitStream(bytes, c.file);
  std::vector<IBitStream *> in = {bs};
  MultiplexJob job;
  job.SetupInputStreams(in);
  ASSERT_EQ(job.stream_list.size(), 1u);
  EXPECT_EQ(job.stream_list[0]->stream_kind_code, c.kind);
  // Both cursors must be back at the start; the read that follows confirms that the first byte
  // comes out again.
  EXPECT_EQ(bs->bitcount(), 0u);
  EXPECT_EQ(bs->GetBytePos(), 0u);
  EXPECT_EQ(bs->GetBits(8), bytes[0]);
  delete bs;
  for (auto *p : job.video_param_list) delete p;
  for (auto *p : job.lpcm_param_list) delete p;
  for (auto *p : job.subtitle_param_list) delete p;
}

// Content outranks the name for FF E0 in a file called a.ac3, but the .lpcm name outranks content:
// the FF FD that means MPEG audio in a.mp2 gives LPCM in x.lpcm.
INSTANTIATE_TEST_SUITE_P(
    MultiplexJob, Identification,
    ::testing::Values(
        IdentCase{"video", {0, 0, 1, 0xB3}, "a.m2v", KIND_MPEG_VIDEO},
        IdentCase{"mpeg_audio", {0xFF, 0xFD}, "a.mp2", KIND_MPEG_AUDIO},
        IdentCase{"ff_e0_is_mpeg_audio", {0xFF, 0xE0}, "a.ac3", KIND_MPEG_AUDIO},
        IdentCase{"mpeg_audio_named_lpcm", {0xFF, 0xFD}, "x.lpcm", KIND_LPCM_AUDIO},
        IdentCase{"ac3", {0x0B, 0x77}, "a.ac3", KIND_AC3_AUDIO},
        IdentCase{"dts", {0x7F, 0xFE, 0x80, 0x01}, "a.dts", KIND_DTS_AUDIO},
        IdentCase{"subtitle", {'S', 'U', 'B', 'T', 'I', 'T', 'L', 'E'}, "s.sub",
                  KIND_SUBTITLE}),
    [](const ::testing::TestParamInfo<IdentCase> &i) { return std::string(i.param.name); });

void IdentifyTwoJunkFiles() {
  quarn_default_handler_verbosity(1);
  std::vector<IBitStream *> in;
  in.push_back(new MemBitStream(std::vector<uint8_t>(32, 0x42), "junk.bin"));
  in.push_back(new MemBitStream(std::vector<uint8_t>(32, 0x43), "more.bin"));
  MultiplexJob job;
  job.SetupInputStreams(in);
}

// The pattern requires both file names, in list order, before the final error, so set-up must
// examine the whole list before it exits.
TEST(MultiplexJobDeathTest, UnrecognisedInputsAreReportedThenFatal) {
  EXPECT_EXIT(IdentifyTwoJunkFiles(), ::testing::ExitedWithCode(1),
              "junk.bin unrecogniseable!(.|\n)*more.bin unrecogniseable!(.|\n)*"
              "Unrecogniseable file");
}

// Formats 1, 4 and 8 replace the given 100 with 46, 230 and 232, while formats 3 and 0 keep what
// was given.
TEST(MultiplexJob, ProfileForcesVideoBuffer) {
  quarn_default_handler_verbosity(0);
  struct { unsigned format, given, want; } cases[] = {
      {4, 100, 230}, {1, 100, 46}, {8, 100, 232}, {3, 100, 100}, {0, 300, 300}};
  for (auto &c : cases) {
    MultiplexJob job;
    job.format_code = c.format;
    // The record has to be in the list before set-up runs, since set-up adjusts it in place.
    job.video_param_list.push_back(VideoParams::Checked(c.given));
    std::vector<uint8_t> v = {0, 0, 1, 0xB3, 0, 0, 0, 0};
    MemBitStream *bs = new MemBitStream(v);
    std::vector<IBitStream *> in = {bs};
    job.SetupInputStreams(in);
    EXPECT_EQ(job.video_param_list[0]->DecodeBufferSize(), c.want) << c.format;
    delete job.video_param_list[0];
    delete bs;
  }
}

TEST(MultiplexJob, DefaultsAndCheckedParameters) {
  struct { unsigned format, kib; } defaults[] = {
      {0, 46}, {1, 46}, {2, 46}, {3, 230}, {4, 230}, {5, 230}, {6, 46}, {7, 230}, {8, 232},
      {9, 232}};
  for (auto &d : defaults) {
    std::unique_ptr<VideoParams> p(VideoParams::Default(d.format));
    EXPECT_EQ(p->DecodeBufferSize(), d.kib) << d.format;
  }
  // The accepted range is 20 to 4095, both ends included. A refusal is returned as nullptr, not
  // raised as a fatal error, so callers must test the result.
  EXPECT_EQ(VideoParams::Checked(19), nullptr);
  EXPECT_EQ(VideoParams::Checked(4096), nullptr);
  std::unique_ptr<VideoParams> lo(VideoParams::Checked(20)), hi(VideoParams::Checked(4095));
  EXPECT_NE(lo, nullptr);
  EXPECT_NE(hi, nullptr);
  // Each refusal probes a different argument: a rate of 44100, 8 channels, then 18 bits.
  EXPECT_EQ(LpcmParams::Checked(44100, 2, 16), nullptr);
  EXPECT_EQ(LpcmParams::Checked(48000, 8, 16), nullptr);
  EXPECT_EQ(LpcmParams::Checked(48000, 2, 18), nullptr);
  std::unique_ptr<LpcmParams> ok(LpcmParams::Checked(96000, 7, 24));
  EXPECT_NE(ok, nullptr);
  MultiplexJob job;
  EXPECT_EQ(job.sector_bytes, 2048u);
  EXPECT_EQ(job.packets_per_pack, 1u);
  EXPECT_EQ(job.mpeg_syntax, 1u);
}

}  // namespace
