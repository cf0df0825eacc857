// P pictures built by hand from the coder's macroblock elements, decoded
// by ffmpeg: coded block patterns and P macroblock types against the
// blocks that change, skipped runs with address-increment escapes, and
// motion vectors that must decode alike under different f_codes (with and
// without wrapping). Skipped when ffmpeg is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "motionest.h"
#include "mpeg2coder.h"
#include "picture.h"
#include "streamstate.h"

using namespace quarnkit;

using coder_test::Decoded;
using coder_test::DecodeWithFfmpeg;
using coder_test::PictureFixture;

namespace {

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// An MPEG-1 stream of an I picture and a P picture over one fixture.
class TwoPictureStream {
 public:
  TwoPictureStream(int width, int height) : f_(true, width, height), mb_width_(width / 16), mb_height_(height / 16) {
    Picture &pic = *f_.picture;
    pic.picture_structure = FRAME_PICTURE;
    pic.frame_pred_frame_dct = true;
    pic.q_scale_type = 0;
    pic.intra_vlc_format = 0;
    pic.alternate_scan = false;
    f_.coding().PutSeqHdr();
    f_.coding().PutGopHdr(0, 1);
  }

  // An I picture of flat 8x8 blocks at mid-grey + dc(block index).
  template <class DcOf>
  void IntraPicture(DcOf dc_of) {
    Picture &pic = *f_.picture;
    Header(I_TYPE, 15);
    int b = 0;
    for (int row = 0; row < mb_height_; ++row) {
      pic.PutSliceHdr(row, kQuantiser);
      pic.Reset_DC_DCT_Pred();
      for (int col = 0; col < mb_width_; ++col) {
        c().PutAddrInc(1);
        c().PutMBType(I_TYPE, MB_INTRA);
        for (int i = 0; i < 6; ++i, ++b) {
          short blk[64] = {};
          blk[0] = static_cast<short>(i < 4 ? dc_of(b) : 0);
          c().PutIntraBlk(&pic, blk, i < 4 ? 0 : i - 3);
        }
      }
    }
    c().AlignBits();
  }

  void Header(int type, int f_code) {
    Picture &pic = *f_.picture;
    pic.picture_coding_type = type;
    pic.temporal_reference = pictures_++;
    pic.f_code[0][0] = pic.f_code[0][1] = f_code;
    pic.f_code[1][0] = pic.f_code[1][1] = 15;
    pic.PutHeader();
  }

  MPEG2CodingBuf &c() { return f_.coding(); }
  Picture &picture() { return *f_.picture; }

  std::vector<uint8_t> Finish() {
    c().PutSeqEnd();
    f_.writer.bytes.clear();
    c().FlushBuffer();
    return f_.writer.bytes;
  }

  static constexpr int kQuantiser = 16;

 private:
  PictureFixture f_;
  int mb_width_, mb_height_;
  int pictures_ = 0;
};

std::string Stem(const char *name) {
  return ::testing::TempDir() + "quarn_inter_" + name + std::to_string(getpid());
}

// One coefficient at DC of a non-intra block: at scale 16 and the flat
// default non-intra matrix, level L adds 2L + sign(L) to every sample
// (ISO/IEC 11172-2 2.4.4.2; the even-value adjustment stays below half a
// sample).
int Delta(int level) { return 2 * level + (level > 0 ? 1 : -1); }

int LevelOf(int mb, int block) { return ((mb * 7 + block * 3) % 9) - 4 == 0 ? 3 : ((mb * 7 + block * 3) % 9) - 4; }

TEST(InterStreamFfmpeg, CodedBlockPatternsAndMacroblockTypes) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  constexpr int kWidth = 128, kHeight = 128, kMbWidth = 8;
  TwoPictureStream s(kWidth, kHeight);
  s.IntraPicture([](int) { return 0; });

  // P picture: macroblock k has pattern k (k = 1..63), macroblock 0 is
  // forward predicted without coefficients. The zero-vector types
  // alternate between no MC (B-3 "01", "00001" with quant) and MC coded
  // ("1", "00010" with quant).
  Picture &pic = s.picture();
  s.Header(P_TYPE, 1);
  for (int row = 0; row < kHeight / 16; ++row) {
    pic.PutSliceHdr(row, TwoPictureStream::kQuantiser);
    pic.Reset_MV_Pred();
    for (int col = 0; col < kMbWidth; ++col) {
      const int k = row * kMbWidth + col;
      s.c().PutAddrInc(1);
      if (k == 0) {
        s.c().PutMBType(P_TYPE, MB_FORWARD);
        s.c().PutMV(0, 1);
        s.c().PutMV(0, 1);
        continue;
      }
      int mb_type = MB_PATTERN | (k % 2 ? 0 : MB_FORWARD) | (k % 3 == 0 ? MB_QUANT : 0);
      s.c().PutMBType(P_TYPE, mb_type);
      if (mb_type & MB_QUANT)
        s.c().PutBits(TwoPictureStream::kQuantiser / 2, 5);
      if (mb_type & MB_FORWARD) {
        s.c().PutMV(0, 1);
        s.c().PutMV(0, 1);
      }
      s.c().PutCPB(k);
      for (int b = 0; b < 6; ++b) {
        if (!(k & (1 << (5 - b))))
          continue;
        short blk[64] = {};
        blk[0] = static_cast<short>(LevelOf(k, b));
        s.c().PutNonIntraBlk(&pic, blk);
      }
    }
  }
  s.c().AlignBits();

  const Decoded d = DecodeWithFfmpeg(s.Finish(), Stem("cbp"));
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.errors, "");
  const size_t frame = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(d.yuv.size(), 2 * frame);
  const uint8_t *p = d.yuv.data() + frame;
  for (int k = 0; k < 64; ++k) {
    const int mbx = 16 * (k % kMbWidth), mby = 16 * (k / kMbWidth);
    for (int b = 0; b < 6; ++b) {
      const int expected = 128 + ((k & (1 << (5 - b))) ? Delta(LevelOf(k, b)) : 0);
      // A sample from the middle of the block.
      int sample;
      if (b < 4) {
        sample = p[(mby + 8 * (b >> 1) + 4) * kWidth + mbx + 8 * (b & 1) + 4];
      } else {
        const int cw = kWidth / 2;
        const uint8_t *plane = p + kWidth * kHeight + (b == 5 ? cw * (kHeight / 2) : 0);
        sample = plane[(mby / 2 + 4) * cw + mbx / 2 + 4];
      }
      EXPECT_NEAR(sample, expected, 1) << "macroblock " << k << " block " << b;
    }
  }
}

TEST(InterStreamFfmpeg, SkippedRunsWithAddressEscapes) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  constexpr int kWidth = 720, kHeight = 32, kMbWidth = 45;
  TwoPictureStream s(kWidth, kHeight);
  s.IntraPicture([](int) { return 0; });
  Picture &pic = s.picture();
  s.Header(P_TYPE, 1);
  // Coded columns per row; the gaps are skipped (increments up to 44, with
  // one macroblock_escape).
  const std::vector<int> coded[2] = {{0, 44}, {0, 1, 3, 6, 10, 15, 21, 28, 36, 44}};
  for (int row = 0; row < 2; ++row) {
    pic.PutSliceHdr(row, TwoPictureStream::kQuantiser);
    int previous = -1;
    for (int col : coded[row]) {
      s.c().PutAddrInc(col - previous);
      previous = col;
      s.c().PutMBType(P_TYPE, MB_PATTERN);
      s.c().PutCPB(32);  // first luminance block only
      short blk[64] = {};
      blk[0] = 2;
      s.c().PutNonIntraBlk(&pic, blk);
    }
  }
  s.c().AlignBits();

  const Decoded d = DecodeWithFfmpeg(s.Finish(), Stem("skip"));
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.errors, "");
  const size_t frame = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(d.yuv.size(), 2 * frame);
  const uint8_t *p = d.yuv.data() + frame;
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < kMbWidth; ++col) {
      bool is_coded = false;
      for (int c : coded[row])
        is_coded |= c == col;
      EXPECT_NEAR(p[(16 * row + 4) * kWidth + 16 * col + 4], 128 + (is_coded ? Delta(2) : 0), 1)
          << "row " << row << " column " << col;
    }
}

// Horizontal and vertical vectors in half-pels for macroblock k of a row.
int VectorX(int row, int k) { return ((k * 11 + row * 5) % 31) - 15; }
int VectorY(int row, int k) { return ((k * 7 + row * 13) % 29) - 14; }

std::vector<uint8_t> MotionStream(int f_code, bool zero_vectors) {
  constexpr int kWidth = 160, kHeight = 96;
  TwoPictureStream s(kWidth, kHeight);
  // Flat 8x8 blocks of varied levels: edges everywhere for vectors to move.
  s.IntraPicture([](int b) { return ((b * 37) % 101) - 50; });
  Picture &pic = s.picture();
  s.Header(P_TYPE, f_code);
  for (int row = 0; row < kHeight / 16; ++row) {
    pic.PutSliceHdr(row, TwoPictureStream::kQuantiser);
    int pmv[2] = {0, 0};
    for (int k = 0; k < kWidth / 16; ++k) {
      s.c().PutAddrInc(1);
      s.c().PutMBType(P_TYPE, MB_FORWARD);
      // Macroblocks next to the picture's edges keep their references inside.
      const bool edge = k == 0 || k == kWidth / 16 - 1 || row == 0 || row == kHeight / 16 - 1;
      const int v[2] = {zero_vectors || edge ? 0 : VectorX(row, k),
                        zero_vectors || edge ? 0 : VectorY(row, k)};
      for (int c = 0; c < 2; ++c) {
        s.c().PutMV(v[c] - pmv[c], f_code);
        pmv[c] = v[c];
      }
    }
  }
  s.c().AlignBits();
  return s.Finish();
}

TEST(InterStreamFfmpeg, MotionVectorsDecodeAlikeUnderEveryFCode) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg not installed";
  // f_code 1 needs the wrapped form for differences beyond 15 half-pels;
  // f_codes 2 and 4 send the same vectors with residual bits.
  const Decoded one = DecodeWithFfmpeg(MotionStream(1, false), Stem("mv1"));
  const Decoded two = DecodeWithFfmpeg(MotionStream(2, false), Stem("mv2"));
  const Decoded four = DecodeWithFfmpeg(MotionStream(4, false), Stem("mv4"));
  const Decoded still = DecodeWithFfmpeg(MotionStream(1, true), Stem("mv0"));
  for (const Decoded *d : {&one, &two, &four, &still}) {
    EXPECT_EQ(d->status, 0);
    EXPECT_EQ(d->errors, "");
  }
  const size_t frame = 160 * 96 * 3 / 2;
  ASSERT_EQ(one.yuv.size(), 2 * frame);
  EXPECT_TRUE(one.yuv == two.yuv) << "f_code 1 and 2 decode to different pictures";
  EXPECT_TRUE(one.yuv == four.yuv) << "f_code 1 and 4 decode to different pictures";
  EXPECT_FALSE(one.yuv == still.yuv) << "the vectors had no effect";
}

}  // namespace
