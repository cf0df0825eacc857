/*
 * Exercises reading and writing of YUV4MPEG2 streams: stream headers, frame headers, frame and
 * field data, descriptor I/O and the log summary. Many tests feed text from a MemorySource or
 * collect it in a MemorySink through the library's callback forms, while the descriptor tests use
 * real pipes. A stream header has to be read, or a StreamInfo filled in, before frames can be
 * handled, because its size, chroma and interlacing decide how frame bytes are interpreted. The
 * feature level is global to the library, so tests that change it open with a SwitchGuard.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "quarn_logging.h"
#include "y4m_test_support.h"
#include "yuv4mpeg.h"

namespace {

int ReadHeader(const std::string &bytes, StreamInfo &s) {
  MemorySource source(bytes);
  return y4m_read_stream_header_cb(&source.reader, &s);
}

// The returned text is whatever reached the sink, so a refused header can be checked for having
// written nothing. The code is passed on only if the caller supplies a place for it.
std::string WriteHeader(StreamInfo &s, int *result = nullptr) {
  MemorySink sink;
  const int err = y4m_write_stream_header_cb(&sink.writer, &s);
  if (result != nullptr)
    *result = err;
  return sink.bytes;
}

struct HeaderCase {
  const char *name;
  std::string line;
  int level;  // feature level while reading
  int result;
  const char *refused = nullptr;  // what y4m_refused_tag() names, if checked
};

class StreamHeaderResult : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StreamHeaderResult, ReadGivesItsCode) {
  SwitchGuard guard;
  quarn_log_handler previous = quarn_log_set_handler([](int, const char *) {});
  y4m_accept_extensions(GetParam().level);
  StreamInfo s;
  EXPECT_EQ(ReadHeader(GetParam().line, s), GetParam().result);
  if (GetParam().refused != nullptr) {
    EXPECT_STREQ(y4m_refused_tag(), GetParam().refused);
  }
  quarn_log_set_handler(previous);
}

// ManyXtags(2) gives a header with X0 and X1. Even 33 tags take only 138 bytes with the newline,
// well inside the line limit, so the failing row can only be caused by the number of tags.
std::string ManyXtags(int n) {
  std::string line = "YUV4MPEG2 W8 H8";
  for (int i = 0; i < n; ++i)
    line += " X" + std::to_string(i);
  return line + "\n";
}

// Numbers that would wrap in 32 bits must fail and not pass as small ones: 4294967304 is 2^32 + 8,
// and 65536 * 65536 is 2^32. Sides stop at 16384; four full planes of that size take 1073741824
// bytes, which still fits an int. 0:0 means unknown and is accepted for rate and aspect, whereas
// 0:1 is not. A line without a newline counts as a read failure. An overlong line is still judged
// by its magic, so garbage gives MAGIC and a real header gives HEADER.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamHeaderResult,
    ::testing::Values(
        HeaderCase{"Complete", "YUV4MPEG2 W720 H576 F25:1 Ip A128:117 C420mpeg2\n", 0, 0},
        HeaderCase{"FfmpegStyle", "YUV4MPEG2 W352 H288 F25:1 Ip A0:0 C420jpeg XYSCSS=420JPEG\n", 0,
                   0},
        HeaderCase{"ExtraSpaces", "YUV4MPEG2  W8   H8 \n", 0, 0},
        HeaderCase{"Chroma422AtLevel0", "YUV4MPEG2 W8 H8 C422\n", 0, Y4M_RESULT_UNSUPPORTED},
        HeaderCase{"Chroma422AtLevel1", "YUV4MPEG2 W8 H8 C422\n", 1, 0},
        HeaderCase{"MixedAtLevel0", "YUV4MPEG2 W8 H8 Im\n", 0, Y4M_RESULT_UNSUPPORTED},
        HeaderCase{"MixedAtLevel1", "YUV4MPEG2 W8 H8 Im\n", 1, 0},
        HeaderCase{"ZeroWidth", "YUV4MPEG2 W0 H8\n", 0, Y4M_RESULT_RANGE, "W0"},
        HeaderCase{"NegativeWidth", "YUV4MPEG2 W-5 H8\n", 0, Y4M_RESULT_RANGE, "W-5"},
        HeaderCase{"NegativeHeight", "YUV4MPEG2 W8 H-8\n", 0, Y4M_RESULT_RANGE, "H-8"},
        HeaderCase{"HugeWidth", "YUV4MPEG2 W99999999999 H8\n", 0, Y4M_RESULT_RANGE,
                   "W99999999999"},
        HeaderCase{"WidthWrappingTo8", "YUV4MPEG2 W4294967304 H8\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"HeightWithJunk", "YUV4MPEG2 W8 H8x\n", 0, Y4M_RESULT_RANGE, "H8x"},
        HeaderCase{"HeightWithPlus", "YUV4MPEG2 W8 H+8\n", 0, Y4M_RESULT_RANGE, "H+8"},
        HeaderCase{"WidthWithoutDigits", "YUV4MPEG2 W H8\n", 0, Y4M_RESULT_RANGE, "W"},
        HeaderCase{"LeadingZeros", "YUV4MPEG2 W008 H08\n", 0, 0, ""},
        HeaderCase{"LargestFrame", "YUV4MPEG2 W16384 H16384 C444alpha\n", 1, 0},
        HeaderCase{"WidthBeyondLimit", "YUV4MPEG2 W16385 H16\n", 0, Y4M_RESULT_RANGE, "W16385"},
        HeaderCase{"HeightBeyondLimit", "YUV4MPEG2 W16 H16385\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"HostileSquare", "YUV4MPEG2 W37837 H37837\n", 0, Y4M_RESULT_RANGE, "W37837"},
        HeaderCase{"FrameLengthOverflowsInt", "YUV4MPEG2 W65536 H65536\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"NoHeight", "YUV4MPEG2 W8\n", 0, Y4M_RESULT_HEADER},
        HeaderCase{"BadMagic", "YUV4MPEG1 W8 H8\n", 0, Y4M_RESULT_MAGIC},
        HeaderCase{"ShortMagic", "YUV\n", 0, Y4M_RESULT_MAGIC},
        HeaderCase{"OverlongLine", "YUV4MPEG2 W8 H8 X" + std::string(300, 'a') + "\n", 0,
                   Y4M_RESULT_HEADER},
        HeaderCase{"OverlongGarbage", std::string(300, 'g'), 0, Y4M_RESULT_MAGIC},
        HeaderCase{"NoNewline", "YUV4MPEG2 W8 H8", 0, Y4M_RESULT_SYSTEM},
        HeaderCase{"Empty", "", 0, Y4M_RESULT_SYSTEM},
        HeaderCase{"BadRate", "YUV4MPEG2 W8 H8 F5:0\n", 0, Y4M_RESULT_RANGE, "F5:0"},
        HeaderCase{"RateWithoutColon", "YUV4MPEG2 W8 H8 F25\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"RateWrappingTo25", "YUV4MPEG2 W8 H8 F4294967321:1\n", 0, Y4M_RESULT_RANGE,
                   "F4294967321:1"},
        HeaderCase{"RateWithJunk", "YUV4MPEG2 W8 H8 F25:1fps\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"ZeroRate", "YUV4MPEG2 W8 H8 F0:1\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"UnknownRate", "YUV4MPEG2 W8 H8 F0:0\n", 0, 0},
        HeaderCase{"LargestRate", "YUV4MPEG2 W8 H8 F2147483647:2147483646\n", 0, 0},
        HeaderCase{"NegativeAspect", "YUV4MPEG2 W8 H8 A-1:1\n", 0, Y4M_RESULT_RANGE, "A-1:1"},
        HeaderCase{"AspectWithNegativeDenominator", "YUV4MPEG2 W8 H8 A1:-1\n", 0,
                   Y4M_RESULT_RANGE},
        HeaderCase{"ZeroAspect", "YUV4MPEG2 W8 H8 A0:1\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"AspectWrapping", "YUV4MPEG2 W8 H8 A1:4294967297\n", 0, Y4M_RESULT_RANGE},
        HeaderCase{"UnknownAspect", "YUV4MPEG2 W8 H8 A0:0\n", 0, 0, ""},
        HeaderCase{"UnknownChroma", "YUV4MPEG2 W8 H8 Cfoo\n", 0, Y4M_RESULT_HEADER},
        HeaderCase{"UnknownTagAllowed", "YUV4MPEG2 W8 H8 Zzz\n", 0, 0},
        HeaderCase{"ThirtyTwoXtags", ManyXtags(32), 0, 0},
        HeaderCase{"ThirtyThreeXtags", ManyXtags(33), 0, Y4M_RESULT_TOO_MANY_XTAGS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StreamHeaderTest, ReadsFieldsAndWritesTheSameLine) {
  StreamInfo s;
  const std::string line = "YUV4MPEG2 W720 H576 F25:1 Ip A128:117 C420mpeg2\n";
  ASSERT_EQ(ReadHeader(line, s), Y4M_RESULT_OK);
  EXPECT_EQ(s.si.width, 720);
  EXPECT_EQ(s.si.height, 576);
  EXPECT_TRUE(y4m_ratio_eql(s.si.framerate, y4m_fps_PAL));
  EXPECT_TRUE(y4m_ratio_eql(s.si.sampleaspect, {128, 117}));
  EXPECT_EQ(s.si.interlace, Y4M_ILACE_NONE);
  EXPECT_EQ(s.si.chroma, Y4M_CHROMA_420MPEG2);
  EXPECT_EQ(y4m_xtag_count(&s.si.x_tags), 0);
  EXPECT_EQ(WriteHeader(s), line);
}

// Writing normalises the line: absent tags appear as F0:0, I?, A0:0 and C420jpeg, 50:2 becomes
// 25:1, 420PALDV turns into lower case, the unknown interlace letter x ends up as I?, and X tags
// go last in the order they came.
TEST(StreamHeaderTest, RoundTrips) {
  struct {
    const char *in, *out;
  } const cases[] = {
      {"YUV4MPEG2 W8 H8\n", "YUV4MPEG2 W8 H8 F0:0 I? A0:0 C420jpeg\n"},
      {"YUV4MPEG2 W8 H8 F50:2 A2:2 It\n", "YUV4MPEG2 W8 H8 F25:1 It A1:1 C420jpeg\n"},
      {"YUV4MPEG2 C420PALDV Ib W16 H6 F30000:1001\n",
       "YUV4MPEG2 W16 H6 F30000:1001 Ib A0:0 C420paldv\n"},
      {"YUV4MPEG2 W8 H8 Ix XA=1 XB\n", "YUV4MPEG2 W8 H8 F0:0 I? A0:0 C420jpeg XA=1 XB\n"},
  };
  for (const auto &c : cases) {
    StreamInfo s;
    ASSERT_EQ(ReadHeader(c.in, s), Y4M_RESULT_OK) << c.in;
    EXPECT_EQ(WriteHeader(s), c.out);
  }
}

TEST(StreamHeaderTest, UnknownTagsAreStoredWithWarningOrRefused) {
  SwitchGuard guard;
  StreamInfo s;
  // No silent handler is installed here, since the warning has to reach stderr for the capture to
  // find it.
  testing::internal::CaptureStderr();
  ASSERT_EQ(ReadHeader("YUV4MPEG2 W8 H8 Zebra\n", s), Y4M_RESULT_OK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "WARN: [???] Unknown stream tag encountered:  'Zebra'"),
            std::string::npos);
  ASSERT_EQ(y4m_xtag_count(&s.si.x_tags), 1);
  EXPECT_STREQ(y4m_xtag_get(&s.si.x_tags, 0), "Zebra");
  y4m_allow_unknown_tags(0);
  EXPECT_EQ(ReadHeader("YUV4MPEG2 W8 H8 Zebra\n", s), Y4M_RESULT_BADTAG);
}

TEST(StreamHeaderTest, WriterRefusesWhatCannotBeWritten) {
  SwitchGuard guard;
  StreamInfo s;
  y4m_si_set_width(&s, 8);
  y4m_si_set_height(&s, 8);
  int result = 0;
  // -1 names no chroma mode and gives HEADER, while 4:4:4 is a known mode that merely needs level
  // 1 and gives UNSUPPORTED.
  y4m_si_set_chroma(&s, -1);
  WriteHeader(s, &result);
  EXPECT_EQ(result, Y4M_RESULT_HEADER);
  y4m_si_set_chroma(&s, Y4M_CHROMA_444);
  WriteHeader(s, &result);
  EXPECT_EQ(result, Y4M_RESULT_UNSUPPORTED);
  y4m_accept_extensions(1);
  EXPECT_EQ(WriteHeader(s, &result), "YUV4MPEG2 W8 H8 F0:0 I? A0:0 C444\n");
  // Ten tags of 31 characters plus a space each add 320 characters, more than a header line can
  // hold. Ten are few enough for the tag list, so the length alone makes the writer refuse, and it
  // must do so before any byte goes out.
  for (int i = 0; i < 10; ++i)
    y4m_xtag_add(&s.si.x_tags, ("X" + std::string(30, 'a' + i)).c_str());
  EXPECT_EQ(WriteHeader(s, &result), "");
  EXPECT_EQ(result, Y4M_RESULT_HEADER);
  // Without clearing the tags the next write would be refused for its length and never reach the
  // failing sink.
  y4m_xtag_clearlist(&s.si.x_tags);
  MemorySink failing;
  failing.fail_after = 0;
  EXPECT_EQ(y4m_write_stream_header_cb(&failing.writer, &s), Y4M_RESULT_SYSTEM);
}

TEST(StreamHeaderTest, LongestLineThatFitsRoundTrips) {
  StreamInfo s;
  const std::string base = "YUV4MPEG2 W8 H8 F0:0 I? A0:0 C420jpeg";
  // 255 characters before the newline is the most a reader accepts.
  const std::string line = base + " X" + std::string(255 - base.size() - 2, 'q') + "\n";
  // The base has 37 characters; a space, the X and 216 letters bring it to 255, and the newline
  // makes 256.
  ASSERT_EQ(line.size(), 256u);
  // The tag itself is stored cut to 31 characters; the longest tag that
  // round-trips whole fills a slot.
  ASSERT_EQ(ReadHeader(line, s), Y4M_RESULT_OK);
  EXPECT_EQ(strlen(y4m_xtag_get(&s.si.x_tags, 0)), 31u);
}

// ---- frame headers ----

const std::string kProgressive = "YUV4MPEG2 W4 H2 F25:1 Ip C420jpeg\n";
// Im cannot be read at level 0, so the rows built on this header set level 1.
const std::string kMixed = "YUV4MPEG2 W4 H2 F25:1 Im C420jpeg\n";
const std::string kFourByTwoData(12, 'd');  // 8 luma + 2 + 2 chroma

struct FrameHeaderCase {
  const char *name;
  std::string stream_header;
  std::string after_header;
  int level;
  int result;
  // Compared only when the expected result is OK; refused rows carry -1 as filler.
  int presentation, temporal, spatial;
};

class FrameHeaderResult : public ::testing::TestWithParam<FrameHeaderCase> {};

TEST_P(FrameHeaderResult, ReadGivesItsCodeAndFields) {
  SwitchGuard guard;
  quarn_log_handler previous = quarn_log_set_handler([](int, const char *) {});
  const FrameHeaderCase &c = GetParam();
  y4m_accept_extensions(c.level);
  MemorySource source(c.stream_header + c.after_header);
  StreamInfo s;
  FrameInfo f;
  // The stream header has to be consumed first: that moves the source on to after_header, and its
  // interlacing decides how frame tags are read.
  ASSERT_EQ(y4m_read_stream_header_cb(&source.reader, &s), Y4M_RESULT_OK);
  EXPECT_EQ(y4m_read_frame_header_cb(&source.reader, &s, &f), c.result);
  if (c.result == Y4M_RESULT_OK) {
    EXPECT_EQ(f.fi.presentation, c.presentation);
    EXPECT_EQ(f.fi.temporal, c.temporal);
    EXPECT_EQ(f.fi.spatial, c.spatial);
  }
  quarn_log_set_handler(previous);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameHeaderResult,
    ::testing::Values(
        FrameHeaderCase{"Plain", kProgressive, "FRAME\n", 0, 0, -1, -1, -1},
        FrameHeaderCase{"ProgressiveWithTag", kProgressive, "FRAME Xa\n", 0, 0, 4, 0, 0},
        FrameHeaderCase{"TopFirst", "YUV4MPEG2 W4 H2 It\n", "FRAME Xa\n", 0, 0, 0, 1, 1},
        FrameHeaderCase{"BottomFirst", "YUV4MPEG2 W4 H2 Ib\n", "FRAME Xa\n", 0, 0, 2, 1, 1},
        FrameHeaderCase{"UnknownInterlace", "YUV4MPEG2 W4 H2\n", "FRAME Xa\n", 0, 0, -1, -1, -1},
        FrameHeaderCase{"EndOfStream", kProgressive, "", 0, Y4M_RESULT_EOF, -1, -1, -1},
        FrameHeaderCase{"CutAfterThreeBytes", kProgressive, "FRA", 0,
                        Y4M_RESULT_UNEXPECTED_EOF, -1, -1, -1},
        FrameHeaderCase{"BadSeparator", kProgressive, "FRAMEX\n", 0, Y4M_RESULT_MAGIC, -1, -1, -1},
        FrameHeaderCase{"TagLineWithoutNewline", kProgressive, "FRAME Xa", 0,
                        Y4M_RESULT_SYSTEM, -1, -1, -1},
        FrameHeaderCase{"OverlongTags", kProgressive, "FRAME X" + std::string(300, 'z') + "\n",
                        0, Y4M_RESULT_HEADER, -1, -1, -1},
        FrameHeaderCase{"MixedTag", kMixed, "FRAME Itip\n", 1, 0, 0, 1, 0},
        FrameHeaderCase{"MixedTagRepeatedField", kMixed, "FRAME IBp?\n", 1, Y4M_RESULT_HEADER, -1, -1, -1},
        FrameHeaderCase{"MixedTripleProgressive", "YUV4MPEG2 W4 H2 Im C444\n", "FRAME I3p?\n", 1,
                        0, 6, 0, -1},
        FrameHeaderCase{"MixedTagTooShort", kMixed, "FRAME Iti\n", 1, Y4M_RESULT_BADTAG, -1, -1, -1},
        FrameHeaderCase{"MixedTagTooLong", kMixed, "FRAME Itipp\n", 1, Y4M_RESULT_BADTAG, -1, -1, -1},
        FrameHeaderCase{"MixedTagBadPresentation", kMixed, "FRAME Ixip\n", 1,
                        Y4M_RESULT_BADTAG, -1, -1, -1},
        FrameHeaderCase{"MixedTagBadTemporal", kMixed, "FRAME Itxp\n", 1, Y4M_RESULT_BADTAG, -1, -1, -1},
        FrameHeaderCase{"MixedWithoutTag", kMixed, "FRAME Xa\n", 1, Y4M_RESULT_NO_INTERLACE_TAG,
                        -1, -1, -1},
        FrameHeaderCase{"MixedBareFrame", kMixed, "FRAME\n", 1, Y4M_RESULT_NO_INTERLACE_TAG,
                        -1, -1, -1},
        FrameHeaderCase{"MixedBareFrameAfterRepeatedHeader", kMixed, kMixed + "FRAME\n", 1,
                        Y4M_RESULT_NO_INTERLACE_TAG, -1, -1, -1},
        FrameHeaderCase{"InterlaceTagInProgressive", kProgressive, "FRAME Itpp\n", 1,
                        Y4M_RESULT_BADTAG, -1, -1, -1},
        FrameHeaderCase{"InterlaceTagAtLevel0", kProgressive, "FRAME Itpp\n", 0,
                        Y4M_RESULT_UNSUPPORTED, -1, -1, -1},
        FrameHeaderCase{"UnknownTag", kProgressive, "FRAME Q1\n", 0, 0, 4, 0, 0},
        FrameHeaderCase{"RepeatedHeaderThenFrame", kProgressive, kProgressive + "FRAME\n", 0, 0,
                        -1, -1, -1},
        FrameHeaderCase{"DifferentHeaderAtSeam", kProgressive, "YUV4MPEG2 W4 H2 F30:1 Ip\n", 0,
                        Y4M_RESULT_HEADER, -1, -1, -1},
        FrameHeaderCase{"GarbageAtSeam", kProgressive, "garbage\n", 0, Y4M_RESULT_MAGIC, -1, -1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameHeaderTest, XtagsAreCollectedAndUnknownTagsCanBeRefused) {
  SwitchGuard guard;
  MemorySource source(kProgressive + "FRAME XA XB\nFRAME Q1\n");
  StreamInfo s;
  FrameInfo f;
  ASSERT_EQ(y4m_read_stream_header_cb(&source.reader, &s), Y4M_RESULT_OK);
  ASSERT_EQ(y4m_read_frame_header_cb(&source.reader, &s, &f), Y4M_RESULT_OK);
  ASSERT_EQ(y4m_xtag_count(&f.fi.x_tags), 2);
  EXPECT_STREQ(y4m_xtag_get(&f.fi.x_tags, 1), "XB");
  y4m_allow_unknown_tags(0);
  EXPECT_EQ(y4m_read_frame_header_cb(&source.reader, &s, &f), Y4M_RESULT_BADTAG);
}

// The three fields reach the line only for a mixed stream; the progressive and top-first rows get
// a bare FRAME. Values without a letter, such as the 9 and 5 of the last row, are written as
// question marks.
TEST(FrameHeaderTest, WritesPerInterlacing) {
  SwitchGuard guard;
  struct {
    const char *stream;
    int presentation, temporal, spatial, level;
    int result;
    const char *line;
  } const cases[] = {
      {"YUV4MPEG2 W4 H2 Ip\n", 4, 0, 0, 0, 0, "FRAME\n"},
      {"YUV4MPEG2 W4 H2 It\n", 0, 1, 1, 0, 0, "FRAME\n"},
      {"YUV4MPEG2 W4 H2 Im\n", 0, 1, 0, 1, 0, "FRAME Itip\n"},
      {"YUV4MPEG2 W4 H2 Im\n", 6, 0, -1, 1, 0, "FRAME I3p?\n"},
      {"YUV4MPEG2 W4 H2 Im\n", 9, 5, 1, 1, 0, "FRAME I??i\n"},
  };
  for (const auto &c : cases) {
    // Needed in each pass: Im cannot be read below level 1, and the level set further down for the
    // previous row would otherwise carry over.
    y4m_accept_extensions(1);
    StreamInfo s;
    ASSERT_EQ(ReadHeader(c.stream, s), Y4M_RESULT_OK);
    y4m_accept_extensions(c.level);
    FrameInfo f;
    f.fi.presentation = c.presentation;
    f.fi.temporal = c.temporal;
    f.fi.spatial = c.spatial;
    MemorySink sink;
    EXPECT_EQ(y4m_write_frame_header_cb(&sink.writer, &s, &f), c.result);
    EXPECT_EQ(sink.bytes, c.line);
  }
  StreamInfo mixed;
  y4m_accept_extensions(1);
  ASSERT_EQ(ReadHeader("YUV4MPEG2 W4 H2 Im\n", mixed), Y4M_RESULT_OK);
  // A mixed StreamInfo obtained at level 1 is refused once the level drops, so the frame writer
  // checks the level itself and does not rely on the header having been accepted.
  y4m_accept_extensions(0);
  FrameInfo f;
  MemorySink sink;
  EXPECT_EQ(y4m_write_frame_header_cb(&sink.writer, &mixed, &f), Y4M_RESULT_UNSUPPORTED);
}

// ---- frames and fields ----

struct Clip {
  StreamInfo s;
  std::vector<std::vector<uint8_t>> planes;
  // Raw addresses into planes, in the form the library takes. They stay valid only while the plane
  // buffers are not resized.
  std::vector<uint8_t *> ptrs;

  // Size and chroma must be set before the plane count and lengths are asked for, since those are
  // computed from them. The interlacing does not influence the sample values.
  Clip(int width, int height, int chroma = Y4M_CHROMA_420JPEG, int interlace = Y4M_ILACE_NONE) {
    y4m_si_set_width(&s, width);
    y4m_si_set_height(&s, height);
    y4m_si_set_chroma(&s, chroma);
    y4m_si_set_interlace(&s, interlace);
    y4m_si_set_framerate(&s, y4m_fps_PAL);
    planes.resize(y4m_si_get_plane_count(&s));
    uint32_t state = static_cast<uint32_t>(width * 31 + height);
    for (size_t p = 0; p < planes.size(); ++p) {
      planes[p].resize(y4m_si_get_plane_length(&s, static_cast<int>(p)));
      for (uint8_t &v : planes[p]) {
        // Unsigned arithmetic wraps at 2^32, as this generator requires. The state runs on from
        // plane to plane, so the planes do not start alike, and the sample comes from bits 16 to
        // 23 because the low bits of such a generator have short cycles.
        state = state * 1103515245u + 12345u;
        v = static_cast<uint8_t>(state >> 16);
      }
      ptrs.push_back(planes[p].data());
    }
  }

  // The planes split into fields: even lines upper, odd lines lower.
  void Split(std::vector<std::vector<uint8_t>> &upper, std::vector<std::vector<uint8_t>> &lower) {
    // Using assign also drops what an earlier call left in the vectors. Five lines give three
    // upper and two lower ones; a plane of one line leaves its lower field empty.
    upper.assign(planes.size(), {});
    lower.assign(planes.size(), {});
    for (size_t p = 0; p < planes.size(); ++p) {
      const int w = y4m_si_get_plane_width(&s, static_cast<int>(p));
      const int h = y4m_si_get_plane_height(&s, static_cast<int>(p));
      for (int y = 0; y < h; ++y) {
        auto &field = y % 2 == 0 ? upper[p] : lower[p];
        field.insert(field.end(), planes[p].begin() + static_cast<size_t>(y) * w,
                     planes[p].begin() + static_cast<size_t>(y + 1) * w);
      }
    }
  }
};

// The pointers borrow from buffers, which must outlive them and keep their sizes. A buffer without
// bytes may yield null, as can happen for the lower field of a one-line plane.
std::vector<uint8_t *> Pointers(std::vector<std::vector<uint8_t>> &buffers) {
  std::vector<uint8_t *> ptrs;
  for (auto &b : buffers)
    ptrs.push_back(b.data());
  return ptrs;
}

// Filling with 0xEE makes bytes that a read failed to write stand out when compared with the
// expected planes.
std::vector<std::vector<uint8_t>> SameShape(const std::vector<std::vector<uint8_t>> &like) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto &b : like)
    out.emplace_back(b.size(), 0xEE);
  return out;
}

TEST(FrameDataTest, FrameRoundTripAndCleanEnd) {
  SwitchGuard guard;
  y4m_accept_extensions(1);
  // Mono has one plane and 444alpha four, so the number of planes varies along with their sizes.
  // With halved chroma, 18x10 gives 9x5 planes, which covers odd dimensions as well.
  for (int chroma : {Y4M_CHROMA_420MPEG2, Y4M_CHROMA_422, Y4M_CHROMA_MONO, Y4M_CHROMA_444ALPHA}) {
    Clip clip(18, 10, chroma);
    MemorySink sink;
    ASSERT_EQ(y4m_write_stream_header_cb(&sink.writer, &clip.s), Y4M_RESULT_OK);
    FrameInfo f;
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(y4m_write_frame_cb(&sink.writer, &clip.s, &f, clip.ptrs.data()), Y4M_RESULT_OK);
    MemorySource source(sink.bytes);
    StreamInfo s;
    ASSERT_EQ(y4m_read_stream_header_cb(&source.reader, &s), Y4M_RESULT_OK);
    auto read = SameShape(clip.planes);
    auto ptrs = Pointers(read);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(y4m_read_frame_cb(&source.reader, &s, &f, ptrs.data()), Y4M_RESULT_OK);
      EXPECT_EQ(read, clip.planes) << chroma;
    }
    // The stream ends exactly between two frames, so the answer is EOF and not an error about
    // missing data.
    EXPECT_EQ(y4m_read_frame_cb(&source.reader, &s, &f, ptrs.data()), Y4M_RESULT_EOF);
  }
}

TEST(FrameDataTest, TruncatedOrFailingIoIsASystemError) {
  Clip clip(16, 16);
  MemorySink sink;
  FrameInfo f;
  ASSERT_EQ(y4m_write_stream_header_cb(&sink.writer, &clip.s), Y4M_RESULT_OK);
  ASSERT_EQ(y4m_write_frame_cb(&sink.writer, &clip.s, &f, clip.ptrs.data()), Y4M_RESULT_OK);
  const std::string whole = sink.bytes;
  auto read = SameShape(clip.planes);
  auto ptrs = Pointers(read);
  auto upper = SameShape(clip.planes), lower = SameShape(clip.planes);
  auto uptrs = Pointers(upper), lptrs = Pointers(lower);
  // A 16x16 4:2:0 frame holds 256 + 64 + 64 = 384 bytes, so the cuts fall in the last chroma
  // plane, in the first one (284 bytes left) and in the luma (84 bytes left). All three lie beyond
  // the frame header, which makes them read failures and not ends of stream.
  for (size_t cut : {whole.size() - 1, whole.size() - 100, whole.size() - 300}) {
    MemorySource source(whole.substr(0, cut));
    StreamInfo s;
    ASSERT_EQ(y4m_read_stream_header_cb(&source.reader, &s), Y4M_RESULT_OK);
    EXPECT_EQ(y4m_read_frame_cb(&source.reader, &s, &f, ptrs.data()), Y4M_RESULT_SYSTEM) << cut;
    MemorySource again(whole.substr(0, cut));
    ASSERT_EQ(y4m_read_stream_header_cb(&again.reader, &s), Y4M_RESULT_OK);
    EXPECT_EQ(y4m_read_fields_cb(&again.reader, &s, &f, uptrs.data(), lptrs.data()),
              Y4M_RESULT_SYSTEM)
        << cut;
  }
  MemorySource failing(whole);
  failing.fail_after = whole.size() - 50;
  StreamInfo s;
  ASSERT_EQ(y4m_read_stream_header_cb(&failing.reader, &s), Y4M_RESULT_OK);
  EXPECT_EQ(y4m_read_frame_cb(&failing.reader, &s, &f, ptrs.data()), Y4M_RESULT_SYSTEM);
  MemorySink full;
  full.fail_after = 100;
  EXPECT_EQ(y4m_write_frame_cb(&full.writer, &clip.s, &f, clip.ptrs.data()), Y4M_RESULT_SYSTEM);
  EXPECT_EQ(y4m_write_fields_cb(&full.writer, &clip.s, &f, clip.ptrs.data(), clip.ptrs.data()),
            Y4M_RESULT_SYSTEM);
}

TEST(FrameDataTest, UnknownGeometryIsOutOfRange) {
  SwitchGuard guard;
  y4m_accept_extensions(1);
  StreamInfo s;  // chroma unknown at level 1
  y4m_si_set_width(&s, 16);
  y4m_si_set_height(&s, 16);
  FrameInfo f;
  // The null plane pointers are deliberate: the geometry check has to come before any plane is
  // touched.
  uint8_t *none[4] = {};
  MemorySource source("whatever");
  EXPECT_EQ(y4m_read_frame_data_cb(&source.reader, &s, &f, none), Y4M_RESULT_RANGE);
  EXPECT_EQ(y4m_read_fields_data_cb(&source.reader, &s, &f, none, none), Y4M_RESULT_RANGE);
  MemorySink sink;
  EXPECT_EQ(y4m_write_frame_cb(&sink.writer, &s, &f, none), Y4M_RESULT_RANGE);
  // Not even the FRAME line may go out, or a refused write would leave a header without its data.
  EXPECT_EQ(sink.bytes, "");
}

// A stream info set by a client, not read from a header, is held to the
// same limit: nothing computes plane sizes or moves bytes for such a frame.
TEST(FrameDataTest, GeometryBeyondTheHeaderLimitIsOutOfRange) {
  SwitchGuard guard;
  y4m_accept_extensions(1);
  // 16385 is one past the largest side. 40000 * 40000 still fits an int, but three such planes
  // (4800000000 bytes) do not, and INT32_MAX * 2 overflows within a single plane. The zero and
  // negative sides cover the lower end.
  const struct {
    int width, height;
  } cases[] = {{16385, 16}, {16, 16385}, {40000, 40000}, {INT32_MAX, 2}, {0, 16}, {16, -1}};
  for (const auto &c : cases) {
    StreamInfo s;
    y4m_si_set_chroma(&s, Y4M_CHROMA_444);
    y4m_si_set_width(&s, c.width);
    y4m_si_set_height(&s, c.height);
    FrameInfo f;
    uint8_t *none[4] = {};
    MemorySource source(std::string(64, 'd'));
    EXPECT_EQ(y4m_read_frame_data_cb(&source.reader, &s, &f, none), Y4M_RESULT_RANGE)
        << c.width << "x" << c.height;
    EXPECT_EQ(y4m_read_fields_data_cb(&source.reader, &s, &f, none, none), Y4M_RESULT_RANGE)
        << c.width << "x" << c.height;
    // The refusal must come before the first read, leaving the caller's stream where it was.
    EXPECT_EQ(source.position, 0u);
    MemorySink sink;
    EXPECT_EQ(y4m_write_frame_cb(&sink.writer, &s, &f, none), Y4M_RESULT_RANGE);
    EXPECT_EQ(y4m_write_fields_cb(&sink.writer, &s, &f, none, none), Y4M_RESULT_RANGE);
    EXPECT_EQ(sink.bytes, "");
  }
}

struct FieldCase {
  int width, height, chroma;
};

class FieldIo : public ::testing::TestWithParam<FieldCase> {};

// Reading fields of what was written as a frame splits the lines, and
// writing fields then reading a frame interleaves them again; reads never
// reach past the frame, whatever the plane widths.
TEST_P(FieldIo, FieldsAreTheEvenAndOddLines) {
  SwitchGuard guard;
  y4m_accept_extensions(1);
  const FieldCase &c = GetParam();
  Clip clip(c.width, c.height, c.chroma, Y4M_ILACE_TOP_FIRST);
  std::vector<std::vector<uint8_t>> upper, lower;
  clip.Split(upper, lower);

  MemorySink sink;
  FrameInfo f;
  ASSERT_EQ(y4m_write_frame_cb(&sink.writer, &clip.s, &f, clip.ptrs.data()), Y4M_RESULT_OK);
  // The extra frame line gives a read that goes too far something to take, so the position check
  // below can notice it; without it the source would simply end.
  const std::string trailer = "FRAME\n";
  MemorySource source(sink.bytes + trailer);
  auto read_upper = SameShape(upper), read_lower = SameShape(lower);
  auto uptrs = Pointers(read_upper), lptrs = Pointers(read_lower);
  ASSERT_EQ(y4m_read_fields_cb(&source.reader, &clip.s, &f, uptrs.data(), lptrs.data()),
            Y4M_RESULT_OK);
  EXPECT_EQ(read_upper, upper);
  EXPECT_EQ(read_lower, lower);
  EXPECT_EQ(source.position, sink.bytes.size());
  // 32768 is two lines of the largest width, 2 * 16384, and no single read may ask for more,
  // however large the plane is.
  for (size_t request : source.requests)
    EXPECT_LE(request, 32768u);

  MemorySink field_sink;
  auto wu = Pointers(upper), wl = Pointers(lower);
  ASSERT_EQ(y4m_write_fields_cb(&field_sink.writer, &clip.s, &f, wu.data(), wl.data()),
            Y4M_RESULT_OK);
  EXPECT_EQ(field_sink.bytes, sink.bytes);
}

// Two lines of width 16384 make exactly 32768 bytes, and 16383 sits just below that. Heights 3, 5
// and 9 leave the upper field one line longer, and 5x1 has no lower lines at all. Widths such as
// 1, 5 and 30 do not divide evenly by the chroma subsampling.
INSTANTIATE_TEST_SUITE_P(Sizes, FieldIo,
                         ::testing::Values(FieldCase{720, 576, Y4M_CHROMA_420MPEG2},
                                           FieldCase{1920, 1088, Y4M_CHROMA_420JPEG},
                                           FieldCase{16383, 4, Y4M_CHROMA_MONO},
                                           FieldCase{16384, 4, Y4M_CHROMA_444},
                                           FieldCase{16384, 3, Y4M_CHROMA_MONO},
                                           FieldCase{6, 5, Y4M_CHROMA_444},
                                           FieldCase{64, 9, Y4M_CHROMA_422},
                                           FieldCase{30, 2, Y4M_CHROMA_411},
                                           FieldCase{1, 2, Y4M_CHROMA_420JPEG},
                                           FieldCase{5, 1, Y4M_CHROMA_420MPEG2}),
                         [](const auto &info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_" +
                                  y4m_chroma_keyword(info.param.chroma);
                         });

TEST(FieldIoTest, ScratchAllocationFailureIsASystemError) {
  SwitchGuard guard;
  Clip clip(16, 16);
  MemorySink sink;
  FrameInfo f;
  // Allocations made through the library's hooks now fail, and the field functions need scratch
  // memory to gather lines. The empty sink shows that the memory is obtained before the FRAME line
  // is written.
  y4m_set_allocators([](size_t) -> void * { return nullptr; }, free);
  EXPECT_EQ(y4m_write_fields_cb(&sink.writer, &clip.s, &f, clip.ptrs.data(), clip.ptrs.data()),
            Y4M_RESULT_SYSTEM);
  EXPECT_EQ(sink.bytes, "");
  MemorySource source(std::string(1000, 'x'));
  EXPECT_EQ(y4m_read_fields_data_cb(&source.reader, &clip.s, &f, clip.ptrs.data(),
                                    clip.ptrs.data()),
            Y4M_RESULT_SYSTEM);
}

// Over a pipe the data arrives in pieces of any size; the descriptor forms
// must gather them whole.
TEST(DescriptorIoTest, PipeDeliveringOddPiecesReadsTheSameFields) {
  Clip clip(720, 576, Y4M_CHROMA_420JPEG, Y4M_ILACE_BOTTOM_FIRST);
  MemorySink sink;
  FrameInfo f;
  ASSERT_EQ(y4m_write_stream_header_cb(&sink.writer, &clip.s), Y4M_RESULT_OK);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(y4m_write_frame_cb(&sink.writer, &clip.s, &f, clip.ptrs.data()), Y4M_RESULT_OK);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Three frames of 622080 bytes are far more than a pipe usually buffers, so writing them from
  // the reading thread would block before the first read.
  std::thread writer([&] {
    const std::string &bytes = sink.bytes;
    // Piece sizes run 1, 8, 57, 400, 2801, 4599 and so on, never above 5003, so reads meet short
    // deliveries at changing offsets; std::min trims the last one.
    for (size_t pos = 0, piece = 1; pos < bytes.size(); pos += piece, piece = piece * 7 % 5003 + 1)
      ASSERT_EQ(write(fds[1], bytes.data() + pos, std::min(piece, bytes.size() - pos)),
                static_cast<ssize_t>(std::min(piece, bytes.size() - pos)));
    // Closing the write end is what lets the reader see the end of the stream; otherwise its
    // fourth read would wait for more.
    close(fds[1]);
  });
  std::vector<std::vector<uint8_t>> upper, lower;
  clip.Split(upper, lower);
  StreamInfo s;
  ASSERT_EQ(y4m_read_stream_header(fds[0], &s), Y4M_RESULT_OK);
  EXPECT_EQ(s.si.interlace, Y4M_ILACE_BOTTOM_FIRST);
  auto ru = SameShape(upper), rl = SameShape(lower);
  auto up = Pointers(ru), lp = Pointers(rl);
  int frames = 0, err;
  while ((err = y4m_read_fields(fds[0], &s, &f, up.data(), lp.data())) == Y4M_RESULT_OK) {
    EXPECT_EQ(ru, upper);
    EXPECT_EQ(rl, lower);
    ++frames;
  }
  // Joining comes before closing the read end, because a write to a pipe without a reader raises
  // SIGPIPE. The thread also uses sink and fds by reference, so it must finish before they go
  // away.
  writer.join();
  close(fds[0]);
  EXPECT_EQ(err, Y4M_RESULT_EOF);
  EXPECT_EQ(frames, 3);
}

// Both calls return 0 when the whole request was met. Otherwise the size of the result is the
// count of bytes not transferred: positive at end of file, negative on an error, as in the 8 and
// -3 here.
TEST(DescriptorIoTest, ReadWriteContract) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(y4m_write(fds[1], "abcdef", 6), 0);
  close(fds[1]);
  char buf[10];
  EXPECT_EQ(y4m_read(fds[0], buf, 4), 0);
  EXPECT_EQ(y4m_read(fds[0], buf, 10), 8);  // two came, eight missing
  close(fds[0]);
  EXPECT_EQ(y4m_read(fds[0], buf, 3), -3);
  EXPECT_EQ(y4m_write(fds[1], buf, 3), -3);
}

// 622080 is 720 * 576 luma bytes plus two chroma planes of 360 * 288: 414720 + 2 * 103680. The
// caller's prefix goes in front of each of the five lines, after the identifier.
TEST(StreamLogTest, FiveLinesAtTheGivenLevel) {
  StreamInfo s;
  ASSERT_EQ(ReadHeader("YUV4MPEG2 W720 H576 F25:1 It A59:54 C420mpeg2\n", s), Y4M_RESULT_OK);
  quarn_default_handler_identifier("t");
  testing::internal::CaptureStderr();
  y4m_log_stream_info(QUARN_LOG_WARN, "in: ", &s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "++ WARN: [t] in:   frame size:  720x576 pixels (622080 bytes)\n"
            "++ WARN: [t] in:       chroma:  4:2:0 MPEG-2 (horiz. cositing)\n"
            "++ WARN: [t] in:   frame rate:  25/1 fps (~25.000000)\n"
            "++ WARN: [t] in:    interlace:  top-field-first\n"
            "++ WARN: [t] in: sample aspect ratio:  59:54\n");
  StreamInfo unknown;
  y4m_si_set_chroma(&unknown, -1);
  testing::internal::CaptureStderr();
  y4m_log_stream_info(QUARN_LOG_ERROR, "", &unknown);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "**ERROR: [t]   frame size:  (?)x(?) pixels (? bytes)\n"
            "**ERROR: [t]       chroma:  unknown!\n"
            "**ERROR: [t]   frame rate:  ??? fps\n"
            "**ERROR: [t]    interlace:  anyone's guess\n"
            "**ERROR: [t] sample aspect ratio:  ?:?\n");
  quarn_default_handler_identifier(nullptr);
}

}  // namespace
