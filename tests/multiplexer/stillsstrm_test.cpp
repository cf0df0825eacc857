// Still-picture streams: stream ids and decoder buffers per stills format,
// still time stamps, and the joint ending of two VCD stills streams.
#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "ps_checker.h"
#include "stillsstrm.h"

using namespace quarnkit;

namespace {

using Inputs = std::vector<std::pair<std::vector<uint8_t>, std::string>>;

// A stills stream: every still an I picture in a sequence of its own.
SynthStream Stills(int width, int height, int vbv_code, int count, int bytes, bool mpeg2) {
  std::vector<SynthStream> parts;
  for (int i = 0; i < count; ++i) {
    SynthSequence seq;
    seq.width = width;
    seq.height = height;
    seq.aspect = mpeg2 ? 2 : 8;
    seq.bit_rate_400 = 0x3FFFF;
    // In units of 2048 bytes: code 23 declares 47104 bytes and code 112 declares 229376.
    seq.vbv_16k = vbv_code;
    seq.mpeg2 = mpeg2;
    seq.gops = {{SynthPicture{1, 0, bytes, 3, false}}};
    parts.push_back(BuildVideo(seq));
  }
  return Concat(parts);
}

TEST(StillsStream, VcdStillTimesFollowTheBufferFillAndDisplayTime) {
  SynthStream ss = Stills(352, 288, 23, 3, 20000, false);
  TestMux tm(6, Inputs{{ss.bytes, "s.m1v"}});
  ElementaryStream &s = tm.Stream(0);
  EXPECT_EQ(s.strm_id, 0xE1);
  EXPECT_EQ(s.BufferSize(), 47104u);
  tm.mux->rate_bytes = 176400;  // the VCD rate, as set before scanning
  s.FillAUbuffer(6);
  // Stops the test here if fewer than two stills were scanned, because the lookups below
  // dereference entries 0 and 1.
  ASSERT_GE(s.au_queue.MaxAULookahead(), 2u);
  // Integer division drops the fraction, giving 7209795 ticks of 27 MHz; the comparisons are
  // exact, so the rounding matters.
  const int64_t b = 47104ll * 27000000 / 176400;
  const int64_t h = 30ll * 27000000 / 25;
  EXPECT_EQ(s.au_queue.Lookahead(0)->dts, b);
  EXPECT_EQ(s.au_queue.Lookahead(0)->pts, b + h);
  EXPECT_EQ(s.au_queue.Lookahead(1)->dts, 2 * b + h);
  EXPECT_EQ(s.au_queue.Lookahead(1)->pts, 2 * b + 2 * h);
}

// One accepted input: the format and picture size go in, the stream id and decoder buffer in bytes
// are expected back.
struct StillsCase {
  const char *name;
  unsigned format;
  int width, height, vbv_code;
  bool mpeg2;
  int id;
  unsigned buffer;
};
// Lets googletest print a failing parameter by its name.
void PrintTo(const StillsCase &c, std::ostream *os) { *os << c.name; }
class StillsFormats : public ::testing::TestWithParam<StillsCase> {};

TEST_P(StillsFormats, IdAndBufferAndTheWholeStreamComesBack) {
  const StillsCase &c = GetParam();
  SynthStream ss = Stills(c.width, c.height, c.vbv_code, 3, 30000, c.mpeg2);
  TestMux tm(c.format, Inputs{{ss.bytes, "s.mpv"}});
  EXPECT_EQ(tm.Stream(0).strm_id, c.id);
  EXPECT_EQ(tm.Stream(0).BufferSize(), c.buffer);
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2324, c.mpeg2 ? 2 : 1);
  ASSERT_EQ(cs.error, "");
  // Compared inside EXPECT_TRUE so that a mismatch does not print some 90000 bytes of payload.
  EXPECT_TRUE(StreamPayload(cs, static_cast<uint8_t>(c.id)) == ss.bytes);
}

// The two VCD rows differ only in the buffer code, and the expected buffer follows it. The SVCD
// rows expect 235520 bytes at either width, not the 229376 that code 112 declares.
INSTANTIATE_TEST_SUITE_P(
    StillsStream, StillsFormats,
    ::testing::Values(StillsCase{"vcd_high_res_code_112", 6, 704, 576, 112, false, 0xE2, 229376},
                      StillsCase{"vcd_high_res_code_23", 6, 704, 576, 23, false, 0xE2, 47104},
                      StillsCase{"svcd_480_normal", 7, 480, 576, 112, true, 0xE1, 235520},
                      StillsCase{"svcd_704_high_res", 7, 704, 576, 112, true, 0xE1, 235520}),
    [](const ::testing::TestParamInfo<StillsCase> &i) { return std::string(i.param.name); });

// The normal stream runs out after about 40000 bytes while the high-res one has about 240000, so
// the shorter must end without losing or gaining bytes.
TEST(StillsStream, TwoVcdStreamsOfDifferentLengthsBothComeBack) {
  SynthStream normal = Stills(352, 288, 23, 2, 20000, false);
  SynthStream high = Stills(704, 576, 112, 4, 60000, false);
  TestMux tm(6, Inputs{{normal.bytes, "n.m1v"}, {high.bytes, "h.m1v"}});
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2324, 1);
  ASSERT_EQ(cs.error, "");
  EXPECT_TRUE(StreamPayload(cs, 0xE1) == normal.bytes);
  EXPECT_TRUE(StreamPayload(cs, 0xE2) == high.bytes);
}

TEST(StillsStream, TwoVcdStreamsOfEqualLengthEndInTheSameStretch) {
  SynthStream normal = Stills(352, 288, 23, 2, 20000, false);
  SynthStream high = Stills(704, 576, 112, 2, 20000, false);
  TestMux tm(6, Inputs{{normal.bytes, "n.m1v"}, {high.bytes, "h.m1v"}});
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2324, 1);
  ASSERT_EQ(cs.error, "");
  // The last sectors of both streams are held back until both can go.
  size_t last[2] = {0, 0};
  // Later sectors overwrite earlier ones, which leaves the index of the last sector carrying each
  // id.
  for (size_t i = 0; i < cs.sectors.size(); ++i)
    for (const CheckedPacket &p : cs.sectors[i].packets)
      if (p.id == 0xE1 || p.id == 0xE2) last[p.id - 0xE1] = i;
  // The indexes are unsigned, so the smaller is subtracted from the larger to keep the difference
  // from wrapping.
  size_t gap = last[0] > last[1] ? last[0] - last[1] : last[1] - last[0];
  EXPECT_LE(gap, 2u);
}

std::vector<uint8_t> Ac3Frames() {
  std::vector<uint8_t> v;
  for (int i = 0; i < 3; ++i) AppendAc3Frame(v, 0, 20, 768);
  return v;
}

// `message` is a regular expression that has to match somewhere in what the process writes to
// stderr.
struct StillsFatal {
  const char *name;
  unsigned format;
  std::vector<SynthStream> inputs;
  const char *message;
};
void PrintTo(const StillsFatal &c, std::ostream *os) { *os << c.name; }
class StillsRefused : public ::testing::TestWithParam<StillsFatal> {};

TEST_P(StillsRefused, WithItsMessage) {
  const StillsFatal &c = GetParam();
  Inputs in;
  // Every input gets an .mpv name, AC3 included, so the refusal that mentions AC3 has to come from
  // the content.
  for (size_t i = 0; i < c.inputs.size(); ++i)
    in.push_back({c.inputs[i].bytes, "s" + std::to_string(i) + ".mpv"});
  // Set-up and multiplexing both run in the child process, so a refusal at either stage counts,
  // provided it exits with code 1.
  EXPECT_EXIT(
      {
        TestMux tm(c.format, in);
        tm.Run();
      },
      ::testing::ExitedWithCode(1), c.message);
}

// Each row breaks one rule. Code 22 gives 45056 bytes, one step under the normal-resolution 47104,
// and is refused even without a second stream. The 50000-byte stills exceed the 47104-byte buffer,
// while the 9000-byte ones elsewhere fit, so size cannot be what stops those rows.
INSTANTIATE_TEST_SUITE_P(
    StillsStream, StillsRefused,
    ::testing::Values(
        StillsFatal{"vcd_high_res_buffer_below_normal", 6, {Stills(704, 576, 22, 2, 9000, false)},
                    "I Can't multiplex high-res stills smaller than normal res stills"},
        StillsFatal{"vcd_two_normal_streams", 6,
                    {Stills(352, 288, 23, 2, 9000, false), Stills(352, 288, 23, 2, 9000, false)},
                    "cannot contain two streams of the same type"},
        StillsFatal{"vcd_still_larger_than_its_buffer", 6,
                    {Stills(352, 288, 23, 2, 50000, false)},
                    "Illegal VCD still: larger than maximum permitted"},
        StillsFatal{"svcd_two_streams", 7,
                    {Stills(480, 576, 112, 2, 9000, true), Stills(480, 576, 112, 2, 9000, true)},
                    "SVCD stills streams may only contain a single video stream"},
        StillsFatal{"svcd_stills_with_ac3", 7,
                    {Stills(480, 576, 112, 2, 9000, true), SynthStream{Ac3Frames(), {}, {}}},
                    "AC3 audio streams cannot be multiplexed into SVCD stills"}),
    [](const ::testing::TestParamInfo<StillsFatal> &i) { return std::string(i.param.name); });

}  // namespace
