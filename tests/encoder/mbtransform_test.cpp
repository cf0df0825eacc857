/*
 * Checks the path a macroblock takes through the encoder: where its six blocks lie in the planes,
 * the forward transform of source minus prediction, and the reconstruction from prediction plus
 * coefficients. The geometry test is table driven and needs no picture, while the others share a
 * fixture with a 48x32 picture of random or patterned samples. The field flag that
 * transform_macroblock returns is handed on to itransform_macroblock, because both must agree on
 * the line layout of the blocks. The last test puts the quantiser between the two and measures how
 * the error grows with the scale.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "mbtransform.h"
#include "quantize.h"
#include "transform.h"

using namespace quarnkit;

namespace {

// The expected position is written as plane, offset of the block's first sample, and stride
// between its rows.
struct GeometryCase {
  int n, picture_structure;
  bool field_dct;
  BlockPosition expected;
};

TEST(BlockGeometry, FrameFieldAndChromaLayouts) {
  // Macroblock at (32, 48); W = 720, Wc = 360; frame strides for frame
  // pictures, doubled for field pictures.
  const PlaneLayout frame{720, 360, 720, 360};
  // Only the two picture strides double for fields; the buffer widths stay, and the bottom field
  // is offset by one of them.
  const PlaneLayout field{720, 360, 1440, 720};
  const int x = 32, y = 48;
  // Block 3 of the frame layout starts 8 right and 8 down of (32, 48), which gives 40 + 720 * 56.
  // With field DCT it starts only one line down, at 40 + 720 * 49, and steps 1440 to stay on the
  // lines of its field.
  const GeometryCase frame_cases[] = {
      {0, FRAME_PICTURE, false, {0, 32 + 720 * 48, 720}},
      {1, FRAME_PICTURE, false, {0, 40 + 720 * 48, 720}},
      {2, FRAME_PICTURE, false, {0, 32 + 720 * 56, 720}},
      {3, FRAME_PICTURE, false, {0, 40 + 720 * 56, 720}},
      // Field DCT: blocks 0/1 on the top-field lines, 2/3 one line lower.
      {0, FRAME_PICTURE, true, {0, 32 + 720 * 48, 1440}},
      {1, FRAME_PICTURE, true, {0, 40 + 720 * 48, 1440}},
      {2, FRAME_PICTURE, true, {0, 32 + 720 * 49, 1440}},
      {3, FRAME_PICTURE, true, {0, 40 + 720 * 49, 1440}},
      {4, FRAME_PICTURE, false, {1, 16 + 360 * 24, 360}},
      {5, FRAME_PICTURE, true, {2, 16 + 360 * 24, 360}},
  };
  for (const auto &c : frame_cases) {
    const BlockPosition p = block_position(c.n, x, y, frame, c.picture_structure, c.field_dct);
    EXPECT_EQ(p.plane, c.expected.plane) << c.n << " " << c.field_dct;
    EXPECT_EQ(p.offset, c.expected.offset) << c.n << " " << c.field_dct;
    EXPECT_EQ(p.stride, c.expected.stride) << c.n << " " << c.field_dct;
  }
  // Field pictures ignore dct_type; the bottom field starts one line down.
  const GeometryCase field_cases[] = {
      {0, TOP_FIELD, true, {0, 32 + 1440 * 48, 1440}},
      {3, TOP_FIELD, false, {0, 40 + 1440 * 56, 1440}},
      {2, BOTTOM_FIELD, false, {0, 32 + 1440 * 56 + 720, 1440}},
      {4, BOTTOM_FIELD, false, {1, 16 + 720 * 24 + 360, 720}},
      {5, TOP_FIELD, false, {2, 16 + 720 * 24, 720}},
  };
  // Here y counts lines within the field, so row 48 lies at 1440 * 48, and a bottom field adds one
  // frame line: 720 for luma, 360 for chroma.
  for (const auto &c : field_cases) {
    const BlockPosition p = block_position(c.n, x, y, field, c.picture_structure, c.field_dct);
    EXPECT_EQ(p.plane, c.expected.plane) << c.n;
    EXPECT_EQ(p.offset, c.expected.offset) << c.n;
    EXPECT_EQ(p.stride, c.expected.stride) << c.n;
  }
}

// A small 4:2:0 picture with source, prediction and reconstruction planes.
class MacroblockTransformTest : public ::testing::Test {
protected:
  static constexpr int kW = 48, kH = 32;
  void SetUp() override {
    // The transform is initialised before each test, ahead of the first transform call.
    init_transform();
    for (int p = 0; p < 3; ++p) {
      // In 4:2:0 each chroma plane has half the width and half the height, so 48 * 32 = 1536 luma
      // samples go with 384 in each chroma plane.
      const size_t n = p == 0 ? kW * kH : kW * kH / 4;
      src[p].assign(n, 0);
      pred[p].assign(n, 0);
      rec[p].assign(n, 0);
    }
  }
  const uint8_t *const *Src() { return Planes(src, src_ptrs); }
  const uint8_t *const *Pred() { return Planes(pred, pred_ptrs); }
  // The pointers are gathered afresh on every call, so they stay right even after a plane's vector
  // has been reassigned.
  static const uint8_t *const *Planes(std::vector<uint8_t> *planes, const uint8_t **ptrs) {
    for (int p = 0; p < 3; ++p)
      ptrs[p] = planes[p].data();
    return ptrs;
  }
  uint8_t *const *Rec() {
    for (int p = 0; p < 3; ++p)
      rec_ptrs[p] = rec[p].data();
    return rec_ptrs;
  }
  std::vector<uint8_t> src[3], pred[3], rec[3];
  const uint8_t *src_ptrs[3], *pred_ptrs[3];
  uint8_t *rec_ptrs[3];
  const PlaneLayout frame{kW, kW / 2, kW, kW / 2};
  int16_t blocks[6][64];
};

TEST_F(MacroblockTransformTest, PerfectPredictionGivesZeroBlocksAndFrameDct) {
  // The cast wraps i * 13 modulo 256, which gives a varied pattern. Source and prediction are
  // equal, so the difference is zero everywhere.
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < src[p].size(); ++i)
      src[p][i] = pred[p][i] = static_cast<uint8_t>(i * 13);
  const bool field = transform_macroblock(Src(), Pred(), 16, 16, frame, FRAME_PICTURE,
                                          false, blocks);
  EXPECT_FALSE(field);  // no error: nothing favours the field layout
  for (auto &b : blocks)
    for (int16_t v : b)
      EXPECT_EQ(v, 0);
  // Field pictures and frame_pred_frame_dct always use frame DCT.
  EXPECT_FALSE(transform_macroblock(Src(), Pred(), 16, 16, frame, FRAME_PICTURE, true,
                                    blocks));
  // Doubled strides leave 16 lines per field in a 32-line picture, so row 0 is the only macroblock
  // row that fits.
  const PlaneLayout field_layout{kW, kW / 2, 2 * kW, kW};
  EXPECT_FALSE(transform_macroblock(Src(), Pred(), 16, 0, field_layout, TOP_FIELD, false,
                                    blocks));
}

TEST_F(MacroblockTransformTest, ReconstructionRestoresTheSource) {
  // The seed is fixed so that a failure can be repeated.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(0, 255);
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < src[p].size(); ++i) {
      src[p][i] = static_cast<uint8_t>(d(rng));
      pred[p][i] = static_cast<uint8_t>(d(rng));
    }
  for (bool frame_pred_frame_dct : {false, true}) {
    // At (32, 16) the macroblock fills the bottom right corner of the picture, which keeps sample
    // 0 of every plane outside it for the check below.
    const bool field = transform_macroblock(Src(), Pred(), 32, 16, frame, FRAME_PICTURE,
                                            frame_pred_frame_dct, blocks);
    // The mask 63 has all six block bits set, so every block adds its coefficients to the
    // prediction.
    itransform_macroblock(Pred(), Rec(), 32, 16, frame, FRAME_PICTURE, field, 63, blocks);
    // Lossless but for DCT rounding: every sample within 1 of its source.
    for (int p = 0; p < 3; ++p) {
      // Chroma uses half the width, size and origin of luma: an 8x8 block at (16, 8) in a plane 24
      // samples wide.
      const int w = p == 0 ? kW : kW / 2, size = p == 0 ? 16 : 8;
      const int x0 = p == 0 ? 32 : 16, y0 = p == 0 ? 16 : 8;
      for (int yy = y0; yy < y0 + size; ++yy)
        for (int xx = x0; xx < x0 + size; ++xx)
          EXPECT_LE(std::abs(rec[p][yy * w + xx] - src[p][yy * w + xx]), 1)
              << "plane " << p << " at " << xx << "," << yy;
      // Nothing outside the macroblock is written.
      EXPECT_EQ(rec[p][0], 0);
    }
  }
}

// Block n is coded when bit 5 - n is set, so block 0 has the highest bit. For example 0x2a is
// 101010 in binary and codes blocks 0, 2 and 4, while 0x15 codes 1, 3 and 5.
struct CodedPatternCase {
  int picture_structure;
  bool field_dct;
  int coded_blocks;
};

TEST_F(MacroblockTransformTest, UncodedBlocksReconstructAsThePrediction) {
  const PlaneLayout field_layout{kW, kW / 2, 2 * kW, kW};
  const CodedPatternCase cases[] = {
      {FRAME_PICTURE, false, 0x2a}, {FRAME_PICTURE, true, 0x15}, {FRAME_PICTURE, false, 0},
      {FRAME_PICTURE, true, 0x3f},  {TOP_FIELD, false, 0x21},    {BOTTOM_FIELD, false, 0x1e},
  };
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(0, 255), coefficient(-40, 40);
  for (const auto &c : cases) {
    for (int p = 0; p < 3; ++p)
      for (auto &v : pred[p]) v = static_cast<uint8_t>(sample(rng));
    int16_t coded[6][64], all[6][64];
    for (auto &b : coded)
      for (auto &v : b) v = static_cast<int16_t>(coefficient(rng));
    // Each of the two reconstructions gets its own copy, so whatever the first call does to its
    // array cannot change the input of the second.
    std::copy(&coded[0][0], &coded[0][0] + 6 * 64, &all[0][0]);
    const PlaneLayout &layout = c.picture_structure == FRAME_PICTURE ? frame : field_layout;
    // A field of this picture has 16 lines, one macroblock row, so the field cases start at 0.
    const int y = c.picture_structure == FRAME_PICTURE ? 16 : 0;
    itransform_macroblock(Pred(), Rec(), 16, y, layout, c.picture_structure, c.field_dct, 63,
                          all);
    // The reconstruction with every block coded is the reference for the coded blocks of the
    // partial one.
    std::vector<uint8_t> every_block[3] = {rec[0], rec[1], rec[2]};
    // Clearing the planes keeps samples of the first pass from standing in for blocks the second
    // pass failed to write.
    for (int p = 0; p < 3; ++p) std::fill(rec[p].begin(), rec[p].end(), 0);
    itransform_macroblock(Pred(), Rec(), 16, y, layout, c.picture_structure, c.field_dct,
                          c.coded_blocks, coded);
    for (int n = 0; n < 6; ++n) {
      // The block is located with the same layout and DCT type as the reconstruction, so its eight
      // rows follow the field lines where field DCT is used.
      const BlockPosition at = block_position(n, 16, y, layout, c.picture_structure, c.field_dct);
      const bool is_coded = (c.coded_blocks >> (5 - n)) & 1;
      for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i) {
          const int k = at.offset + r * at.stride + i;
          EXPECT_EQ(rec[at.plane][k], is_coded ? every_block[at.plane][k] : pred[at.plane][k])
              << "pattern " << c.coded_blocks << " block " << n << " at " << r << "," << i;
        }
    }
  }
}

TEST_F(MacroblockTransformTest, QuantisedRoundTripStaysWithinTheStep) {
  // Transform, quantise, inverse-quantise and reconstruct a non-intra
  // macroblock: the error per sample stays within the quantiser's reach,
  // and shrinks with the scale.
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> d(0, 255), noise(-30, 30);
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < src[p].size(); ++i) {
      pred[p][i] = static_cast<uint8_t>(d(rng));
      // The noise keeps the residual within 30 of zero, and the clamp keeps the sum a valid sample
      // before the cast.
      src[p][i] = static_cast<uint8_t>(std::clamp(pred[p][i] + noise(rng), 0, 255));
    }
  const std::vector<uint16_t> flat16(64, 16);
  QuantizerCalls calls;
  QuantTables *tables = nullptr;
  init_quantizer(&calls, &tables, 0, flat16.data(), flat16.data());
  double previous_error = 0;
  // The scales must rise, because each error is compared with that of the scale before.
  for (int scale : {2, 8, 32}) {
    const bool field = transform_macroblock(Src(), Pred(), 16, 16, frame, FRAME_PICTURE, false,
                                            blocks);
    int16_t levels[6][64];
    // The scale goes in by pointer, so the call could change it; the check below makes sure that
    // it comes back as it was.
    int mquant = scale;
    quantize_macroblock(calls, tables, false, &blocks[0][0], &levels[0][0], 0, 0, 2047, &mquant,
                        nullptr, 0, 0);
    EXPECT_EQ(mquant, scale);
    // The levels are turned back into coefficients in place, and the same array then feeds the
    // reconstruction.
    iquantize_macroblock(calls, tables, false, &levels[0][0], 0, mquant, 63);
    itransform_macroblock(Pred(), Rec(), 16, 16, frame, FRAME_PICTURE, field, 63, levels);
    double sq = 0;
    int n = 0;
    for (int p = 0; p < 3; ++p) {
      // The macroblock is at (16, 16), so x0 serves for both directions.
      const int w = p == 0 ? kW : kW / 2, size = p == 0 ? 16 : 8, x0 = p == 0 ? 16 : 8;
      for (int yy = x0; yy < x0 + size; ++yy)
        for (int xx = x0; xx < x0 + size; ++xx, ++n) {
          const int e = rec[p][yy * w + xx] - src[p][yy * w + xx];
          sq += e * e;
        }
    }
    // The mean runs over 256 luma and 2 * 64 chroma samples, so n is 384.
    const double rms = std::sqrt(sq / n);
    EXPECT_LT(rms, scale * 1.2) << scale;  // step of 2 * scale in every coefficient
    // The comparison is strict and starts from 0, so even scale 2 has to show some error.
    EXPECT_GT(rms, previous_error) << scale;
    previous_error = rms;
  }
  shutdown_quantizer(&tables);
}

}  // namespace
