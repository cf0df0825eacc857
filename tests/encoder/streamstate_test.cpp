/*
 * Steps a StreamState through short inputs and checks the picture sequence it decides on: coding
 * order, GOP starts, sequence splits and the end of the input. A CountingReader supplies a chosen
 * number of frames. The tests follow one pattern: set params, construct the state, call Init, read
 * the public fields for the current picture, then call Next with the bits produced so far to move
 * on. Because params is read by the state, tests change it before they construct one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder_test_support.h"
#include "quarn_logging.h"
#include "streamstate.h"

using namespace quarnkit;

namespace {

class StreamStateTest : public ::testing::Test {
 protected:
  StreamStateTest() : params(options) {
    // Comes first so that the GOP settings below have the last word. Equal N_min and N_max fix the
    // GOP length at 12, and tests that need a variable one override them.
    set_tiny_geometry(params);
    params.N_min = 12;
    params.N_max = 12;
    params.M = 3;
    params.M_min = 3;
    params.closed_gops = false;
    params.sequence_length_limit = 0;
    params.sequence_end_every_gop = false;
    previous_ = quarn_log_set_handler([](int, const char *) {});
  }
  // Also undoes the handler change made in the death test.
  ~StreamStateTest() override { quarn_log_set_handler(previous_); }

  // The coding order as type letter and temporal reference, e.g. "I2 B0 B1".
  std::string CodingOrder(int frames, int pictures) {
    CountingReader reader(params, frames);
    StreamState ss(params, reader);
    ss.Init();
    std::string order;
    for (int i = 0; i < pictures && !ss.EndOfStream(); ++i) {
      if (i > 0)
        order += ' ';
      // Temporal references count display order within a GOP, so they start again at 0 with the
      // next one.
      order += pict_type_char[ss.frame_type] + std::to_string(ss.TemporalReference());
      ss.Next(0);
    }
    return order;
  }

  // Frame numbers (coding order) at which GOPs start, and whether closed.
  std::vector<std::pair<int, bool>> GopStarts(int frames) {
    CountingReader reader(params, frames);
    StreamState ss(params, reader);
    ss.Init();
    std::vector<std::pair<int, bool>> starts;
    while (!ss.EndOfStream()) {
      // g_idx is 0 on the first picture of a GOP only, so each GOP is recorded once.
      if (ss.g_idx == 0)
        starts.emplace_back(ss.DecodeNum(), ss.closed_gop);
      ss.Next(0);
    }
    return starts;
  }

  MPEG2EncOptions options;
  EncoderParams params;
  quarn_log_handler previous_;
};

TEST_F(StreamStateTest, CodingOrderOfClosedThenOpenGops) {
  EXPECT_EQ(CodingOrder(100, 24),
            "I0 P3 B1 B2 P6 B4 B5 P8 B7 P11 B9 B10 "
            "I2 B0 B1 P5 B3 B4 P8 B6 B7 P11 B9 B10");
}

TEST_F(StreamStateTest, NoBFramesGivesOnlyPPictures) {
  params.M = params.M_min = 1;
  EXPECT_EQ(CodingOrder(100, 14), "I0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 I0 P1");
}

TEST_F(StreamStateTest, ChapterPointsStartClosedGops) {
  params.N_min = 7;
  params.N_max = 15;
  params.chapter_points.push_back(30);
  // Frame 30 is reached with two GOPs of the maximum length 15.
  EXPECT_EQ(GopStarts(45), (std::vector<std::pair<int, bool>>{{0, true}, {15, false}, {30, true}}));
  params.chapter_points.clear();
  params.chapter_points.push_back(18);
  // Frame 18 is too far for one GOP of at most 15. The distance is split into 11 and 7, as 15
  // would leave 3, below N_min.
  EXPECT_EQ(GopStarts(33), (std::vector<std::pair<int, bool>>{{0, true}, {11, false}, {18, true}}));
}

TEST_F(StreamStateTest, FixedGopLengthIgnoresChapters) {
  params.N_min = params.N_max = 9;
  params.chapter_points.push_back(13);
  const auto starts = GopStarts(40);
  // Without this an empty list would pass the loop below.
  ASSERT_GE(starts.size(), 4u);
  for (size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(starts[i].first, static_cast<int>(9 * i));
}

TEST_F(StreamStateTest, InputEndCutsTheLastReferenceBack) {
  // Ten frames: the P picture that would show frame 11 shows frame 9.
  CountingReader reader(params, 10);
  StreamState ss(params, reader);
  ss.Init();
  int last_present = -1;
  bool last_ended_sequence = false;
  std::vector<int> shown;
  while (!ss.EndOfStream()) {
    shown.push_back(ss.PresentationNum());
    last_present = ss.PresentationNum();
    // Read before Next, which moves the state to the following picture; after the loop it tells
    // about the last one.
    last_ended_sequence = ss.end_sequence;
    ss.Next(0);
  }
  std::vector<int> sorted = shown;
  std::sort(sorted.begin(), sorted.end());
  // Sorting turns coding order into display order, so equality proves that each of the ten frames
  // is shown exactly once.
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(last_ended_sequence);
  EXPECT_LE(last_present, 9);
}

TEST_F(StreamStateTest, SequenceSplitBySizeAndByGop) {
  {
    CountingReader reader(params, 100);
    StreamState ss(params, reader);
    ss.Init();
    EXPECT_EQ(ss.next_split, 0u);  // no size limit
  }
  params.sequence_length_limit = 1;  // 1 MB = 2^23 bits
  CountingReader reader(params, 100);
  StreamState ss(params, reader);
  ss.Init();
  EXPECT_EQ(ss.next_split, 1u << 23);
  EXPECT_TRUE(ss.new_sequence);
  int new_sequences = 0, ended_before = 0;
  for (int i = 0; i < 40; ++i) {
    // Must be sampled before Next: it belongs to the picture that precedes a possible new
    // sequence.
    const bool ending = ss.end_sequence;
    // From the sixth call on, the size lies one bit past the split point. The split waits for the
    // next GOP start, and the later GOP starts within the 40 steps must not split again.
    ss.Next(i >= 5 ? (1u << 23) + 1 : 0);
    if (ss.new_sequence) {
      ++new_sequences;
      ended_before += ending;
      EXPECT_TRUE(ss.closed_gop);
      EXPECT_EQ(ss.g_idx, 0);
    }
  }
  EXPECT_EQ(new_sequences, 1);  // the next split falls due only at 2^24 bits
  EXPECT_EQ(ended_before, 1);
}

TEST_F(StreamStateTest, ForcedIFrameAndSuppressedBFrames) {
  // SuppressBFrames asserts M_min == 1, while the fixture sets 3.
  params.M_min = 1;
  CountingReader reader(params, 100);
  StreamState ss(params, reader);
  ss.Init();
  for (int i = 0; i < 4; ++i)
    ss.Next(0);  // I0 P3 B1 B2, then P6 opens a B-group
  ASSERT_EQ(ss.frame_type, P_TYPE);
  ss.SuppressBFrames();
  // The group that P6 opened shrinks to the P picture alone, so the next picture is a P as well.
  EXPECT_EQ(ss.BGroupLength(), 1);
  ss.Next(0);
  EXPECT_EQ(ss.frame_type, P_TYPE);  // no B pictures for the rest of the GOP
  // Turns the current picture into the start of a new GOP without advancing, hence the comparison
  // with the present DecodeNum.
  ss.ForceIFrame();
  EXPECT_EQ(ss.frame_type, I_TYPE);
  EXPECT_EQ(ss.g_idx, 0);
  EXPECT_EQ(ss.gop_start_frame, ss.DecodeNum());
}

using StreamStateDeathTest = StreamStateTest;

TEST_F(StreamStateDeathTest, ContractViolationsAreNamed) {
  quarn_log_set_handler(default_quarn_log_handler);  // the failure line must show
  // The block runs in a child process, so it builds its own reader and state and leaves the parent
  // untouched. The message carries the text of the asserted expression and changes with it.
  EXPECT_DEATH(
      {
        CountingReader reader(params, 100);
        StreamState ss(params, reader);
        ss.Init();
        ss.Next(0);
        ss.Next(0);  // I0 P3, then B1
        ss.ForceIFrame();
      },
      "Assertion failed: frame_type != B_TYPE");
  EXPECT_DEATH(
      {
        CountingReader reader(params, 100);
        StreamState ss(params, reader);
        ss.Init();
        ss.SuppressBFrames();  // M_min is 3
      },
      "Assertion failed: b_idx == 0 && encparams.M_min == 1");
}

}  // namespace
