// Sequence, GOP, picture and slice headers, read back field by field with
// a bit reader of the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "coder_test_support.h"
#include "codingtables.h"
#include "mpegconsts.h"
#include "picture.h"
#include "streamstate.h"

using namespace quarnkit;

using coder_test::BitReader;
using coder_test::PictureFixture;

namespace {

// Commits what the coder holds (which must be aligned) and returns it.
std::vector<uint8_t> Take(PictureFixture &f) {
  // The alignment check matters because a partly filled last byte cannot be told apart from
  // padding in the returned bytes.
  EXPECT_TRUE(f.coding().Aligned());
  // Whatever the writer received earlier is dropped first, so the result holds just what this
  // flush delivers. The second clear, after the copy, gives the next call an empty vector again.
  f.writer.bytes.clear();
  f.coding().FlushBuffer();
  std::vector<uint8_t> bytes = f.writer.bytes;
  f.writer.bytes.clear();
  return bytes;
}

// Consumes 32 bits: the 24-bit prefix 0x000001 and the code byte, so code 0xB3 must read as
// 0x000001B3. The reader has to stand on a byte boundary when this is called.
void ExpectStartCode(BitReader &in, unsigned code) {
  EXPECT_EQ(in.Get(32), 0x00000100u | code) << "start code " << std::hex << code;
}

// The matrices keep the order in which they were read, which is zigzag and not raster. An empty
// vector means that the matrix's load flag was 0.
struct SequenceHeader {
  unsigned width, height, aspect, rate_code, bit_rate, marker, vbv, constrained;
  std::vector<unsigned> intra, non_intra;
};

// Reads up to the end of the second matrix or its zero flag and stops on a byte boundary: 32 + 64
// bits without matrices, plus 512 for each matrix present. Extensions are left for the caller to
// read.
SequenceHeader ReadSequenceHeader(BitReader &in) {
  SequenceHeader h;
  ExpectStartCode(in, 0xB3);
  h.width = in.Get(12);
  h.height = in.Get(12);
  h.aspect = in.Get(4);
  h.rate_code = in.Get(4);
  h.bit_rate = in.Get(18);
  h.marker = in.Get(1);
  h.vbv = in.Get(10);
  h.constrained = in.Get(1);
  // The second load flag comes after the 64 bytes of the first matrix, not beside the first flag,
  // so these two blocks cannot be merged or reordered.
  if (in.Get(1))
    for (int k = 0; k < 64; ++k)
      h.intra.push_back(in.Get(8));
  if (in.Get(1))
    for (int k = 0; k < 64; ++k)
      h.non_intra.push_back(in.Get(8));
  return h;
}

TEST(SequenceHeader, Mpeg1ConstantRate) {
  PictureFixture f(true, 352, 288);
  EncoderParams &p = f.setup.params;
  p.load_intra_matrix = true;
  // All 64 values differ (8 to 71), so a matrix written in raster order, or with two entries
  // swapped, cannot pass the zigzag comparison below.
  for (int i = 0; i < 64; ++i)
    p.intra_q_matrix[i] = static_cast<uint16_t>(8 + i);  // raster order
  f.coding().PutSeqHdr();
  const std::vector<uint8_t> bytes = Take(f);
  BitReader in(bytes);
  const SequenceHeader h = ReadSequenceHeader(in);
  EXPECT_EQ(h.width, 352u);
  EXPECT_EQ(h.height, 288u);
  EXPECT_EQ(h.aspect, 1u);
  EXPECT_EQ(h.rate_code, 3u);
  EXPECT_EQ(h.bit_rate, 2875u);  // 1 150 000 / 400
  EXPECT_EQ(h.marker, 1u);
  EXPECT_EQ(h.vbv, 20u);
  EXPECT_EQ(h.constrained, 1u);
  ASSERT_EQ(h.intra.size(), 64u);
  for (int k = 0; k < 64; ++k)
    EXPECT_EQ(h.intra[k], 8u + zig_zag_scan[k]) << "zigzag position " << k;
  EXPECT_TRUE(h.non_intra.empty());
  // No extensions in MPEG-1: the header ends at the next byte boundary.
  in.Align();
  EXPECT_TRUE(in.AtEnd());
}

// Neither variable rate nor stills have a constant rate to announce, so the 18-bit field is filled
// with ones, 0x3FFFF. Each variant gets a new fixture; otherwise the quantiser floor of the first
// would still be set in the second.
TEST(SequenceHeader, Mpeg1VariableRateAndStillsSignalAllOnes) {
  for (int variant = 0; variant < 2; ++variant) {
    PictureFixture f(true);
    if (variant == 0)
      f.setup.params.quant_floor = 4.0;
    else
      f.setup.params.still_size = 40000;
    f.coding().PutSeqHdr();
    const std::vector<uint8_t> bytes = Take(f);
    BitReader in(bytes);
    EXPECT_EQ(ReadSequenceHeader(in).bit_rate, 0x3FFFFu) << variant;
  }
}

// 1 150 001 / 400 is 2875.0025. Truncation or rounding to nearest would both give 2875, so only
// rounding up yields the expected 2876.
TEST(SequenceHeader, BitRateIsRoundedUp) {
  PictureFixture f(true);
  f.setup.params.bit_rate = 1150001.0;
  f.coding().PutSeqHdr();
  const std::vector<uint8_t> bytes = Take(f);
  BitReader in(bytes);
  EXPECT_EQ(ReadSequenceHeader(in).bit_rate, 2876u);
}

// The low fields are what the sequence header can hold, 18 bits of rate and 10 bits of buffer
// size; the ext fields are the remaining high bits. The full value is rate_ext * 262144 +
// rate_low, or vbv_ext * 1024 + vbv_low.
struct Mpeg2RateCase {
  double bit_rate;
  int vbv_buffer_size;
  unsigned rate_low, rate_ext, vbv_low, vbv_ext;
};

TEST(SequenceHeader, Mpeg2ExtensionsCarryTheHighBits) {
  // The second case splits both values: 300 000 = 1 * 262 144 + 37 856 and 1500 = 1 * 1024 + 476.
  // In the first case everything fits in the header, so both extension fields must be 0.
  const Mpeg2RateCase cases[] = {
      {15000000.0, 112, 37500, 0, 112, 0},
      // 120 Mbit/s: 300 000 units, 2^18 = 262 144 of them in the extension.
      {120000000.0, 1500, 300000 - 262144, 1, 1500 - 1024, 1},
  };
  for (const Mpeg2RateCase &c : cases) {
    PictureFixture f(false, 720, 576);
    EncoderParams &p = f.setup.params;
    p.bit_rate = c.bit_rate;
    p.vbv_buffer_size = c.vbv_buffer_size;
    p.progressive_sequence = false;
    p.display_horizontal_size = 704;
    p.display_vertical_size = 576;
    p.constrained_parameters_flag = false;
    f.coding().PutSeqHdr();
    const std::vector<uint8_t> bytes = Take(f);
    BitReader in(bytes);
    const SequenceHeader h = ReadSequenceHeader(in);
    EXPECT_EQ(h.bit_rate, c.rate_low);
    EXPECT_EQ(h.vbv, c.vbv_low);
    EXPECT_EQ(h.constrained, 0u);
    in.Align();

    // The fields after this start code add up to 48 bits, so the sequence extension ends on a byte
    // boundary by itself.
    ExpectStartCode(in, 0xB5);
    EXPECT_EQ(in.Get(4), 1u);     // sequence extension
    EXPECT_EQ(in.Get(8), 0x48u);  // Main profile, Main level
    EXPECT_EQ(in.Get(1), 0u);     // progressive_sequence
    EXPECT_EQ(in.Get(2), 1u);     // 4:2:0
    // 720 and 576 both fit in the header's 12 bits, which leaves the high size bits at 0.
    // SizesBeyond12BitsGoToTheExtension covers the other case.
    EXPECT_EQ(in.Get(2), 0u);     // horizontal_size_extension
    EXPECT_EQ(in.Get(2), 0u);     // vertical_size_extension
    EXPECT_EQ(in.Get(12), c.rate_ext);
    EXPECT_EQ(in.Get(1), 1u);  // marker
    EXPECT_EQ(in.Get(8), c.vbv_ext);
    EXPECT_EQ(in.Get(1), 0u);  // low_delay
    // These are the numerator and denominator of the frame rate extension. Zero in both leaves the
    // rate of the frame rate code unscaled.
    EXPECT_EQ(in.Get(2), 0u);
    EXPECT_EQ(in.Get(5), 0u);
    in.Align();

    ExpectStartCode(in, 0xB5);
    EXPECT_EQ(in.Get(4), 2u);  // sequence display extension
    EXPECT_EQ(in.Get(3), 1u);  // video_format PAL
    EXPECT_EQ(in.Get(1), 1u);  // colour_description
    // Colour primaries, transfer characteristics and matrix coefficients, in that order. They are
    // in the stream only because colour_description is 1.
    EXPECT_EQ(in.Get(8), 5u);
    EXPECT_EQ(in.Get(8), 5u);
    EXPECT_EQ(in.Get(8), 5u);
    EXPECT_EQ(in.Get(14), 704u);
    EXPECT_EQ(in.Get(1), 1u);
    EXPECT_EQ(in.Get(14), 576u);
    // The display extension has 61 bits after its start code, so three padding bits are skipped
    // here before the end is checked.
    in.Align();
    EXPECT_TRUE(in.AtEnd());
    EXPECT_FALSE(in.overrun);
  }
}

TEST(SequenceHeader, SizesBeyond12BitsGoToTheExtension) {
  PictureFixture f(false, 64, 48);
  EncoderParams &p = f.setup.params;
  // The parameters are enlarged after the fixture was built for 64 x 48, so only the header sees
  // the large size. 4112 = 1 * 4096 + 16 and 8224 = 2 * 4096 + 32: the remainders go to the
  // header, the factors 1 and 2 to the extension.
  p.horizontal_size = 4096 + 16;
  p.vertical_size = 2 * 4096 + 32;
  f.coding().PutSeqHdr();
  const std::vector<uint8_t> bytes = Take(f);
  BitReader in(bytes);
  const SequenceHeader h = ReadSequenceHeader(in);
  EXPECT_EQ(h.width, 16u);
  EXPECT_EQ(h.height, 32u);
  in.Align();
  // Skips the start code, extension id, profile and level, progressive flag and chroma format to
  // reach the two size extensions.
  in.Get(32 + 4 + 8 + 1 + 2);
  EXPECT_EQ(in.Get(2), 1u);
  EXPECT_EQ(in.Get(2), 2u);
}

// The bytes follow the start code unchanged, with no length field or terminator. Unlike the
// sequence end code, user data does not align first; the caller must have done so.
TEST(UserData, StartCodeThenTheBytes) {
  PictureFixture f(false);
  const uint8_t data[3] = {0x10, 0x0E, 0xFF};
  f.coding().PutUserData(data, 3);
  EXPECT_EQ(Take(f), (std::vector<uint8_t>{0, 0, 1, 0xB2, 0x10, 0x0E, 0xFF}));
}

// Three one bits are padded with zeros to 0xE0 before the start code is written, so a caller may
// end the sequence at any bit position.
TEST(SequenceEnd, AlignsFirst) {
  PictureFixture f(false);
  f.coding().PutBits(7, 3);
  f.coding().PutSeqEnd();
  EXPECT_EQ(Take(f), (std::vector<uint8_t>{0xE0, 0, 0, 1, 0xB7}));
}

// ---------------------------------------------------------------------------
// GOP headers and time codes

struct TimeCode {
  // Members are in bitstream order, and the expected values in the tables below are initialised by
  // position, so reordering them would silently change the cases.
  unsigned drop, hours, minutes, marker, seconds, pictures;
};

// Expects exactly one GOP header of 8 bytes: a 32-bit start code, 25 bits of time code, two flags
// and five zero bits. Both pointers are written unconditionally and must not be null.
TimeCode ReadGopHeader(const std::vector<uint8_t> &bytes, unsigned *closed, unsigned *broken) {
  BitReader in(bytes);
  ExpectStartCode(in, 0xB8);
  TimeCode tc;
  tc.drop = in.Get(1);
  tc.hours = in.Get(5);
  tc.minutes = in.Get(6);
  tc.marker = in.Get(1);
  tc.seconds = in.Get(6);
  tc.pictures = in.Get(6);
  *closed = in.Get(1);
  *broken = in.Get(1);
  EXPECT_EQ(in.Get(5), 0u);  // alignment
  EXPECT_TRUE(in.AtEnd());
  return tc;
}

// The drop-frame switch lives outside the coder and outlasts a fixture. Saving and restoring it
// around each test keeps one test's setting from changing the time codes of the next.
class TimeCodeTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_drop_frame = dropframetimecode; }
  void TearDown() override { dropframetimecode = saved_drop_frame; }
  int saved_drop_frame = -1;
};

TEST_F(TimeCodeTest, GopHeaderLayout) {
  dropframetimecode = 0;
  PictureFixture f(false);
  f.coding().PutBits(1, 1);  // the GOP header aligns first
  f.coding().PutGopHdr(0, 1);
  std::vector<uint8_t> bytes = Take(f);
  // One byte comes from the single bit written first, padded to 0x80, and eight from the GOP
  // header. The padding byte is removed so that the reader starts at the start code.
  ASSERT_EQ(bytes.size(), 9u);
  EXPECT_EQ(bytes[0], 0x80);
  bytes.erase(bytes.begin());
  // A one-bit field can never yield 9, so a flag the reader failed to fill in would be noticed.
  unsigned closed = 9, broken = 9;
  const TimeCode tc = ReadGopHeader(bytes, &closed, &broken);
  EXPECT_EQ(tc.marker, 1u);
  EXPECT_EQ(tc.hours + tc.minutes + tc.seconds + tc.pictures + tc.drop, 0u);
  EXPECT_EQ(closed, 1u);
  EXPECT_EQ(broken, 0u);
  // Even time zero is not a zero word: 0x1000 is the marker bit, which sits above six bits of
  // seconds and six of pictures.
  EXPECT_EQ(f.coding().FrameToTimeCode(0), 0x1000);
}

// decode_frame_rate is the rate of coded pictures, which under pulldown is 4/5 of the rate named
// by the code. The marker in expected is not compared; the test demands 1 directly.
struct TimeCodeCase {
  int frame_rate_code;
  double decode_frame_rate;
  bool pulldown;
  int drop_frame_switch;
  int frame;
  TimeCode expected;
};

TEST_F(TimeCodeTest, FramesToTimeCodes) {
  // Drop-frame figures: ten minutes hold 10 * 1800 - 9 * 2 = 17982 pictures, so picture 17982 is
  // 0:10:00:00. A day holds 144 * 17982 = 2589408, so 1800 pictures later the clock has wrapped
  // and shows 0:01:00:02. In the 25 Hz case with 200 hours, 201 hours and one second wrap to 9
  // hours and one second.
  const TimeCodeCase cases[] = {
      {3, 25.0, false, 0, 3602 * 25 + 11, {0, 1, 0, 1, 2, 11}},
      {3, 25.0, false, 1, 3602 * 25 + 11, {0, 1, 0, 1, 2, 11}},  // 25 Hz never drops
      {3, 25.0, false, 0, 24 * 3600 * 25 + 5, {0, 0, 0, 1, 0, 5}},  // hours wrap at 24
      {3, 25.0, false, 0, 200 * 3600 * 25 + 3601 * 25, {0, 9, 0, 1, 1, 0}},
      {4, 30000.0 / 1001, false, 1, 2589408 + 1800, {1, 0, 1, 1, 0, 2}},
      {5, 30.0, false, 0, 1800, {0, 0, 1, 1, 0, 0}},
      {4, 30000.0 / 1001, false, 0, 1800, {0, 0, 1, 1, 0, 0}},
      // Drop-frame counting skips pictures 0 and 1 at minutes not divisible by 10.
      {4, 30000.0 / 1001, false, 1, 1800, {1, 0, 1, 1, 0, 2}},
      {4, 30000.0 / 1001, false, 1, 17982, {1, 0, 10, 1, 0, 0}},
      // 3:2 pulldown on 29.97 Hz codes 24 pictures a second, never dropping.
      {4, 30000.0 / 1001 * 4 / 5, true, 1, 24 * 61 + 3, {0, 0, 1, 1, 1, 3}},
      {1, 24000.0 / 1001, false, 1, 24 * 60, {0, 0, 1, 1, 0, 0}},
  };
  for (const TimeCodeCase &c : cases) {
    dropframetimecode = c.drop_frame_switch;
    PictureFixture f(false);
    EncoderParams &p = f.setup.params;
    p.frame_rate_code = c.frame_rate_code;
    p.decode_frame_rate = c.decode_frame_rate;
    p.pulldown_32 = c.pulldown;
    f.coding().PutGopHdr(c.frame, 0);
    unsigned closed = 9, broken = 9;
    const TimeCode tc = ReadGopHeader(Take(f), &closed, &broken);
    const TimeCode &e = c.expected;
    const auto where = ::testing::Message()
                       << "rate code " << c.frame_rate_code << " frame " << c.frame << " drop switch "
                       << c.drop_frame_switch;
    EXPECT_EQ(tc.drop, e.drop) << where;
    EXPECT_EQ(tc.hours, e.hours) << where;
    EXPECT_EQ(tc.minutes, e.minutes) << where;
    EXPECT_EQ(tc.marker, 1u) << where;
    EXPECT_EQ(tc.seconds, e.seconds) << where;
    EXPECT_EQ(tc.pictures, e.pictures) << where;
    EXPECT_EQ(closed, 0u);
  }
}

TEST_F(TimeCodeTest, TwentyFiveHertzExample) {
  dropframetimecode = 0;
  PictureFixture f(false);
  // Hours start at bit 19, the marker is bit 12, seconds start at bit 6 and pictures at bit 0.
  // Picture 90061 is 1 h 0 min 2 s and 11 pictures, giving 0x80000 + 0x1000 + 128 + 11.
  EXPECT_EQ(f.coding().FrameToTimeCode(3602 * 25 + 11), 0x80000 + 0x1000 + 2 * 64 + 11);
}

// ---------------------------------------------------------------------------
// Picture and slice headers

struct PictureHeader {
  // An f_code stays -1 when the picture type has no such field, which tells an absent field from
  // any 3-bit value that was read.
  unsigned temporal_reference, type, vbv_delay;
  int forward_f_code = -1, backward_f_code = -1;
};

PictureHeader ReadPictureHeader(BitReader &in) {
  PictureHeader h;
  ExpectStartCode(in, 0x00);
  h.temporal_reference = in.Get(10);
  h.type = in.Get(3);
  h.vbv_delay = in.Get(16);
  if (h.type == P_TYPE || h.type == B_TYPE) {
    EXPECT_EQ(in.Get(1), 0u);  // full_pel_forward_vector
    h.forward_f_code = in.Get(3);
  }
  if (h.type == B_TYPE) {
    EXPECT_EQ(in.Get(1), 0u);
    h.backward_f_code = in.Get(3);
  }
  EXPECT_EQ(in.Get(1), 0u);  // extra_bit_picture
  in.Align();
  return h;
}

void SetType(Picture &pic, int type) {
  pic.picture_coding_type = type;
  pic.f_code[0][0] = 3;
  pic.f_code[0][1] = 2;
  pic.f_code[1][0] = 4;
  pic.f_code[1][1] = 5;
  if (type != B_TYPE)
    pic.f_code[1][0] = pic.f_code[1][1] = 15;
  if (type == I_TYPE)
    pic.f_code[0][0] = pic.f_code[0][1] = 15;
}

TEST(PictureHeader, Mpeg1CarriesTheFCodes) {
  const int types[] = {I_TYPE, P_TYPE, B_TYPE};
  for (int type : types) {
    PictureFixture f(true);
    Picture &pic = *f.picture;
    SetType(pic, type);
    // 517 needs all ten bits of the field, so a value cut to eight or nine bits would show.
    pic.temporal_reference = 517;
    pic.PutHeader();
    const std::vector<uint8_t> bytes = Take(f);
    BitReader in(bytes);
    const PictureHeader h = ReadPictureHeader(in);
    EXPECT_EQ(h.temporal_reference, 517u);
    EXPECT_EQ(h.type, static_cast<unsigned>(type));
    EXPECT_EQ(h.vbv_delay, 0xFFFFu);
    // MPEG-1 has one f_code per direction and takes the horizontal one, so 3 and 4 are expected
    // while the vertical values 2 and 5 do not appear.
    EXPECT_EQ(h.forward_f_code, type == I_TYPE ? -1 : 3) << type;
    EXPECT_EQ(h.backward_f_code, type == B_TYPE ? 4 : -1) << type;
    EXPECT_TRUE(in.AtEnd()) << "no coding extension in MPEG-1";
  }
}

struct CodingExtension {
  unsigned f[2][2], dc_precision, structure, tff, fpfd, concealment, qscale, intravlc, altscan, rff,
      chroma420, progressive, composite;
};

// Reads 40 bits after the start code, ending on a byte boundary. The last six bits are padding
// only while the composite flag is 0; a set flag would put more fields in front of them.
CodingExtension ReadCodingExtension(BitReader &in) {
  CodingExtension e;
  ExpectStartCode(in, 0xB5);
  EXPECT_EQ(in.Get(4), 8u);
  e.f[0][0] = in.Get(4);
  e.f[0][1] = in.Get(4);
  e.f[1][0] = in.Get(4);
  e.f[1][1] = in.Get(4);
  e.dc_precision = in.Get(2);
  e.structure = in.Get(2);
  e.tff = in.Get(1);
  e.fpfd = in.Get(1);
  e.concealment = in.Get(1);
  e.qscale = in.Get(1);
  e.intravlc = in.Get(1);
  e.altscan = in.Get(1);
  e.rff = in.Get(1);
  e.chroma420 = in.Get(1);
  e.progressive = in.Get(1);
  e.composite = in.Get(1);
  EXPECT_EQ(in.Get(6), 0u);  // alignment
  return e;
}

TEST(PictureHeader, Mpeg2IPictureHasFifteensInItsExtension) {
  PictureFixture f(false);
  Picture &pic = *f.picture;
  SetType(pic, I_TYPE);
  pic.intra_dc_precision = 2;
  pic.top_field_first = 1;
  pic.frame_pred_frame_dct = false;
  pic.q_scale_type = 1;
  pic.intra_vlc_format = 1;
  pic.alternate_scan = true;
  pic.repeat_first_field = true;
  pic.progressive_frame = false;
  pic.PutHeader();
  const std::vector<uint8_t> bytes = Take(f);
  BitReader in(bytes);
  const PictureHeader h = ReadPictureHeader(in);
  EXPECT_EQ(h.forward_f_code, -1);
  const CodingExtension e = ReadCodingExtension(in);
  for (auto &dir : e.f)
    for (unsigned v : dir)
      EXPECT_EQ(v, 15u);
  EXPECT_EQ(e.dc_precision, 2u);
  EXPECT_EQ(e.structure, static_cast<unsigned>(FRAME_PICTURE));
  EXPECT_EQ(e.tff, 1u);
  EXPECT_EQ(e.fpfd, 0u);
  EXPECT_EQ(e.concealment, 0u);
  EXPECT_EQ(e.qscale, 1u);
  EXPECT_EQ(e.intravlc, 1u);
  EXPECT_EQ(e.altscan, 1u);
  EXPECT_EQ(e.rff, 1u);
  // The test never sets this flag itself: it comes out as 0 along with progressive_frame, and as 1
  // in the B picture test, where the frame is progressive.
  EXPECT_EQ(e.chroma420, 0u);
  EXPECT_EQ(e.progressive, 0u);
  EXPECT_EQ(e.composite, 0u);
  EXPECT_TRUE(in.AtEnd());
}

TEST(PictureHeader, Mpeg2BFieldPicture) {
  PictureFixture f(false);
  Picture &pic = *f.picture;
  SetType(pic, B_TYPE);
  pic.picture_structure = BOTTOM_FIELD;
  pic.top_field_first = 1;  // not written for field pictures
  pic.PutHeader();
  const std::vector<uint8_t> bytes = Take(f);
  BitReader in(bytes);
  const PictureHeader h = ReadPictureHeader(in);
  // 7 is a fixed filler in these 3-bit fields, so the real values 3, 2, 4 and 5 must turn up in
  // the extension instead.
  EXPECT_EQ(h.forward_f_code, 7);  // MPEG-2 moves the f_codes to the extension
  EXPECT_EQ(h.backward_f_code, 7);
  const CodingExtension e = ReadCodingExtension(in);
  EXPECT_EQ(e.f[0][0], 3u);
  EXPECT_EQ(e.f[0][1], 2u);
  EXPECT_EQ(e.f[1][0], 4u);
  EXPECT_EQ(e.f[1][1], 5u);
  EXPECT_EQ(e.structure, static_cast<unsigned>(BOTTOM_FIELD));
  EXPECT_EQ(e.tff, 0u);
  EXPECT_EQ(e.progressive, 1u);
  EXPECT_EQ(e.chroma420, 1u);
}

// start_byte is the last byte of the slice start code, extension the 3-bit high part of the row,
// and code the 5-bit quantiser code written for mquant.
struct SliceCase {
  bool mpeg1;
  unsigned vertical_size;
  int q_scale_type;
  int mb_row;
  int mquant;
  unsigned start_byte;
  int extension;  // -1: none
  unsigned code;
};

TEST(SliceHeader, PositionAndQuantiser) {
  // Rows count from 0 and start codes from 1, so row 67 gives 0x44. Above 2800 lines the row is
  // split by 128: row 130 = 1 * 128 + 2 gives extension 1 and byte 0x03. With q_scale_type 0 the
  // code is mquant / 2 (62 gives 31); with 1 it comes from the non-linear scale (24 gives 16, 112
  // gives 31).
  const SliceCase cases[] = {
      {true, 288, 0, 0, 8, 0x01, -1, 4},
      {true, 288, 0, 17, 62, 0x12, -1, 31},
      {false, 1088, 1, 67, 24, 0x44, -1, 16},  // 1088 lines: no extension
      {false, 1088, 1, 3, 112, 0x04, -1, 31},
      {false, 1088, 0, 3, 2, 0x04, -1, 1},
      {false, 2800, 1, 174, 1, 0xAF, -1, 1},
      {false, 2816, 1, 130, 8, 0x03, 1, 8},
      {false, 2816, 1, 5, 8, 0x06, 0, 8},
  };
  for (const SliceCase &c : cases) {
    PictureFixture f(c.mpeg1);
    f.setup.params.vertical_size = c.vertical_size;
    f.picture->q_scale_type = c.q_scale_type;
    f.coding().PutBits(0, 1);  // slice headers align first
    f.picture->PutSliceHdr(c.mb_row, c.mquant);
    // A slice header ends after 6 bits, or 9 with the extension, and Take() insists on alignment.
    f.coding().AlignBits();
    const std::vector<uint8_t> bytes = Take(f);
    BitReader in(bytes);
    // The single zero bit written beforehand, padded to a whole byte.
    EXPECT_EQ(in.Get(8), 0u);
    ExpectStartCode(in, c.start_byte);
    if (c.extension >= 0) {
      EXPECT_EQ(in.Get(3), static_cast<unsigned>(c.extension));
    }
    EXPECT_EQ(in.Get(5), c.code) << "row " << c.mb_row << " mquant " << c.mquant;
    EXPECT_EQ(in.Get(1), 0u);  // extra_bit_slice
    in.Align();
    EXPECT_TRUE(in.AtEnd()) << "row " << c.mb_row;
  }
}

TEST(HeaderDeathTest, Mpeg1SlicesStopAtRow174) {
  PictureFixture f(true);
  // 2816 lines make 176 macroblock rows, so row 175 lies inside the picture and the limit comes
  // from MPEG-1 having no slice extension. Its start byte would be 0xB0, past the slice codes.
  f.setup.params.vertical_size = 2816;
  f.picture->PutSliceHdr(174, 8);  // start code 0x000001AF, the last slice code
  EXPECT_DEATH(f.picture->PutSliceHdr(175, 8), "mb_row >= 0 && mb_row < 175");
}

// A single pending bit is enough to trip each check. Every statement dies in a child process, so
// the coder here keeps that one bit for all four. The parentheses are escaped because the expected
// message is a regular expression.
TEST(HeaderDeathTest, HeadersNeedAnAlignedFragment) {
  PictureFixture f(false);
  f.coding().PutBits(1, 1);
  EXPECT_DEATH(f.coding().PutSeqHdr(), "frag_buf->Aligned\\(\\)");
  EXPECT_DEATH(f.coding().PutUserData(nullptr, 0), "frag_buf->Aligned\\(\\)");
  EXPECT_DEATH(f.picture->PutHeader(), "coding->Aligned\\(\\)");
  EXPECT_DEATH(f.picture->PutCodingExt(), "coding->Aligned\\(\\)");
}

}  // namespace
