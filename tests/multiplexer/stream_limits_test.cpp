// What a multiplex can carry: the stream ids of each kind of input, the
// subpicture ids, and the room a sector size leaves for a packet. Limits
// are refused at set-up, before any output exists.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "audio_test_support.h"
#include "multiplexor.h"
#include "mux_test_support.h"
#include "ps_checker.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

enum Kind { MPA, AC3, DTS, LPCM, VIDEO, SUBTITLE };

// A short input of the kind, and a name its probe recognises.
std::pair<std::vector<uint8_t>, std::string> Input(Kind kind, unsigned subpicture_id = 0x20) {
  std::vector<uint8_t> b;
  switch (kind) {
  case MPA:
    for (int k = 0; k < 10; ++k) AppendMpaFrame(b, 3, 2, 10, 1, 0, 576);
    return {b, "a.mp2"};
  case AC3:
    for (int k = 0; k < 10; ++k) AppendAc3Frame(b, 0, 20, 768);
    return {b, "a.ac3"};
  case DTS:
    for (int k = 0; k < 10; ++k) AppendDtsFrame(b, 15, 1000, 13, 15);
    return {b, "a.dts"};
  case LPCM:
    return {std::vector<uint8_t>(24000, 0), "a.lpcm"};
  case VIDEO: {
    SynthSequence seq;
    seq.gops = {SimpleGop(3, 2000, 800, 400)};
    return {BuildVideo(seq).bytes, "v.m2v"};
  }
  case SUBTITLE:
    AppendSubtitle(b, 0.5, std::vector<uint8_t>(40, static_cast<uint8_t>(subpicture_id)));
    return {b, "s.sub"};
  }
  return {b, ""};
}

struct Job {
  unsigned mpeg = 2;
  unsigned sector = 2048;
  bool sys_header_every_pack = true;  // -H
  unsigned rate = 0;  // bytes/s; 0: from the streams' nominal rates
  std::vector<std::pair<std::vector<uint8_t>, std::string>> inputs;
};

Job Repeated(Kind kind, unsigned n) {
  Job j;
  for (unsigned i = 0; i < n; ++i) j.inputs.push_back(Input(kind, 0x20 + (i & 0x1F)));
  return j;
}

// Sets up the multiplexor and, when `run`, multiplexes; the output.
std::vector<uint8_t> Mux(const Job &j, bool run) {
  quarn_default_handler_verbosity(0);
  MultiplexJob job;
  job.format_code = 0;
  job.mpeg_syntax = j.mpeg;
  job.sector_bytes = j.sector;
  job.sys_header_all_packs = j.sys_header_every_pack;
  job.target_rate = j.rate;
  std::vector<IBitStream *> inputs;
  for (const auto &in : j.inputs) inputs.push_back(new MemBitStream(in.first, in.second, 3000));
  std::vector<IBitStream *> owned = inputs;
  job.SetupInputStreams(inputs);
  MemOutputStream out;
  {
    Multiplexor mux(job, out, nullptr);
    // Set-up writes nothing.
    EXPECT_FALSE(out.opened);
    if (run) mux.Multiplex();
  }
  for (IBitStream *bs : owned) delete bs;
  for (VideoParams *p : job.video_param_list) delete p;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
  return out.segments[0];
}

struct LimitCase {
  const char *name;
  Kind kind;
  unsigned limit;
  uint8_t first_id;     // of the first input's packets
  bool sub_stream;      // carried in private stream 1
  const char *refusal;  // for limit + 1 inputs
  unsigned rate;        // 0 or more than the nominal rates when many start at once
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class StreamIdLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StreamIdLimits, AsManyAsTheIdsTellApart) {
  const LimitCase &c = GetParam();
  Job j = Repeated(c.kind, c.limit);
  j.rate = c.rate;
  std::vector<uint8_t> out = Mux(j, true);
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  ASSERT_EQ(cs.error, "");
  ASSERT_FALSE(cs.sectors.empty());
  // The system header names each stream id once; the sub-streams of
  // private stream 1 share one entry.
  const std::vector<uint8_t> &ids = cs.sectors[0].sys_ids;
  EXPECT_EQ(std::set<uint8_t>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ids.size(), c.sub_stream ? 1u : c.limit);
  if (!c.sub_stream)
    for (unsigned i = 0; i < c.limit; ++i)
      EXPECT_FALSE(StreamPayload(cs, static_cast<uint8_t>(c.first_id + i)).empty()) << i;
}

TEST_P(StreamIdLimits, OneMoreIsRefused) {
  const LimitCase &c = GetParam();
  Job j = Repeated(c.kind, c.limit + 1);
  EXPECT_EXIT(Mux(j, false), ::testing::ExitedWithCode(1), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexor, StreamIdLimits,
    ::testing::Values(
        LimitCase{"mpeg_audio", MPA, 32, 0xC0, false,
                  "Too many MPEG audio inputs: 33 \\(a program stream carries at most 32\\)", 2000000},
        LimitCase{"ac3", AC3, 8, 0xBD, true,
                  "Too many AC3 inputs: 9 \\(a program stream carries at most 8\\)", 0},
        LimitCase{"dts", DTS, 8, 0xBD, true,
                  "Too many DTS inputs: 9 \\(a program stream carries at most 8\\)", 0},
        LimitCase{"lpcm", LPCM, 8, 0xBD, true,
                  "Too many LPCM inputs: 9 \\(a program stream carries at most 8\\)", 0},
        LimitCase{"video", VIDEO, 16, 0xE0, false,
                  "Too many video inputs: 17 \\(a program stream carries at most 16\\)", 0},
        LimitCase{"subtitle", SUBTITLE, 32, 0xBD, true,
                  "Too many subtitle inputs: 33 \\(a program stream carries at most 32\\)", 0}),
    [](const ::testing::TestParamInfo<LimitCase> &i) { return std::string(i.param.name); });

struct RefusedCase {
  const char *name;
  std::vector<std::pair<Kind, unsigned>> inputs;  // kind, subpicture id
  const char *refusal;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class StreamIdsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StreamIdsRefused, AtSetUp) {
  const RefusedCase &c = GetParam();
  Job j;
  for (const auto &in : c.inputs) j.inputs.push_back(Input(in.first, in.second));
  EXPECT_EXIT(Mux(j, false), ::testing::ExitedWithCode(1), c.refusal);
}

std::vector<std::pair<Kind, unsigned>> MpaThen(unsigned mpa, Kind then) {
  std::vector<std::pair<Kind, unsigned>> v(mpa, {MPA, 0});
  for (int i = 0; i < 8; ++i) v.push_back({then, 0});
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexor, StreamIdsRefused,
    ::testing::Values(
        // Audio inputs are numbered together: an AC3 input after an MPEG
        // audio one is track 1, and the ninth audio input would take the
        // first DTS id.
        RefusedCase{"ac3_after_mpeg_audio", MpaThen(1, AC3),
                    "Too many audio inputs: a.ac3 would be audio track 8, but AC3 audio takes "
                    "tracks 0 to 7 only"},
        RefusedCase{"lpcm_after_mpeg_audio", MpaThen(2, LPCM),
                    "a.lpcm would be audio track 8, but LPCM audio takes tracks 0 to 7"},
        RefusedCase{"same_subpicture_id_twice", {{SUBTITLE, 0x21}, {SUBTITLE, 0x21}},
                    "Inputs s.sub and s.sub both use subpicture stream id 0x21"},
        RefusedCase{"subpicture_id_outside_the_range", {{SUBTITLE, 0x40}},
                    "Input s.sub: subpicture stream id 0x40 is not one of 0x20 to 0x3F"}),
    [](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

struct SectorCase {
  const char *name;
  unsigned mpeg, sector;
  bool sys_header_every_pack;
  unsigned videos, audios;
  bool refused;
};

void PrintTo(const SectorCase &c, std::ostream *os) { *os << c.name; }

class SectorRoom : public ::testing::TestWithParam<SectorCase> {};

// The first sector holds a pack header, the system header and a packet
// with buffer fields and both time stamps (MPEG-1: 12 + 12 + 3 per stream +
// 18 bytes, MPEG-2: 14 + 12 + 3 per stream + 22), the last the end code (4);
// a packet needs 64 bytes of payload.
TEST_P(SectorRoom, HeadersLeaveRoomForAPacket) {
  const SectorCase &c = GetParam();
  Job j;
  j.mpeg = c.mpeg;
  j.sector = c.sector;
  j.sys_header_every_pack = c.sys_header_every_pack;
  for (unsigned i = 0; i < c.videos; ++i) j.inputs.push_back(Input(VIDEO));
  for (unsigned i = 0; i < c.audios; ++i) j.inputs.push_back(Input(MPA));
  if (c.refused) {
    EXPECT_EXIT(Mux(j, false), ::testing::ExitedWithCode(1),
                "Sector size of 256 bytes is too small");
  } else {
    std::vector<uint8_t> out = Mux(j, false);
    EXPECT_TRUE(out.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexor, SectorRoom,
    ::testing::Values(SectorCase{"mpeg2_46_streams_fit", 2, 256, true, 16, 30, false},
                      SectorCase{"mpeg2_47_streams_do_not", 2, 256, true, 16, 31, true},
                      SectorCase{"mpeg1_48_streams_fit", 1, 256, true, 16, 32, false},
                      SectorCase{"first_pack_has_the_system_header", 2, 256, false, 16, 31,
                                 true}),
    [](const ::testing::TestParamInfo<SectorCase> &i) { return std::string(i.param.name); });

TEST(Multiplexor, SmallSectorsCarryAWholeMultiplex) {
  Job j;
  j.mpeg = 2;
  j.sector = 256;
  j.inputs = {Input(VIDEO), Input(MPA)};
  std::vector<uint8_t> out = Mux(j, true);
  CheckedSegment cs = CheckSegment(out, 256, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_TRUE(StreamPayload(cs, 0xE0) == Input(VIDEO).first);
  EXPECT_TRUE(StreamPayload(cs, 0xC0) == Input(MPA).first);
}

}  // namespace
