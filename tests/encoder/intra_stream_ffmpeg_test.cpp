// I-picture streams built by hand from the coder's headers and intra
// blocks, decoded by ffmpeg. Each stream is written twice: once by the
// coder (table codes wherever the standard has one) and once with every AC
// coefficient as an escape, written by the test itself. Decoding both to
// the same pictures shows that every table code means the run and level it
// is meant to; flat DC-only blocks show the DC sizes and differentials.
// Skipped when ffmpeg is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "codingtables.h"
#include "motionest.h"
#include "mpeg2coder.h"
#include "picture.h"
#include "streamstate.h"

using namespace quarnkit;

using coder_test::Decoded;
using coder_test::DecodeWithFfmpeg;
using coder_test::PictureFixture;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kMbWidth = kWidth / 16;
constexpr int kMbHeight = kHeight / 16;
constexpr int kBlocksPerPicture = kMbWidth * kMbHeight * 6;

using Block = std::vector<short>;  // 64 coefficients, raster order

struct Variant {
  const char *name;
  bool mpeg1;
  int intra_vlc_format;
  bool alternate_scan;
  int intra_dc_precision;
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

// Quantiser scale of the slices: large enough that a level one off moves
// some sample, small enough that the levels of the tables do not clip.
constexpr int kSliceQuantiser = 16;

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Every (run, level) the chosen table codes, both signs, then pairs that
// only an escape can carry.
std::vector<Block> CoverageBlocks(const Variant &v, const uint8_t *scan) {
  struct Pair {
    int run, level;
  };
  std::vector<Pair> pairs;
  const auto &tab1 = v.intra_vlc_format ? MPEG2CodingBuf::dct_code_tab1a : MPEG2CodingBuf::dct_code_tab1;
  const auto &tab2 = v.intra_vlc_format ? MPEG2CodingBuf::dct_code_tab2a : MPEG2CodingBuf::dct_code_tab2;
  for (int sign = 1; sign >= -1; sign -= 2) {
    for (int run = 0; run < 2; ++run)
      for (int level = 1; level <= 40; ++level)
        if (tab1[run][level - 1].len != 0)
          pairs.push_back({run, sign * level});
    for (int run = 2; run < 32; ++run)
      for (int level = 1; level <= 5; ++level)
        if (tab2[run - 2][level - 1].len != 0)
          pairs.push_back({run, sign * level});
  }
  const Pair escapes[] = {{0, 41}, {1, 19}, {32, 1}, {2, -6}, {0, 127}, {0, -127},
                          {0, 128}, {0, -128}, {3, 200}, {3, -200}, {40, 3}, {62, -1}};
  pairs.insert(pairs.end(), std::begin(escapes), std::end(escapes));
  if (!v.mpeg1)
    pairs.push_back({5, -2047});

  // One coefficient a block, at a quantiser that keeps the samples clear of
  // clipping, so that a level one off or a run one off changes the picture.
  std::vector<Block> blocks;
  for (const Pair &p : pairs) {
    blocks.emplace_back(64, 0);
    if (p.run + 1 <= 63)
      blocks.back()[scan[p.run + 1]] = static_cast<short>(p.level);
  }
  return blocks;
}

// DC-only blocks whose differentials take every size the DC precision
// allows, in both directions; dc_out receives the DC levels (relative to
// mid-grey at that precision).
std::vector<Block> FlatBlocks(int intra_dc_precision, int *dc_out) {
  static const int values[] = {0,   1,   -1,   3,   -4,  10,  -20, 60,  -60, 127,
                               -128, 127, -128, -127, 100, -90, 5,   -5,  30,  -31,
                               2,   -2,  64,   -64, 7,   -7,  50,  -50, 0,   15};
  // At 11-bit precision the extremes reach differentials of size 11.
  static const int wide[] = {1023, -1024, 1023, -1024, 0,   512, -512, 300, -300, 1000, -1000, 2,
                             -2,   255,   -256, 128,   -129, 64, -64,  17,  -17,  8,    -8,    1};
  std::vector<Block> blocks;
  for (int i = 0; i < kBlocksPerPicture; ++i) {
    const int v = intra_dc_precision == 3 ? wide[i % (sizeof wide / sizeof wide[0])]
                                          : values[i % (sizeof values / sizeof values[0])];
    blocks.emplace_back(64, 0);
    blocks.back()[0] = static_cast<short>(v);
    dc_out[i] = v;
  }
  return blocks;
}

class StreamBuilder {
 public:
  StreamBuilder(const Variant &v, bool escapes_only) : v_(v), escapes_only_(escapes_only), f_(v.mpeg1, kWidth, kHeight) {
    Picture &pic = *f_.picture;
    pic.picture_coding_type = I_TYPE;
    for (auto &dir : pic.f_code)
      dir[0] = dir[1] = 15;
    pic.intra_dc_precision = v.intra_dc_precision;
    pic.picture_structure = FRAME_PICTURE;
    pic.top_field_first = 0;
    pic.frame_pred_frame_dct = true;
    pic.q_scale_type = v.mpeg1 ? 0 : 1;
    pic.intra_vlc_format = v.intra_vlc_format;
    pic.alternate_scan = v.alternate_scan;
    pic.repeat_first_field = false;
    pic.progressive_frame = true;
    f_.coding().PutSeqHdr();
    f_.coding().PutGopHdr(0, 1);
  }

  const uint8_t *Scan() const { return v_.alternate_scan ? alternate_scan : zig_zag_scan; }

  // One picture from the blocks (padded with empty blocks); returns the
  // blocks used.
  size_t AddPicture(const std::vector<Block> &blocks, size_t first) {
    Picture &pic = *f_.picture;
    MPEG2CodingBuf &c = f_.coding();
    pic.temporal_reference = pictures_++;
    pic.PutHeader();
    size_t b = first;
    for (int row = 0; row < kMbHeight; ++row) {
      pic.PutSliceHdr(row, kSliceQuantiser);
      pic.Reset_DC_DCT_Pred();
      for (int col = 0; col < kMbWidth; ++col) {
        c.PutAddrInc(1);
        c.PutMBType(I_TYPE, MB_INTRA);
        for (int i = 0; i < 6; ++i, ++b) {
          Block blk = b < blocks.size() ? blocks[b] : Block(64, 0);
          const int cc = i < 4 ? 0 : i - 3;
          if (escapes_only_)
            PutEscapedBlock(blk.data(), cc);
          else
            c.PutIntraBlk(&pic, blk.data(), cc);
        }
      }
    }
    c.AlignBits();
    return b - first;
  }

  std::vector<uint8_t> Finish() {
    f_.coding().PutSeqEnd();
    f_.writer.bytes.clear();
    f_.coding().FlushBuffer();
    return f_.writer.bytes;
  }

 private:
  // The DC as the coder sends it; every AC coefficient as an escape
  // (ISO/IEC 13818-2 Table B-16; ISO/IEC 11172-2 2.4.3.7).
  void PutEscapedBlock(short *blk, int cc) {
    Picture &pic = *f_.picture;
    MPEG2CodingBuf &c = f_.coding();
    const int diff = blk[0] - pic.dct_dc_pred[cc];
    pic.dct_dc_pred[cc] = blk[0];
    if (cc == 0)
      c.PutDClum(diff);
    else
      c.PutDCchrom(diff);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      const int level = blk[Scan()[k]];
      if (level == 0) {
        ++run;
        continue;
      }
      c.PutBits(1, 6);
      c.PutBits(run, 6);
      if (!v_.mpeg1) {
        c.PutBits(level & 0xFFF, 12);
      } else if (level >= -127 && level <= 127) {
        c.PutBits(level & 0xFF, 8);
      } else {
        c.PutBits(level < 0 ? 0x80 : 0x00, 8);
        c.PutBits(level & 0xFF, 8);
      }
      run = 0;
    }
    if (v_.intra_vlc_format)
      c.PutBits(0x6, 4);
    else
      c.PutBits(0x2, 2);
  }

  Variant v_;
  bool escapes_only_;
  PictureFixture f_;
  int pictures_ = 0;
};

// The decoded sample of block b (in coding order) at (x, y) within it.
int Sample(const std::vector<uint8_t> &yuv, size_t picture, int b, int x, int y) {
  const size_t frame = kWidth * kHeight * 3 / 2;
  const int mb = b / 6, i = b % 6;
  const int mbx = 16 * (mb % kMbWidth), mby = 16 * (mb / kMbWidth);
  if (i < 4) {
    const int px = mbx + 8 * (i & 1) + x, py = mby + 8 * (i >> 1) + y;
    return yuv[picture * frame + py * kWidth + px];
  }
  const int cw = kWidth / 2, ch = kHeight / 2;
  const size_t plane = picture * frame + kWidth * kHeight + (i == 5 ? cw * ch : 0);
  return yuv[plane + (mby / 2 + y) * cw + mbx / 2 + x];
}

class IntraStreamFfmpeg : public ::testing::TestWithParam<Variant> {};

TEST_P(IntraStreamFfmpeg, TableCodesDecodeLikeEscapes) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  const Variant v = GetParam();

  StreamBuilder coded(v, false), escaped(v, true);
  const std::vector<Block> coverage = CoverageBlocks(v, coded.Scan());
  int dc[kBlocksPerPicture];
  const std::vector<Block> flat = FlatBlocks(v.intra_dc_precision, dc);
  size_t pictures = 0;
  for (size_t first = 0; first < coverage.size(); ++pictures) {
    escaped.AddPicture(coverage, first);
    first += coded.AddPicture(coverage, first);
  }
  coded.AddPicture(flat, 0);
  escaped.AddPicture(flat, 0);
  ++pictures;

  const std::string stem = ::testing::TempDir() + "quarn_intra_" + v.name + std::to_string(getpid());
  const Decoded a = DecodeWithFfmpeg(coded.Finish(), stem + "_coded");
  const Decoded b = DecodeWithFfmpeg(escaped.Finish(), stem + "_escaped");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.errors, "") << "ffmpeg on the coder's stream";
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.errors, "") << "ffmpeg on the escape-only stream";
  const size_t frame = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(a.yuv.size(), pictures * frame);
  ASSERT_EQ(b.yuv.size(), pictures * frame);
  EXPECT_TRUE(a.yuv == b.yuv) << "table codes decode to other coefficients than their escapes";

  // DC only: a flat block at mid-grey plus the DC level in 8-bit units
  // (rounding and mismatch control may move a sample by one).
  const double unit = 1 << v.intra_dc_precision;
  for (int blk = 0; blk < kBlocksPerPicture; ++blk)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_NEAR(Sample(a.yuv, pictures - 1, blk, x, y), 128 + dc[blk] / unit, 1.0)
            << "block " << blk << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Syntaxes, IntraStreamFfmpeg,
                         ::testing::Values(Variant{"mpeg1", true, 0, false, 0},
                                           Variant{"mpeg2_table_zero", false, 0, false, 0},
                                           Variant{"mpeg2_table_one_alternate", false, 1, true, 3}),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
