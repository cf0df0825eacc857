// The test-side buffer model on streams made by hand, whose delays and
// fullness are worked out here: it must pass a sound stream and name each
// kind of fault in a broken one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vbv_model.h"

namespace {

using vbv_model::kDelayUnspecified;

constexpr int kRate = 400000;        // bit/s: 16000 bits per picture at 25 fps
constexpr int kBufferUnits = 10;     // 163840 bits, 0.41 s at the rate
constexpr int kPictureBits = 16000;  // every picture of the streams below

struct PictureSpec {
  int type;
  int vbv_delay;
  bool rff = false;
  int bits = kPictureBits;  // the whole picture: its headers and slices
};

class StreamBuilder {
 public:
  explicit StreamBuilder(bool mpeg2) : mpeg2_(mpeg2) {}

  void Picture(const PictureSpec &p) {
    const size_t begin = bytes_.size();
    if (begin == 0)
      SequenceHeader();
    StartCode(0x00);
    Put(0, 10);            // temporal_reference
    Put(p.type, 3);
    Put(p.vbv_delay, 16);
    Put(0, 3);             // extra_bit_picture and alignment
    if (mpeg2_) {
      StartCode(0xB5);
      Put(8, 4);
      Put(0xFFFF, 16);  // f_codes
      Put(0, 2);        // intra_dc_precision
      Put(3, 2);        // frame picture
      Put(1, 1);        // top_field_first
      Put(0, 5);
      Put(p.rff ? 1 : 0, 1);
      Put(0, 3);
      Put(0, 6);  // to the byte
    }
    StartCode(0x01);
    while (8 * (bytes_.size() - begin) < static_cast<size_t>(p.bits))
      bytes_.push_back(0xFF);
  }

  vbv_model::EsStream Parse() const {
    vbv_model::EsStream stream;
    std::string error;
    EXPECT_TRUE(vbv_model::Parse(bytes_.data(), bytes_.size(), &stream, &error)) << error;
    return stream;
  }

 private:
  void SequenceHeader() {
    StartCode(0xB3);
    Put(352, 12);
    Put(288, 12);
    Put(1, 4);
    Put(3, 4);  // 25 frames/s
    Put(kRate / 400, 18);
    Put(1, 1);
    Put(kBufferUnits, 10);
    Put(0, 3);  // constrained flag, no matrices
    if (mpeg2_) {
      StartCode(0xB5);
      Put(1, 4);
      Put(0x48, 8);
      Put(0, 1);  // interlaced sequence
      Put(1, 2);
      Put(0, 4);
      Put(0, 12);
      Put(1, 1);
      Put(0, 8);
      Put(0, 8);  // low_delay, frame rate extension
    }
  }
  void StartCode(int code) {
    bytes_.insert(bytes_.end(), {0, 0, 1, static_cast<uint8_t>(code)});
  }
  void Put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++count_ == 8) {
        bytes_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        count_ = 0;
      }
    }
  }

  bool mpeg2_;
  std::vector<uint8_t> bytes_;
  unsigned acc_ = 0;
  int count_ = 0;
};

struct ModelCase {
  const char *name;
  bool mpeg2;
  std::vector<PictureSpec> pictures;
  bool constant_rate;
  double max_fullness;        // bits; < 0: not checked
  const char *violation;      // expected in the report; nullptr: none at all
};

class VbvModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(VbvModel, ChecksTheStream) {
  const ModelCase &c = GetParam();
  StreamBuilder builder(c.mpeg2);
  for (const PictureSpec &p : c.pictures)
    builder.Picture(p);
  const vbv_model::Report report = vbv_model::Check(builder.Parse(), 2);
  EXPECT_EQ(report.constant_rate, c.constant_rate);
  if (c.max_fullness >= 0) {
    EXPECT_NEAR(report.max_fullness, c.max_fullness, 1.0);
  }
  std::string all;
  for (const std::string &v : report.violations)
    all += v + "\n";
  if (c.violation == nullptr) {
    EXPECT_TRUE(report.violations.empty()) << all;
  } else {
    EXPECT_NE(all.find(c.violation), std::string::npos) << all;
  }
}

// MPEG-1 headers before the first picture start code end at bit 128 (a
// 12-byte sequence header and the 4-byte start code), those of the others
// at bit 32 of the picture: at the constant rate their start codes arrive
// 96 bits, 21.6 ticks, later against the same removal spacing. The first
// removal after a 9000-tick delay finds 128 + 0.1 s x 400000 bits.
// MPEG-2 adds a 10-byte sequence extension: 176 bits, 39.6 ticks.
const PictureSpec I0{1, 9000}, P{2, 9022}, B{3, 9022};

// n pictures: `first`, then copies of p.
std::vector<PictureSpec> Repeat(const PictureSpec &p, int n, const PictureSpec &first = {1, kDelayUnspecified}) {
  std::vector<PictureSpec> pictures(n, p);
  pictures[0] = first;
  return pictures;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VbvModel,
    ::testing::Values(
        ModelCase{"cbr_delays", false, {I0, P, B, B, P}, true, 40128, nullptr},
        ModelCase{"cbr_delay_off_by_the_headers", false, {I0, {2, 9000}, B}, true, -1, "vbv_delay 9000 against 9021"},
        ModelCase{"cbr_delay_missing", false, {I0, P, {3, kDelayUnspecified}}, true, -1,
                  "no vbv_delay in a constant-rate stream"},
        // 0.45 s at the rate is 180000 bits, more than the 163840 of the buffer.
        ModelCase{"cbr_overflow", false, Repeat({2, 40522}, 30, {1, 40500}), true, 180128, "picture 0: overflow"},
        // Picture 2 is removed with 40128 bits in the buffer: 60000 are not.
        ModelCase{"cbr_underflow", false, {I0, P, {2, 9022, false, 60000}}, true, -1,
                  "picture 2: underflow"},
        // A repeated first field keeps the I picture shown, and so the P
        // picture behind it waiting, 3 fields: its successor is removed
        // 0.06 s later, 1800 ticks more than its data takes to arrive.
        ModelCase{"cbr_repeat_first_field", true,
                  {{1, 9000, true}, {2, 9040 + 1800}, {2, 9040 + 3600}, {2, 9040 + 3600}, {3, 9040 + 3600}},
                  true, -1, nullptr},
        ModelCase{"cbr_repeat_first_field_ignored", true, {{1, 9000, true}, {2, 9040}, {2, 9040}}, true, -1,
                  "picture 1: vbv_delay 9040 against 10839"},
        // Variable rate: the first removal finds a full buffer, and
        // 16000-bit pictures keep it full.
        ModelCase{"vbr_steady", true, Repeat({2, kDelayUnspecified}, 30), false, kBufferUnits * 16384.0,
                  nullptr},
        // 100000-bit pictures: 63840 bits are left after the first, 79840
        // at the second removal.
        ModelCase{"vbr_underflow", true,
                  {{1, kDelayUnspecified, false, 100000}, {2, kDelayUnspecified, false, 100000}}, false, -1,
                  "picture 1: underflow"},
        ModelCase{"vbr_picture_beyond_the_buffer", true,
                  {{1, kDelayUnspecified}, {2, kDelayUnspecified, false, 200000}}, false, -1,
                  "picture 1: larger than the buffer"},
        ModelCase{"vbr_with_a_delay", true, {{1, kDelayUnspecified}, {2, 9000}}, false, -1,
                  "a vbv_delay in a variable-rate stream"}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// What a stream joined behind a variable-rate one finds: the buffer as the
// stream leaves it, filled at the peak rate for one more picture period.
TEST(VbvModelEnd, FullnessAStreamJoinedBehindFinds) {
  StreamBuilder steady(true);
  for (const PictureSpec &p : Repeat({2, kDelayUnspecified}, 5))
    steady.Picture(p);
  EXPECT_NEAR(vbv_model::Check(steady.Parse(), 2).end_fullness, kBufferUnits * 16384.0, 1.0);
  // 63840 bits left by the first, 79840 at the second removal, the same
  // again when the picture after it would be due.
  StreamBuilder drained(true);
  drained.Picture({1, kDelayUnspecified, false, 100000});
  drained.Picture({2, kDelayUnspecified});
  EXPECT_NEAR(vbv_model::Check(drained.Parse(), 2).end_fullness, 79840, 1.0);
}

TEST(VbvModelParse, RefusesAPictureBeforeTheSequenceHeader) {
  const uint8_t bytes[] = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8};
  vbv_model::EsStream stream;
  std::string error;
  EXPECT_FALSE(vbv_model::Parse(bytes, sizeof bytes, &stream, &error));
  EXPECT_EQ(error, "picture before the first sequence header");
}

}  // namespace
