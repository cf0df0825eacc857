// Output split into segments, by a size limit and at sequence ends, read
// back with the independent checker: every segment stays within its limit,
// plays on its own (pack and system header first, video from a sequence
// header, audio from a whole frame with a time stamp, the end code last),
// and the segments together carry the inputs byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "multiplexor.h"
#include "mux_test_support.h"
#include "ps_checker.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

// Disc profiles with the smaller sectors of a CD (VCD 1 and 2, SVCD 4).
size_t SectorOf(unsigned format) { return format == 1 || format == 2 || format == 4 ? 2324 : 2048; }
const uint8_t kVideoId = 0xE0;

// An audio input and what its frames look like in the packets.
struct AudioKind {
  const char *file;
  uint8_t stream_id;
  unsigned sub_header;   // bytes before the frames in each packet
  unsigned frame_bytes;
  unsigned frames_per_second_x10;
  std::vector<uint8_t> sync;  // how each frame begins (empty: raw samples)
};

const AudioKind kMpa = {"a.mp2", 0xC0, 0, 576, 417, {0xFF}};
// 44.1 kHz, as VCD and SVCD want it.
const AudioKind kMpa44k = {"a.mp2", 0xC0, 0, 626, 383, {0xFF}};
const AudioKind kAc3Kind = {"a.ac3", 0xBD, 4, 768, 313, {0x0B, 0x77}};
// 48 kHz, 2 channels, 16 bits: 320 bytes a 1/600 s.
const AudioKind kLpcm = {"a.lpcm", 0xBD, 7, 320, 6000, {}};

std::vector<uint8_t> AudioOf(const AudioKind &kind, double seconds) {
  const unsigned frames = static_cast<unsigned>(seconds * kind.frames_per_second_x10 / 10) + 1;
  std::vector<uint8_t> out;
  for (unsigned i = 0; i < frames; ++i) {
    if (&kind == &kMpa || &kind == &kMpa44k)
      AppendKindFrame(out, kMpaLayer2, i, &kind == &kMpa44k);
    else if (&kind == &kAc3Kind)
      AppendKindFrame(out, kAc3, i);
    else
      for (unsigned b = 0; b < kind.frame_bytes; ++b)
        out.push_back(static_cast<uint8_t>((i * 31 + b) % 251));
  }
  return out;
}

struct SplitCase {
  const char *name;
  const AudioKind *audio;
  unsigned format;
  int gops_per_sequence, sequences;
  int bytes_i, bytes_p, bytes_b;
  uint64_t limit;  // bytes, 0 for none
};

std::ostream &operator<<(std::ostream &os, const SplitCase &c) { return os << c.name; }

struct SplitRun {
  std::vector<std::vector<uint8_t>> segments;
  std::vector<uint8_t> video, audio;
  std::vector<std::string> warnings;
};

std::vector<std::string> *captured = nullptr;
void Capture(int level, const char *message) {
  if (level >= quarn_loglev_t("warn") && captured != nullptr)
    captured->push_back(message);
  // An error ends the process inside the multiplex, before the test can
  // report the captured lines: it goes out at once.
  if (level >= quarn_loglev_t("error"))
    std::fprintf(stderr, "multiplex error: %s\n", message);
}

SplitRun RunSplit(const SplitCase &c) {
  SplitRun run;
  std::vector<SynthStream> sequences;
  for (int s = 0; s < c.sequences; ++s) {
    SynthSequence seq;
    if (c.format == 4) {
      // SVCD: 480x576 at 2.5 Mbit/s, its whole buffer of 224 KiB.
      seq.width = 480;
      seq.bit_rate_400 = 6252;
    }
    for (int g = 0; g < c.gops_per_sequence; ++g)
      seq.gops.push_back(SimpleGop(12, c.bytes_i, c.bytes_p, c.bytes_b));
    sequences.push_back(BuildVideo(seq));
  }
  run.video = Concat(sequences).bytes;
  run.audio = AudioOf(*c.audio, c.gops_per_sequence * c.sequences * 12 / 25.0);

  quarn_default_handler_verbosity(0);
  captured = &run.warnings;
  quarn_log_handler previous = quarn_log_set_handler(Capture);
  {
    MultiplexJob job;
    job.format_code = c.format;
    if (c.audio == &kLpcm)
      job.lpcm_param_list.push_back(new LpcmParams(48000, 2, 16));
    std::vector<std::unique_ptr<MemBitStream>> inputs;
    inputs.emplace_back(new MemBitStream(run.video, "v.m2v", 5000));
    inputs.emplace_back(new MemBitStream(run.audio, c.audio->file, 3000));
    std::vector<IBitStream *> streams = {inputs[0].get(), inputs[1].get()};
    job.SetupInputStreams(streams);
    MemOutputStream out;
    {
      Multiplexor mux(job, out, nullptr);
      mux.segment_limit_bytes = c.limit;
      mux.Multiplex();
    }
    run.segments = out.segments;
    for (VideoParams *p : job.video_param_list) delete p;
    for (LpcmParams *p : job.lpcm_param_list) delete p;
  }
  quarn_log_set_handler(previous);
  captured = nullptr;
  return run;
}

// The frames of the audio stream in one segment, sub-headers removed, and
// whether its first packet carries a time stamp.
std::vector<uint8_t> AudioFrames(const CheckedSegment &seg, const AudioKind &kind,
                                 bool &first_stamped) {
  std::vector<uint8_t> frames;
  bool first = true;
  for (const CheckedSector &sec : seg.sectors)
    for (const CheckedPacket &p : sec.packets) {
      if (p.id != kind.stream_id || p.payload.size() < kind.sub_header)
        continue;
      if (first)
        first_stamped = p.has_pts;
      first = false;
      frames.insert(frames.end(), p.payload.begin() + kind.sub_header, p.payload.end());
    }
  return frames;
}

class MultiplexSplit : public ::testing::TestWithParam<SplitCase> {};
class MultiplexSizeSplit : public MultiplexSplit {};

TEST_P(MultiplexSplit, SegmentsKeepTheLimitAndPlayAlone) {
  const SplitCase &c = GetParam();
  const SplitRun run = RunSplit(c);
  const size_t expected_min =
      c.limit != 0 ? static_cast<size_t>(run.video.size() / c.limit) + 1 : c.sequences;
  ASSERT_GE(run.segments.size(), expected_min);
  for (const std::string &w : run.warnings)
    ADD_FAILURE() << "warning: " << w;

  std::vector<uint8_t> video, audio;
  for (size_t i = 0; i < run.segments.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i + 1));
    const std::vector<uint8_t> &bytes = run.segments[i];
    if (c.limit != 0)
      EXPECT_LE(bytes.size(), c.limit);
    const CheckedSegment seg = CheckSegment(bytes, SectorOf(c.format), 2);
    ASSERT_EQ(seg.error, "");
    ASSERT_FALSE(seg.sectors.empty());
    EXPECT_TRUE(seg.sectors.front().has_pack);
    EXPECT_TRUE(seg.sectors.front().has_sys);
    EXPECT_TRUE(seg.sectors.back().end_code);

    const std::vector<uint8_t> v = StreamPayload(seg, kVideoId);
    ASSERT_GE(v.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + 4),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB3}));
    video.insert(video.end(), v.begin(), v.end());

    bool stamped = false;
    const std::vector<uint8_t> a = AudioFrames(seg, *c.audio, stamped);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(stamped) << "the first audio packet has no time stamp";
    EXPECT_EQ(a.size() % c.audio->frame_bytes, 0u) << "audio ends inside a frame";
    for (size_t k = 0; k < c.audio->sync.size(); ++k)
      EXPECT_EQ(a[k], c.audio->sync[k]) << "audio begins inside a frame";
    audio.insert(audio.end(), a.begin(), a.end());
  }
  EXPECT_TRUE(video == run.video) << "video differs from the input";
  EXPECT_TRUE(audio == run.audio) << "audio differs from the input";
}

// A split ends a segment at the last I picture that keeps it within the
// limit: one more group of pictures would not have fitted.
TEST_P(MultiplexSizeSplit, SegmentsAreNotCutShortOfTheLimit) {
  const SplitCase &c = GetParam();
  const SplitRun run = RunSplit(c);
  const size_t gop_video = run.video.size() / (c.gops_per_sequence * c.sequences);
  for (size_t i = 0; i + 1 < run.segments.size(); ++i)
    EXPECT_GT(run.segments[i].size() + gop_video, c.limit) << "segment " << i + 1;
}

// Groups of about 135 KB, four a second.
const int kI = 40000, kP = 15000, kB = 6000;

const SplitCase kSizeCases[] = {
    {"dvd_mpa_two_groups", &kMpa, 8, 10, 1, kI, kP, kB, 300000},
    {"dvd_ac3_two_groups", &kAc3Kind, 8, 10, 1, kI, kP, kB, 300000},
    {"dvd_lpcm_two_groups", &kLpcm, 8, 10, 1, kI, kP, kB, 300000},
    {"dvd_mpa_one_group", &kMpa, 8, 6, 1, kI, kP, kB, 190000},
    {"dvd_ac3_one_group", &kAc3Kind, 8, 6, 1, kI, kP, kB, 190000},
    {"mpeg2_mpa_two_groups", &kMpa, 3, 10, 1, kI, kP, kB, 300000},
    {"mpeg2_lpcm_one_group", &kLpcm, 3, 6, 1, kI, kP, kB, 270000},
    {"dvd_ac3_sequence_ends_and_size", &kAc3Kind, 8, 4, 2, kI, kP, kB, 300000},
    {"dvd_mpa_one_mebibyte", &kMpa, 8, 5, 1, 60000, 40000, 15000, 1048576},
    // I pictures large against SVCD's rate: the run-out must leave the one
    // after the cut time to arrive.
    {"svcd_mpa_one_mebibyte", &kMpa44k, 4, 10, 1, 40000, 9500, 9500, 1048576},
};
const SplitCase kSequenceCases[] = {
    {"dvd_ac3_sequence_ends", &kAc3Kind, 8, 2, 3, kI, kP, kB, 0},
    {"dvd_mpa_sequence_ends", &kMpa, 8, 2, 3, kI, kP, kB, 0},
    {"dvd_lpcm_sequence_ends", &kLpcm, 8, 2, 3, kI, kP, kB, 0},
};

std::string CaseName(const ::testing::TestParamInfo<SplitCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Size, MultiplexSplit, ::testing::ValuesIn(kSizeCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Sequence, MultiplexSplit, ::testing::ValuesIn(kSequenceCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Size, MultiplexSizeSplit, ::testing::ValuesIn(kSizeCases), CaseName);

// A group of pictures larger than the whole limit cannot be split: it gets
// a segment of its own, over the limit, and a warning says so; the rest
// still plays.
TEST(MultiplexSplitOversize, GroupLargerThanTheLimitIsKeptWholeWithAWarning) {
  const SplitCase c{"oversize", &kMpa, 8, 4, 1, kI, kP, kB, 100000};
  const SplitRun run = RunSplit(c);
  // The audio after the last picture may follow in a segment of its own.
  ASSERT_GE(run.segments.size(), 4u);
  ASSERT_LE(run.segments.size(), 5u);
  bool warned = false;
  for (const std::string &w : run.warnings)
    warned = warned || w.find("File size exceeded before split-point") != std::string::npos;
  EXPECT_TRUE(warned);
  std::vector<uint8_t> video;
  for (const std::vector<uint8_t> &bytes : run.segments) {
    const CheckedSegment seg = CheckSegment(bytes, SectorOf(c.format), 2);
    ASSERT_EQ(seg.error, "");
    EXPECT_TRUE(seg.sectors.back().end_code);
    const std::vector<uint8_t> v = StreamPayload(seg, kVideoId);
    video.insert(video.end(), v.begin(), v.end());
    if (&bytes - &run.segments[0] < 4)
      EXPECT_NEAR(static_cast<double>(v.size()), run.video.size() / 4.0, 4) << "not one group of pictures";
  }
  EXPECT_TRUE(video == run.video);
}

}  // namespace
