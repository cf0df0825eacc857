// Video input: access-unit boundaries and sizes, decoding and presentation
// times (frame and field pictures, 3:2 pulldown, open GOPs), header checks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "multiplexor.h"
#include "mux_test_support.h"
#include "quarn_logging.h"
#include "videostrm.h"

using namespace quarnkit;

namespace {

// 27000000 ticks a second divided by 50 fields.
const int64_t kFieldTicks = 540000;  // one field at 25 frames/s

// Holds copies of the access units, so results outlive the stream and multiplexor they came from.
struct Scanned {
  std::vector<AUnit> aus;
  double frame_rate;
};

// Runs a whole elementary stream through VideoStream and collects its access units in decoding
// order. `chunk` limits how much input arrives at a time; the default is large enough to deliver
// these test streams in one go.
Scanned ScanAll(const std::vector<uint8_t> &bytes, unsigned chunk = 1u << 30,
                unsigned format = 8) {
  quarn_default_handler_verbosity(0);
  MultiplexJob job;
  job.format_code = format;
  MemOutputStream out;
  Multiplexor mux(job, out, nullptr);
  MemBitStream in(bytes, "v.m2v", chunk);
  VideoParams vp(232);
  VideoStream vs(in, &vp, mux);
  vs.Init(0);
  Scanned s;
  // The queue is emptied after each fill, including the one that sets eoscan, so units completed
  // at the end of the input are collected too.
  while (!vs.eoscan) {
    vs.FillAUbuffer(6);
    while (AUnit *au = vs.au_queue.Next()) {
      s.aus.push_back(*au);
      // Units taken from the queue belong to the taker, so each is deleted once copied.
      delete au;
    }
  }
  s.frame_rate = vs.FrameRate();
  return s;
}

// Expected times are in fields, one entry per access unit in decoding order. A frame coded as two
// field pictures therefore has one entry, not two.
struct StampCase {
  const char *name;
  std::vector<std::vector<SynthPicture>> gops;
  std::vector<int> dts_fields, pts_fields;
};

void PrintTo(const StampCase &c, std::ostream *os) { *os << c.name; }

class VideoTimeStamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(VideoTimeStamps, FollowDecodeAndDisplayOrder) {
  const StampCase &c = GetParam();
  SynthSequence seq;
  seq.gops = c.gops;
  Scanned s = ScanAll(BuildVideo(seq).bytes);
  // Must stop the test on a mismatch, since the loop indexes the expected lists by the number of
  // units found.
  ASSERT_EQ(s.aus.size(), c.dts_fields.size());
  for (size_t i = 0; i < s.aus.size(); ++i) {
    EXPECT_EQ(s.aus[i].dts, c.dts_fields[i] * kFieldTicks) << "picture " << i;
    EXPECT_EQ(s.aus[i].pts, c.pts_fields[i] * kFieldTicks) << "picture " << i;
    // The index counts on through all groups of pictures and does not restart with each one as the
    // temporal reference does.
    EXPECT_EQ(s.aus[i].decode_index, static_cast<int>(i));
  }
}

const SynthPicture I0{1, 0, 300, 3, false};

INSTANTIATE_TEST_SUITE_P(
    VideoStream, VideoTimeStamps,
    ::testing::Values(
        StampCase{"frames_ipbb", {SimpleGop(7, 300, 200, 100)},
                  {0, 2, 4, 6, 8, 10, 12}, {2, 8, 4, 6, 14, 10, 12}},
        // Frames coded as field pairs are one access unit each, timed as
        // frames: decoded two fields apart and shown one frame after the
        // reference picture before them is decoded.
        StampCase{"fields_no_b", {AsFieldPairs(GopOf(4, 0, false))},
                  {0, 2, 4, 6}, {2, 4, 6, 8}},
        StampCase{"fields_one_b", {AsFieldPairs(GopOf(5, 1, false))},
                  {0, 2, 4, 6, 8}, {2, 6, 4, 10, 8}},
        StampCase{"fields_two_b", {AsFieldPairs(GopOf(4, 2, false))},
                  {0, 2, 4, 6}, {2, 8, 4, 6}},
        StampCase{"fields_three_b", {AsFieldPairs(GopOf(5, 3, false))},
                  {0, 2, 4, 6, 8}, {2, 10, 4, 6, 8}},
        StampCase{"fields_open_gop_two_b",
                  {AsFieldPairs(GopOf(4, 2, false)), AsFieldPairs(GopOf(6, 2, true))},
                  {0, 2, 4, 6, 8, 10, 12, 14, 16, 18},
                  {2, 8, 4, 6, 14, 10, 12, 20, 16, 18}},
        StampCase{"fields_open_gop_three_b",
                  {AsFieldPairs(GopOf(5, 3, false)), AsFieldPairs(GopOf(5, 3, true))},
                  {0, 2, 4, 6, 8, 10, 12, 14, 16, 18},
                  {2, 10, 4, 6, 8, 18, 12, 14, 16, 20}},
        StampCase{"fields_i_frames_of_two_i_fields",
                  {AsFieldPairs(GopOf(4, 2, false), 1), AsFieldPairs(GopOf(4, 2, false), 1)},
                  {0, 2, 4, 6, 8, 10, 12, 14}, {2, 8, 4, 6, 10, 16, 12, 14}},
        StampCase{"frames_and_fields_mixed",
                  {{{1, 0, 200, 1, false}, {2, 0, 200, 2, false}, {2, 3, 200, 3, false},
                    {3, 1, 200, 1, false}, {3, 1, 200, 2, false}, {3, 2, 200, 3, false}}},
                  {0, 2, 4, 6}, {2, 8, 4, 6}},
        StampCase{"pulldown_32",
                  {{{1, 0, 200, 3, true}, {2, 1, 200, 3, false}, {2, 2, 200, 3, true},
                    {2, 3, 200, 3, false}}},
                  {0, 2, 5, 7}, {2, 5, 7, 10}},
        StampCase{"second_gop_b_before_i",
                  {{I0, {2, 1, 200, 3, false}},
                   {{1, 2, 300, 3, false}, {3, 0, 100, 3, false}, {3, 1, 100, 3, false}}},
                  {0, 2, 4, 6, 8}, {2, 4, 10, 6, 8}}),
    [](const ::testing::TestParamInfo<StampCase> &i) { return std::string(i.param.name); });

// The result is the number of fields shown before the picture with the given temporal reference,
// and the flag is that picture's own repeat flag. Repeats alternate backwards from it: before
// picture 3 without a repeat come 3 + 2 + 3 = 8 fields, before picture 4 with one come 3 + 2 + 3 +
// 2 = 10.
TEST(VideoStream, GopFieldsWithPulldown) {
  EXPECT_EQ(gopfields_32pd(4, true), 10);
  EXPECT_EQ(gopfields_32pd(3, false), 8);
  EXPECT_EQ(gopfields_32pd(0, true), 0);
}

TEST(VideoStream, AccessUnitsCoverTheStreamContiguously) {
  SynthSequence seq;
  seq.gops = {SimpleGop(5, 3000, 2000, 1000), SimpleGop(4, 3000, 2000, 1000)};
  SynthStream ss = BuildVideo(seq);
  // Small fetches: boundaries must not depend on how the input arrives.
  Scanned s = ScanAll(ss.bytes, 777);
  ASSERT_EQ(s.aus.size(), ss.au_start.size());
  uint64_t next = 0;
  for (size_t i = 0; i < s.aus.size(); ++i) {
    // begin_bits is a bit position, hence the division by 8. Matching `next` as well shows that
    // the unit starts where the one before it stopped, with no gap or overlap.
    EXPECT_EQ(s.aus[i].begin_bits / 8, ss.au_start[i]);
    EXPECT_EQ(s.aus[i].begin_bits / 8, next);
    EXPECT_EQ(static_cast<int>(s.aus[i].pict_type), ss.types[i]);
    // The first group has five pictures, so unit 5 opens the second group and its sequence header
    // belongs to that unit.
    EXPECT_EQ(s.aus[i].has_seq_header, i == 0 || i == 5);
    next += s.aus[i].au_bytes;
  }
  // Headers before a picture and the end code after the last one are counted in some unit, so the
  // sizes add up to the whole stream.
  EXPECT_EQ(next, ss.bytes.size());
  EXPECT_TRUE(s.aus.back().ends_sequence);
}

TEST(VideoStream, FieldPairIsOneAccessUnit) {
  SynthSequence seq;
  seq.gops = {AsFieldPairs(GopOf(4, 2, false)), AsFieldPairs(GopOf(3, 2, true))};
  SynthStream ss = BuildVideo(seq);
  Scanned s = ScanAll(ss.bytes, 777);
  // 4 + 3 frames make 14 field pictures but 7 units. au_start and types have an entry per field
  // picture, so frame i is found at 2 * i.
  ASSERT_EQ(s.aus.size(), 7u);
  uint64_t next = 0;
  for (size_t i = 0; i < s.aus.size(); ++i) {
    EXPECT_EQ(s.aus[i].begin_bits / 8, ss.au_start[2 * i]) << "frame " << i;
    EXPECT_EQ(s.aus[i].begin_bits / 8, next);
    // The unit takes its type from the first field of the pair.
    EXPECT_EQ(static_cast<int>(s.aus[i].pict_type), ss.types[2 * i]);
    next += s.aus[i].au_bytes;
  }
  EXPECT_EQ(next, ss.bytes.size());
}

// An end code between the two fields of a frame ends the first field's
// unit; the second field after it is still carried, a field later.
TEST(VideoStream, SecondFieldAfterASequenceEndIsCarried) {
  SynthSequence seq;
  seq.gops = {AsFieldPairs(GopOf(4, 2, false))};
  seq.end_code_after = {6};  // the last frame's first field
  SynthStream ss = BuildVideo(seq);
  Scanned s = ScanAll(ss.bytes);
  // Three whole frames, then the two fields of the fourth as separate units.
  ASSERT_EQ(s.aus.size(), 5u);
  EXPECT_TRUE(s.aus[3].ends_sequence);
  // Unit 3 runs up to field picture 7, so it includes the end code that lies between the fields.
  EXPECT_EQ(s.aus[3].begin_bits / 8 + s.aus[3].au_bytes, ss.au_start[7]);
  EXPECT_EQ(s.aus[4].begin_bits / 8, ss.au_start[7]);
  EXPECT_EQ(s.aus[4].begin_bits / 8 + s.aus[4].au_bytes, ss.bytes.size());
  // The split-off second field is timed one field after the first, not a full frame as a new
  // picture would be.
  EXPECT_EQ(s.aus[4].dts, s.aus[3].dts + kFieldTicks);
  EXPECT_EQ(s.aus[4].pts, s.aus[3].pts + kFieldTicks);
}

TEST(VideoStream, PictureAfterASequenceEndWithoutHeaderIsCarried) {
  SynthSequence seq;
  seq.gops = {GopOf(6, 2, false)};
  seq.end_code_after = {3};
  SynthStream ss = BuildVideo(seq);
  Scanned s = ScanAll(ss.bytes);
  // Scanning goes on after the end code even though no sequence header follows it, so the two
  // pictures behind it are not dropped.
  ASSERT_EQ(s.aus.size(), 6u);
  EXPECT_TRUE(s.aus[3].ends_sequence);
  EXPECT_EQ(s.aus[5].begin_bits / 8 + s.aus[5].au_bytes, ss.bytes.size());
  // Four frames of two fields came before; the end code adds no time.
  EXPECT_EQ(s.aus[4].dts, 8 * kFieldTicks);
}

TEST(VideoStream, SequenceEndFollowedBySequenceHeader) {
  SynthSequence a, b;
  a.gops = {SimpleGop(4, 900, 500, 300)};
  b.gops = {SimpleGop(4, 900, 500, 300)};
  SynthStream ss = Concat({BuildVideo(a), BuildVideo(b)});
  Scanned s = ScanAll(ss.bytes);
  ASSERT_EQ(s.aus.size(), 8u);
  EXPECT_TRUE(s.aus[3].ends_sequence);
  // Only the unit that contains the end code is marked, not the ones before it.
  EXPECT_FALSE(s.aus[2].ends_sequence);
  // The first sequence's last picture carries the four end-code bytes.
  EXPECT_EQ(s.aus[3].begin_bits / 8 + s.aus[3].au_bytes, ss.au_start[4]);
  EXPECT_TRUE(s.aus[4].has_seq_header);
  // Time stamps run on across the sequence end.
  EXPECT_EQ(s.aus[4].dts, 8 * kFieldTicks);
}

TEST(VideoStream, StreamWithoutEndCodeKeepsItsLastPicture) {
  SynthSequence seq;
  seq.gops = {SimpleGop(4, 900, 500, 300)};
  seq.end_code = false;
  SynthStream ss = BuildVideo(seq);
  Scanned s = ScanAll(ss.bytes);
  ASSERT_EQ(s.aus.size(), 4u);
  // With no end code to close it, the last unit is closed by the end of the input and reaches its
  // final byte.
  EXPECT_EQ(s.aus[3].begin_bits / 8 + s.aus[3].au_bytes, ss.bytes.size());
  EXPECT_FALSE(s.aus[3].ends_sequence);
}

TEST(VideoStream, FrameRateCodeSetsTheClock) {
  SynthSequence ntsc;
  ntsc.frame_rate_code = 4;
  ntsc.gops = {SimpleGop(2, 300, 200, 100)};
  Scanned s = ScanAll(BuildVideo(ntsc).bytes);
  EXPECT_NEAR(s.frame_rate, 29.97, 0.001);
  // Half of 27 MHz over the frame rate is one field, and the second picture is decoded two fields
  // in: 900900 ticks at 30000/1001 frames/s. The 25 frames/s constant kFieldTicks does not apply
  // here.
  EXPECT_EQ(s.aus[1].dts, static_cast<int64_t>(2 * 13500000.0 / (30000.0 / 1001)));
}

// One set of sequence header values in which a single field is forbidden and the others are valid,
// so the message can only be about that field.
struct ForbiddenCase {
  const char *name;
  int width, height, aspect, frame_rate_code;
  const char *field;  // as named in the messages, with its value
};

void PrintTo(const ForbiddenCase &c, std::ostream *os) { *os << c.name; }

SynthSequence WithFields(const ForbiddenCase &c) {
  SynthSequence seq;
  seq.width = c.width;
  seq.height = c.height;
  seq.aspect = c.aspect;
  seq.frame_rate_code = c.frame_rate_code;
  seq.gops = {SimpleGop(4, 900, 500, 300)};
  return seq;
}

class ForbiddenSequenceHeader : public ::testing::TestWithParam<ForbiddenCase> {};

TEST_P(ForbiddenSequenceHeader, IsFatalInTheFirstHeader) {
  const ForbiddenCase &c = GetParam();
  // The field text becomes part of a regular expression here, so a new case must not contain
  // characters special to one. The test below searches for it as plain text.
  EXPECT_EXIT(ScanAll(BuildVideo(WithFields(c)).bytes), ::testing::ExitedWithCode(1),
              std::string("Input v.m2v: sequence header with forbidden ") + c.field);
}

// A later one ends the stream before it, after the pictures of the
// sequence before (ended by an end code or not).
TEST_P(ForbiddenSequenceHeader, EndsTheStreamInALaterHeader) {
  const ForbiddenCase &c = GetParam();
  for (bool end_code : {true, false}) {
    SynthSequence good;
    good.gops = {SimpleGop(4, 900, 500, 300)};
    good.end_code = end_code;
    SynthStream ss = Concat({BuildVideo(good), BuildVideo(WithFields(c))});
    ::testing::internal::CaptureStderr();
    quarn_default_handler_verbosity(1);
    Scanned s = ScanAll(ss.bytes);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The second sequence also has four pictures; none of them may appear once its header is
    // refused.
    ASSERT_EQ(s.aus.size(), 4u) << end_code;
    // au_start[4] is where the refused header begins, as a unit starts with the headers before its
    // picture. The last good unit must stop there, with its end code included if there is one.
    EXPECT_EQ(s.aus[3].begin_bits / 8 + s.aus[3].au_bytes, ss.au_start[4]) << end_code;
    EXPECT_NE(err.find("Input v.m2v: sequence header at offset " +
                       std::to_string(ss.au_start[4]) + " with forbidden " + c.field +
                       ": video stream e0 ends there"),
              std::string::npos)
        << err;
  }
}

// Frame rate codes 1 to 8 are defined. The cases take 0, the first value past the range, and 15,
// the largest the four-bit field can hold.
INSTANTIATE_TEST_SUITE_P(
    VideoStream, ForbiddenSequenceHeader,
    ::testing::Values(ForbiddenCase{"width_0", 0, 576, 2, 3, "horizontal_size 0"},
                      ForbiddenCase{"height_0", 720, 0, 2, 3, "vertical_size 0"},
                      ForbiddenCase{"aspect_0", 720, 576, 0, 3, "aspect_ratio_information 0"},
                      ForbiddenCase{"frame_rate_code_0", 720, 576, 2, 0, "frame_rate_code 0"},
                      ForbiddenCase{"frame_rate_code_9", 720, 576, 2, 9, "frame_rate_code 9"},
                      ForbiddenCase{"frame_rate_code_15", 720, 576, 2, 15, "frame_rate_code 15"}),
    [](const ::testing::TestParamInfo<ForbiddenCase> &i) { return std::string(i.param.name); });

// picture_coding_type 0 and 5 to 7 are forbidden: such a picture can be
// neither timed nor indexed (5 would pass for "no picture").
class ForbiddenPictureType : public ::testing::TestWithParam<int> {};

TEST_P(ForbiddenPictureType, IsFatalInTheFirstPicture) {
  SynthSequence seq;
  seq.gops = {SimpleGop(4, 900, 500, 300)};
  seq.gops[0][0].type = GetParam();
  // The offset is matched loosely because this test is about the message and the exit; the
  // later-picture test checks the exact value.
  EXPECT_EXIT(ScanAll(BuildVideo(seq).bytes), ::testing::ExitedWithCode(1),
              "Input v.m2v: picture at offset [0-9]+ with forbidden picture_coding_type " +
                  std::to_string(GetParam()));
}

TEST_P(ForbiddenPictureType, EndsTheStreamInALaterPicture) {
  SynthSequence seq;
  seq.gops = {SimpleGop(4, 900, 500, 300), SimpleGop(4, 900, 500, 300)};
  // The third picture is made bad, which leaves two good ones before it and a complete good group
  // after it.
  seq.gops[0][2].type = GetParam();
  SynthStream ss = BuildVideo(seq);
  ::testing::internal::CaptureStderr();
  quarn_default_handler_verbosity(1);
  Scanned s = ScanAll(ss.bytes);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The stream is not picked up again at the good second group: only the pictures before the bad
  // one are kept.
  ASSERT_EQ(s.aus.size(), 2u);
  EXPECT_EQ(s.aus[1].begin_bits / 8 + s.aus[1].au_bytes, ss.au_start[2]);
  EXPECT_NE(err.find("Input v.m2v: picture at offset " + std::to_string(ss.au_start[2]) +
                     " with forbidden picture_coding_type " + std::to_string(GetParam()) +
                     ": video stream e0 ends there"),
            std::string::npos)
      << err;
}

// The type is a three-bit field in which 1 to 4 mean I, P, B and D pictures, so these are all the
// values left over.
INSTANTIATE_TEST_SUITE_P(VideoStream, ForbiddenPictureType, ::testing::Values(0, 5, 6, 7));

TEST(VideoStreamDeathTest, BadHeadersAreFatal) {
  // Starts with a group-of-pictures start code (0xB8) where a sequence header (0xB3) has to come
  // first.
  EXPECT_EXIT(ScanAll({0, 0, 1, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
              ::testing::ExitedWithCode(1), "Invalid MPEG Video stream header.");
  SynthSequence seq;
  seq.gops = {SimpleGop(2, 300, 200, 100)};
  std::vector<uint8_t> bad = BuildVideo(seq).bytes;
  // After the 4-byte start code come 3 bytes of picture size and 1 of aspect ratio and frame rate.
  // The 18-bit bit rate then fills bytes 8 and 9 and the top two bits of byte 10, which makes the
  // next bit, 0x20, the marker.
  bad[10] &= static_cast<uint8_t>(~0x20);  // the marker bit after the bit rate
  EXPECT_EXIT(ScanAll(bad), ::testing::ExitedWithCode(1),
              "supposed marker bit not found");
}

}  // namespace
