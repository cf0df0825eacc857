/*
 * Joins small hand-built MPEG-2 streams and compares the result byte for byte, then checks that
 * segments which cannot follow one another are refused. Segment builds the streams and the fixture
 * writes them to a temporary directory, since the code under test reads its inputs by path.
 * CheckSegments returns an empty string when the segments fit, and the join test requires that
 * before it calls WriteJoined.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stream_join.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that callers can mix literals with variables such as `f`; a braced list of uint8_t
// would reject those as narrowing.
void Append(Bytes &b, std::initializer_list<int> bytes) {
  for (int v : bytes)
    b.push_back(static_cast<uint8_t>(v));
}

// A small MPEG-2 stream of `frames` frame pictures in one GOP: 352x288,
// 25 frames/s, bit rate code `rate_low` in the header's low rate bits.
Bytes Segment(int frames, bool closed, bool end_code = true, int rate_low = 0x20) {
  Bytes b;
  Append(b, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x23, 0x00, rate_low, 0x1B, 0x80});
  Append(b, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
  Append(b, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, closed ? 0x40 : 0x00});  // time code 00:00:00:00
  for (int f = 0; f < frames; ++f) {
    Append(b, {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
    Append(b, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80});  // frame picture, progressive
    Append(b, {0, 0, 1, 0x01, 0x12, 0x34, f, 0x56});
  }
  if (end_code)
    Append(b, {0, 0, 1, 0xB7});
  return b;
}

// The sequence header takes 12 bytes and its extension 10, so what is left starts at the GOP
// header.
Bytes WithoutSequenceHeader(const Bytes &b) { return Bytes(b.begin() + 22, b.end()); }

class StreamJoin : public ::testing::Test {
 protected:
  std::string Write(const std::string &name, const Bytes &bytes) {
    const std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this has to be a writable array.
    char pattern[] = "/tmp/stream-join.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(StreamJoin, OneSequenceWithTimeCodesCountingOn) {
  const Bytes a = Segment(3, true), b = Segment(2, true);
  const std::vector<JoinInput> segments{{Write("a", a), 3}, {Write("b", b), 2}};
  ASSERT_EQ(CheckSegments(segments), "");
  const std::string out_path = dir_ + "/joined";
  FILE *out = fopen(out_path.c_str(), "wb");
  JoinSummary summary;
  ASSERT_EQ(WriteJoined(segments, out, summary), "");
  fclose(out);
  EXPECT_EQ(summary.frames, 5);

  Bytes expected(a.begin(), a.end() - 4);  // a's end code goes
  // Only the time code changes; the second sequence header stays. The picture count 3 is 000011 in
  // six bits: the upper five go at the end of the third byte (0x01), and the last is the top bit
  // of the fourth, 0x80, which with the closed GOP bit 0x40 gives 0xC0.
  Bytes second = b;
  // The second GOP starts at frame 3: 00:00:00:03, marker bit set, closed.
  second[22 + 4] = 0x00, second[22 + 5] = 0x08, second[22 + 6] = 0x01, second[22 + 7] = 0xC0;
  expected.insert(expected.end(), second.begin(), second.end());
  FILE *in = fopen(out_path.c_str(), "rb");
  // The 16 spare bytes let surplus output show up as a mismatch instead of being cut off by the
  // read.
  Bytes joined(expected.size() + 16);
  joined.resize(fread(joined.data(), 1, joined.size(), in));
  fclose(in);
  EXPECT_EQ(joined, expected);
}

TEST_F(StreamJoin, RefusesSegmentsThatDoNotFit) {
  const std::string good = Write("good", Segment(3, true));
  const struct {
    const char *what;
    Bytes second;
    long expected_frames;
    const char *message;
  } cases[] = {
      {"other bit rate", Segment(3, true, true, 0x40), -1, "bit rate"},
      {"open GOP", Segment(3, false), -1, "closed GOP"},
      {"cut short", Segment(3, true, false), -1, "sequence end code"},
      {"frame count", Segment(3, true), 4, "holds 3 frames; the plan gives it 4"},
      {"no sequence header", WithoutSequenceHeader(Segment(3, true)), -1,
       "does not begin with a sequence header"},
  };
  for (const auto &c : cases) {
    const std::vector<JoinInput> segments{{good, 3}, {Write(c.what, c.second), c.expected_frames}};
    // Segments count from 0, so the faulty second input must be reported as segment 1.
    const std::string error = CheckSegments(segments);
    EXPECT_NE(error.find("segment 1"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  const std::string missing = CheckSegments({{good, 3}, {dir_ + "/none", 3}});
  EXPECT_NE(missing.find("segment 1 ('" + dir_ + "/none') cannot be read"), std::string::npos) << missing;
}

}  // namespace
