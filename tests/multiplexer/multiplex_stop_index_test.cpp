// A multiplex asked to stop ends at the video's next I picture with the end
// code, and the picture index keeps positions past 4 GiB and segment numbers
// past 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "multiplexor.h"
#include "mux_test_support.h"
#include "ps_checker.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

const size_t kSector = 2048;

SynthStream DvdVideo() {
  SynthSequence seq;
  for (int g = 0; g < 4; ++g) seq.gops.push_back(SimpleGop(12, 20000, 9000, 4000));
  return BuildVideo(seq);
}

struct IndexRecord {
  uint64_t pos;
  uint32_t segment;
  uint8_t type;
  uint8_t zeros[3];
};

std::vector<IndexRecord> Records(const std::vector<uint8_t> &index) {
  EXPECT_EQ(index.size() % Multiplexor::kIndexRecordBytes, 0u);
  std::vector<IndexRecord> out;
  const size_t kRec = Multiplexor::kIndexRecordBytes;
  for (size_t i = 0; i + kRec <= index.size(); i += kRec) {
    IndexRecord r{};
    for (int b = 7; b >= 0; --b) r.pos = r.pos << 8 | index[i + b];
    for (int b = 3; b >= 0; --b) r.segment = r.segment << 8 | index[i + 8 + b];
    r.type = index[i + 12];
    for (int b = 0; b < 3; ++b) r.zeros[b] = index[i + 13 + b];
    out.push_back(r);
  }
  return out;
}

// Runs one multiplex of `video` with the given output, index and stop check.
bool RunMux(const std::vector<uint8_t> &video, unsigned format, OutputStream &out,
            OutputStream &index, std::function<bool()> stop_check) {
  quarn_default_handler_verbosity(0);
  MultiplexJob job;
  job.format_code = format;
  std::unique_ptr<MemBitStream> input(new MemBitStream(video, "v.m2v", 5000));
  std::vector<IBitStream *> inputs = {input.get()};
  job.SetupInputStreams(inputs);
  Multiplexor mux(job, out, &index);
  if (stop_check) mux.SetStopCheck(stop_check);
  mux.Multiplex();
  for (VideoParams *p : job.video_param_list) delete p;
  return mux.Stopped();
}

struct StopCase {
  const char *name;
  unsigned format;
  int stop_at_call;  // 0: the check never asks to stop
};

class MultiplexStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(MultiplexStop, EndsBeforeTheNextIPictureWithTheEndCode) {
  const StopCase &c = GetParam();
  const SynthStream synth = DvdVideo();
  const std::vector<uint8_t> &video = synth.bytes;
  MemOutputStream out, index;
  int calls = 0;
  uint64_t bytes_when_stopped = 0;
  bool stopped = RunMux(video, c.format, out, index, [&] {
    ++calls;
    if (calls != c.stop_at_call) return false;
    bytes_when_stopped = out.BytesInSegment();
    return true;
  });
  ASSERT_EQ(out.segments.size(), 1u);
  const std::vector<uint8_t> &seg = out.segments[0];

  if (c.stop_at_call == 0) {
    // Never asked: the same output as a multiplex without a check.
    MemOutputStream plain_out, plain_index;
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(RunMux(video, c.format, plain_out, plain_index, nullptr));
    EXPECT_TRUE(seg == plain_out.segments[0]);
    EXPECT_TRUE(index.segments[0] == plain_index.segments[0]);
    return;
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, c.stop_at_call) << "asked again after it said stop";
  EXPECT_TRUE(out.closed);
  EXPECT_TRUE(index.closed);
  if (c.stop_at_call == 1) {
    // Stopped before the first sector: nothing at all, not a lone end sector.
    EXPECT_TRUE(seg.empty());
    EXPECT_TRUE(index.segments[0].empty());
    return;
  }
  // What was written before the stop, then the run-out to the cut.
  ASSERT_GT(seg.size(), bytes_when_stopped);
  ASSERT_EQ(seg.size() % kSector, 0u);
  CheckedSegment cs = CheckSegment(seg, kSector, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_TRUE(cs.sectors.back().end_code);
  for (size_t i = 0; i + 1 < cs.sectors.size(); ++i)
    EXPECT_FALSE(cs.sectors[i].end_code) << "sector " << i;
  // The video carried is the input up to an I picture after the stop:
  // whole pictures and whole GOPs only.
  const std::vector<uint8_t> carried = StreamPayload(cs, 0xE0);
  ASSERT_LT(carried.size(), video.size());
  size_t cut = 0;
  while (cut < synth.au_start.size() && synth.au_start[cut] < carried.size()) ++cut;
  ASSERT_LT(cut, synth.au_start.size());
  EXPECT_EQ(synth.au_start[cut], carried.size()) << "the cut is inside a picture";
  EXPECT_EQ(synth.types[cut], 1) << "the cut is not before an I picture";
  EXPECT_TRUE(std::equal(carried.begin(), carried.end(), video.begin()));
  // The index names only packets that are in the output.
  std::vector<IndexRecord> recs = Records(index.segments[0]);
  ASSERT_FALSE(recs.empty());
  for (const IndexRecord &r : recs) {
    ASSERT_LT(r.pos + 4, seg.size());
    EXPECT_EQ(seg[r.pos + 3], 0xE0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexor, MultiplexStop,
    ::testing::Values(StopCase{"generic_mpeg2_never", 3, 0},
                      StopCase{"generic_mpeg2_first_sector", 3, 1},
                      StopCase{"generic_mpeg2_midway", 3, 40},
                      StopCase{"dvd_first_sector", 8, 1}, StopCase{"dvd_midway", 8, 40},
                      StopCase{"dvd_later", 8, 150}),
    [](const ::testing::TestParamInfo<StopCase> &i) { return std::string(i.param.name); });

// An output that reports its segment as starting just below 4 GiB and
// numbered 300: the sectors themselves stay in memory.
class FarOutputStream : public MemOutputStream {
public:
  static constexpr uint64_t kBase = (uint64_t{1} << 32) - 3 * kSector;
  int Open() override {
    MemOutputStream::Open();
    segment_index = 299;
    return 0;
  }
  uint64_t BytesInSegment() override { return kBase + segments.back().size(); }
};

TEST(MultiplexIndex, PositionsPast4GiBAndSegmentsPast255DoNotWrap) {
  const std::vector<uint8_t> video = DvdVideo().bytes;
  FarOutputStream out;
  MemOutputStream index;
  RunMux(video, 8, out, index, nullptr);
  const std::vector<uint8_t> &seg = out.segments.back();
  std::vector<IndexRecord> recs = Records(index.segments[0]);
  ASSERT_GT(recs.size(), 10u);
  bool below = false, above = false;
  for (size_t i = 0; i < recs.size(); ++i) {
    const IndexRecord &r = recs[i];
    SCOPED_TRACE("record " + std::to_string(i));
    ASSERT_GE(r.pos, FarOutputStream::kBase);
    below |= r.pos < (uint64_t{1} << 32);
    above |= r.pos > (uint64_t{1} << 32);
    const uint64_t at = r.pos - FarOutputStream::kBase;
    ASSERT_LT(at + 4, seg.size());
    EXPECT_EQ(seg[at + 3], 0xE0);
    EXPECT_EQ(r.segment, 300u);
    EXPECT_TRUE(r.type >= 1 && r.type <= 3);
    EXPECT_EQ(r.zeros[0] | r.zeros[1] | r.zeros[2], 0);
  }
  EXPECT_TRUE(below);
  EXPECT_TRUE(above);
  EXPECT_EQ(recs[0].type, 1);
}

}  // namespace
