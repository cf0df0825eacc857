// Slice and macroblock layers of small fixture pictures: skipping, the
// predictors, the quantiser in force and the forward-zero form of P
// macroblocks. The expected bits are spelled out from ISO/IEC 13818-2
// Tables B-1 to B-4 and B-10.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "codingtables.h"
#include "macroblock.h"
#include "motionest.h"
#include "picture.h"
#include "ratectl.h"
#include "streamstate.h"

using namespace quarnkit;

using coder_test::PictureFixture;

namespace {

class NoState : public RateCtlState {
 public:
  RateCtlState *New() const override { return new NoState; }
  void Set(const RateCtlState &) override {}
  const RateCtlState &Get() const override { return *this; }
};

NoState no_state;

// Hands out the quantisers of a script, one per macroblock in coding order.
class ScriptedRateCtl : public RateCtl {
 public:
  ScriptedRateCtl(EncoderParams &p, int initial, std::vector<int> script)
      : RateCtl(p, no_state), initial_(initial), script_(std::move(script)) {}
  void Init() override {}
  void PictUpdate(Picture &, int &padding) override { padding = 0; }
  int MacroBlockQuant(const MacroBlock &) override {
    return next_ < script_.size() ? script_[next_++] : initial_;
  }
  int InitialMacroBlockQuant() override { return initial_; }
  double SumAvgActivity() override { return 0.0; }
  void InitSeq() override {}
  void InitGOP() override {}
  void InitPict(Picture &) override {}

 private:
  int initial_;
  std::vector<int> script_;
  size_t next_ = 0;
};

MotionEst Mode(int mb_type, int motion_type, int x = 0, int y = 0, int field_select = 0) {
  MotionEst me;
  me.mb_type = mb_type;
  me.motion_type = motion_type;
  for (auto &r : me.vec)
    for (auto &v : r) {
      v[0] = x;
      v[1] = y;
    }
  for (auto &r : me.vert_field_select)
    r[0] = r[1] = field_select;
  me.dmv.Zero();
  return me;
}

// A picture of 4 x 2 macroblocks with every coefficient zero.
struct CodedPicture {
  CodedPicture(bool mpeg1, int type) : f(mpeg1, 64, 32) {
    Picture &pic = *f.picture;
    pic.picture_coding_type = type;
    pic.picture_structure = FRAME_PICTURE;
    pic.frame_pred_frame_dct = true;
    pic.q_scale_type = mpeg1 ? 0 : 1;
    pic.intra_vlc_format = 0;
    pic.f_code[0][0] = pic.f_code[0][1] = 1;
    pic.f_code[1][0] = pic.f_code[1][1] = type == B_TYPE ? 1 : 15;
    for (MacroBlock &mb : pic.macroblocks) {
      memset(mb.dct_blocks, 0, 6 * 64 * sizeof(short));
      SetMode(mb, Mode(MB_INTRA, 0));
    }
  }
  static void SetMode(MacroBlock &mb, const MotionEst &me) {
    mb.best_of_kind_me.assign(1, me);
    mb.chosen_me = &mb.best_of_kind_me[0];
    mb.chosen_fwd_me = mb.chosen_me;
  }
  MacroBlock &At(int row, int col) { return f.picture->macroblocks[row * 4 + col]; }
  std::string Code(int initial, std::vector<int> script = {}) {
    ScriptedRateCtl ratectl(f.setup.params, initial, std::move(script));
    f.picture->QuantiseAndCode(ratectl);
    f.coding().AlignBits();  // as the picture's trailer does
    return f.Bits();
  }
  PictureFixture f;
};

std::string Bits(unsigned value, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i)
    s += ((value >> i) & 1) ? '1' : '0';
  return s;
}

std::string Slice(int row, int quantiser_code) {
  return Bits(0x00000101 + row, 32) + Bits(quantiser_code, 5) + "0";
}

std::string Aligned(std::string s) {
  while (s.size() % 8 != 0)
    s += '0';
  return s;
}

// Table B-3, MC not coded, with both vector components zero (Table B-10).
const std::string kPForwardZero = std::string("001") + "1" + "1";

TEST(PictureCoding, PZeroVectorMacroblocksSkipBetweenFirstAndLast) {
  CodedPicture p(true, P_TYPE);
  for (MacroBlock &mb : p.f.picture->macroblocks)
    CodedPicture::SetMode(mb, Mode(0, MOTION_FRAME, 99, -99));  // vectors unused
  // Each row: first macroblock, two skipped, last with increment 3 (010).
  const std::string row_bits = "1" + kPForwardZero + "010" + kPForwardZero;
  EXPECT_EQ(p.Code(8), Aligned(Slice(0, 4) + row_bits) + Aligned(Slice(1, 4) + row_bits));
}

TEST(PictureCoding, PFieldPictureSendsForwardZeroFromTheSameParity) {
  CodedPicture p(false, P_TYPE);
  Picture &pic = *p.f.picture;
  pic.picture_structure = BOTTOM_FIELD;
  pic.frame_pred_frame_dct = false;
  for (MacroBlock &mb : pic.macroblocks)
    CodedPicture::SetMode(mb, Mode(0, MOTION_FIELD, 7, 7, 0));
  // MC not coded, field_motion_type 01, the bottom field (1), zero vector.
  const std::string mb_bits = std::string("001") + "01" + "1" + "1" + "1";
  const std::string row_bits = "1" + mb_bits + "010" + mb_bits;
  EXPECT_EQ(p.Code(8), Aligned(Slice(0, 8) + row_bits) + Aligned(Slice(1, 8) + row_bits));
}

TEST(PictureCoding, SkippedBMacroblocksKeepThePredictors) {
  CodedPicture p(true, B_TYPE);
  for (int row = 0; row < 2; ++row) {
    CodedPicture::SetMode(p.At(row, 0), Mode(MB_FORWARD, MOTION_FRAME, 2, 0));
    CodedPicture::SetMode(p.At(row, 1), Mode(MB_FORWARD, MOTION_FRAME, 2, 0));
    CodedPicture::SetMode(p.At(row, 2), Mode(MB_FORWARD, MOTION_FRAME, 4, 0));
    CodedPicture::SetMode(p.At(row, 3), Mode(MB_FORWARD, MOTION_FRAME, 4, 0));
  }
  // Table B-4 forward not coded is 0010; horizontal differences 2 (001 0)
  // and, after the skip, 4 - 2 again; the last one repeats its predictor
  // but a slice never ends on a skip.
  const std::string row_bits = std::string("1") + "0010" + "0010" + "1" +  // (2, 0)
                               "011" + "0010" + "0010" + "1" +           // skip, then (4, 0)
                               "1" + "0010" + "1" + "1";                 // (4, 0) again
  EXPECT_EQ(p.Code(8), Aligned(Slice(0, 4) + row_bits) + Aligned(Slice(1, 4) + row_bits));
}

TEST(PictureCoding, BMacroblockWithOtherDirectionsIsNotSkipped) {
  CodedPicture p(true, B_TYPE);
  for (int row = 0; row < 2; ++row) {
    CodedPicture::SetMode(p.At(row, 0), Mode(MB_FORWARD, MOTION_FRAME));
    CodedPicture::SetMode(p.At(row, 1), Mode(MB_FORWARD | MB_BACKWARD, MOTION_FRAME));
    CodedPicture::SetMode(p.At(row, 2), Mode(MB_FORWARD | MB_BACKWARD, MOTION_FRAME));
    CodedPicture::SetMode(p.At(row, 3), Mode(MB_BACKWARD, MOTION_FRAME));
  }
  const std::string row_bits = std::string("1") + "0010" + "1" + "1" +  // forward
                               "1" + "10" + "1" + "1" + "1" + "1" +     // interpolated
                               "011" + "010" + "1" + "1";               // skip, backward
  EXPECT_EQ(p.Code(8), Aligned(Slice(0, 4) + row_bits) + Aligned(Slice(1, 4) + row_bits));
}

TEST(PictureCoding, FieldBMacroblocksFromTheOppositeParityAreNeverSkipped) {
  for (int select = 0; select < 2; ++select) {
    CodedPicture p(false, B_TYPE);
    Picture &pic = *p.f.picture;
    pic.picture_structure = TOP_FIELD;
    pic.frame_pred_frame_dct = false;
    for (MacroBlock &mb : pic.macroblocks)
      CodedPicture::SetMode(mb, Mode(MB_FORWARD, MOTION_FIELD, 0, 0, select));
    // Forward not coded, field_motion_type 01, the field select, zero vector.
    const std::string mb_bits = std::string("0010") + "01" + (select ? "1" : "0") + "1" + "1";
    const std::string row_bits = select ? "1" + mb_bits + "1" + mb_bits + "1" + mb_bits + "1" + mb_bits
                                        : "1" + mb_bits + "010" + mb_bits;
    EXPECT_EQ(p.Code(8), Aligned(Slice(0, 8) + row_bits) + Aligned(Slice(1, 8) + row_bits))
        << "vert_field_select " << select;
  }
}

TEST(PictureCoding, QuantiserChangesOnlyWithCoefficients) {
  CodedPicture p(true, P_TYPE);
  for (MacroBlock &mb : p.f.picture->macroblocks)
    CodedPicture::SetMode(mb, Mode(0, MOTION_FRAME));
  CodedPicture::SetMode(p.At(0, 1), Mode(MB_INTRA, 0));
  CodedPicture::SetMode(p.At(1, 1), Mode(MB_INTRA, 0));
  p.At(1, 0).dct_blocks[0][0] = 10;  // quantises to level 1 at scale 10

  // All-zero intra blocks: DC size 0 and end of block, four luminance then
  // two chrominance.
  const std::string intra_blocks = "10010" "10010" "10010" "10010" "0010" "0010";
  // Row 0: the zero-vector macroblock's 8 is not transmitted; the intra
  // one carries 10 (Table B-3 intra+quant, code 5); 12 and 6 are never sent.
  const std::string row0 = "1" + kPForwardZero + "1" + "000001" + "00101" + intra_blocks + "011" +
                           kPForwardZero;
  // Row 1 starts with 10 in force: no MB_QUANT for either coded macroblock.
  const std::string row1 = std::string("1") + "01" + "1010" + "10" "10" +  // pattern, block 0
                           "1" + "00011" + intra_blocks + "011" + kPForwardZero;
  EXPECT_EQ(p.Code(4, {8, 10, 12, 6, 10, 10, 20, 6}),
            Aligned(Slice(0, 2) + row0) + Aligned(Slice(1, 5) + row1));
  EXPECT_EQ(p.At(0, 0).mquant, 8) << "the controller's choice stays on the macroblock";
}

TEST(PictureCoding, IntraMacroblocksOfIPictures) {
  CodedPicture p(true, I_TYPE);
  const std::string intra_blocks = "10010" "10010" "10010" "10010" "0010" "0010";
  const std::string quant = std::string("1") + "01" + "00011" + intra_blocks;  // intra+quant, 6
  const std::string plain = std::string("1") + "1" + intra_blocks;
  EXPECT_EQ(p.Code(8, {6, 6, 6, 8, 8, 8, 8, 8}),
            Aligned(Slice(0, 4) + quant + plain + plain + "1" + "01" + "00100" + intra_blocks) +
                Aligned(Slice(1, 4) + plain + plain + plain + plain));
}

// ---------------------------------------------------------------------------
// Motion vectors of one direction and the predictors they leave behind

struct MvsCase {
  const char *name;
  int structure;
  int motion_type;
  bool backward;
  int vec[2][2];     // [r][x, y]
  int select[2];     // vert_field_select[r]
  int dmv[2];
  int pmv[2][2];     // PMV[r][s] before
  const char *bits;
  int pmv_after[2][2];
};

TEST(PictureCoding, MotionVectorsOfEachPredictionKind) {
  const MvsCase cases[] = {
      // Horizontal f_code 2, vertical 1: horizontal 2 is motion code 1,
      // residual 1; the predictor repeats for the second vector.
      {"frame/frame", FRAME_PICTURE, MOTION_FRAME, false, {{2, -1}, {0, 0}}, {0, 0}, {0, 0},
       {{0, 0}, {5, 5}}, "01" "0" "1" "011", {{2, -1}, {2, -1}}},
      // Field vectors of frame pictures: vertical halves on both sides,
      // by arithmetic shift (-6 >> 1 = -3, -3 >> 1 = -2, -1 >> 1 = -1).
      {"frame/field", FRAME_PICTURE, MOTION_FIELD, false, {{3, -6}, {-2, 7}}, {1, 0}, {0, 0},
       {{1, -3}, {0, -1}}, "1" "01" "0" "1" "011" "0" "01" "1" "1" "000011" "0", {{3, -6}, {-2, 7}}},
      {"frame/dual prime", FRAME_PICTURE, MOTION_DUAL_PRIME, false, {{4, -2}, {0, 0}}, {0, 0}, {1, -1},
       {{0, 0}, {0, 0}}, "001" "0" "1" "10" "011" "11", {{4, -2}, {4, -2}}},
      {"field/field backward", TOP_FIELD, MOTION_FIELD, true, {{1, -1}, {9, 9}}, {1, 0}, {0, 0},
       {{0, 0}, {0, 0}}, "1" "010" "011", {{1, -1}, {1, -1}}},
      {"field/16x8 backward", BOTTOM_FIELD, MOTION_16X8, true, {{1, 1}, {-1, -1}}, {0, 1}, {0, 0},
       {{0, 0}, {1, 1}}, "0" "010" "010" "1" "0011" "0011", {{1, 1}, {-1, -1}}},
      {"field/dual prime", TOP_FIELD, MOTION_DUAL_PRIME, false, {{-1, 3}, {0, 0}}, {0, 0}, {0, 1},
       {{0, 0}, {0, 0}}, "01" "1" "0" "0" "0001" "0" "10", {{-1, 3}, {-1, 3}}},
  };
  for (const MvsCase &c : cases) {
    PictureFixture f(false);
    Picture &pic = *f.picture;
    pic.picture_structure = c.structure;
    const int s = c.backward ? 1 : 0;
    pic.f_code[s][0] = c.backward ? 1 : 2;
    pic.f_code[s][1] = 1;
    pic.f_code[1 - s][0] = pic.f_code[1 - s][1] = 1;
    MotionEst me = Mode(c.backward ? MB_BACKWARD : MB_FORWARD, c.motion_type);
    for (int r = 0; r < 2; ++r) {
      me.vec[r][s][0] = c.vec[r][0];
      me.vec[r][s][1] = c.vec[r][1];
      me.vert_field_select[r][s] = c.select[r];
      pic.PMV[r][s][0] = c.pmv[r][0];
      pic.PMV[r][s][1] = c.pmv[r][1];
      pic.PMV[r][1 - s][0] = pic.PMV[r][1 - s][1] = 77;
    }
    me.dmv[0] = c.dmv[0];
    me.dmv[1] = c.dmv[1];
    pic.PutMVs(me, c.backward);
    EXPECT_EQ(f.Bits(), c.bits) << c.name;
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(pic.PMV[r][s][0], c.pmv_after[r][0]) << c.name << " PMV[" << r << "]";
      EXPECT_EQ(pic.PMV[r][s][1], c.pmv_after[r][1]) << c.name << " PMV[" << r << "]";
      EXPECT_EQ(pic.PMV[r][1 - s][0], 77) << c.name << ": the other direction is untouched";
    }
  }
}

TEST(PictureCoding, SkippableModes) {
  PictureFixture f(false);
  Picture &pic = *f.picture;
  pic.Reset_MV_Pred();
  const MotionEst none = Mode(0, MOTION_FRAME), fwd = Mode(MB_FORWARD, MOTION_FRAME),
                  fwd_moved = Mode(MB_FORWARD, MOTION_FRAME, 2, 0),
                  fwd_field = Mode(MB_FORWARD, MOTION_FIELD), bi = Mode(MB_FORWARD | MB_BACKWARD, MOTION_FRAME);
  struct Case {
    int type, structure;
    MotionEst cur, prev;
    bool skippable;
  } cases[] = {
      {I_TYPE, FRAME_PICTURE, none, none, false},
      {P_TYPE, FRAME_PICTURE, none, fwd, true},
      {P_TYPE, FRAME_PICTURE, fwd, fwd, false},
      {B_TYPE, FRAME_PICTURE, fwd, fwd, true},
      {B_TYPE, FRAME_PICTURE, fwd, bi, false},
      {B_TYPE, FRAME_PICTURE, fwd_moved, fwd_moved, false},  // vector differs from PMV
      {B_TYPE, FRAME_PICTURE, fwd_field, fwd_field, false},  // frame pictures skip frame prediction
      {B_TYPE, TOP_FIELD, fwd_field, fwd_field, true},
      {B_TYPE, TOP_FIELD, fwd, fwd, false},  // field pictures skip field prediction
      {B_TYPE, BOTTOM_FIELD, fwd_field, fwd_field, false},  // selects the top field
  };
  for (Case &c : cases) {
    pic.picture_coding_type = c.type;
    pic.picture_structure = c.structure;
    EXPECT_EQ(pic.SkippableMotionMode(c.cur, c.prev), c.skippable)
        << "type " << c.type << " structure " << c.structure << " mb_type " << c.cur.mb_type;
  }
}

}  // namespace

// Workers quantise each macroblock at a guess of its quantiser and at the
// quantisers next to it; the coding keeps the levels of the one the rate
// control then gives, or quantises anew when none was: the outcome is the
// plain quantisation at the rate control's quantiser either way.
TEST(PictureCoding, QuantisingAheadKeepsOnlyLevelsOfTheRightQuantiser) {
  for (const int trellis : {0, 1}) {
    PictureFixture f(false, 32, 96);  // 2 x 6 macroblocks
    f.setup.params.trellis_quant = trellis;
    Picture &pic = *f.picture;
    pic.q_scale_type = 1;
    pic.scan_table = zig_zag_scan;
    const size_t count = pic.macroblocks.size();
    std::vector<int> quants, guesses;
    unsigned seed = 12345;
    for (size_t k = 0; k < count; ++k) {
      MacroBlock &mb = pic.macroblocks[k];
      CodedPicture::SetMode(mb, Mode(k % 3 == 0 ? MB_INTRA : MB_FORWARD, MOTION_FRAME));
      short *coefficients = &mb.dct_blocks[0][0];
      for (int i = 0; i < 6 * 64; ++i) {
        seed = seed * 1103515245u + 12345u;
        coefficients[i] = static_cast<short>(static_cast<int>((seed >> 16) % 401) - 200);
      }
      // Non-linear quantisers 4 to 8 step by one; the guesses are right, one
      // step off either way, or three off.
      quants.push_back(4 + static_cast<int>(k * 7 % 5));
      const int off[] = {0, 1, -1, 3};
      guesses.push_back(quants.back() + off[k % 4]);
    }
    std::vector<std::vector<short>> levels(count);
    std::vector<int> cbps(count), final_quants(count);
    for (size_t k = 0; k < count; ++k) {
      MacroBlock &mb = pic.macroblocks[k];
      mb.mquant = quants[k];
      mb.Quantize(f.quantizer);
      levels[k].assign(&mb.qdct_blocks[0][0], &mb.qdct_blocks[0][0] + 6 * 64);
      cbps[k] = mb.cbp;
      final_quants[k] = mb.mquant;
    }

    ScriptedRateCtl ratectl(f.setup.params, quants[0], quants);
    pic.StartQuantisingAhead(true, ratectl);
    // The workers well ahead of the coding: past the first row, they also
    // quantise at the neighbours of their guesses.
    for (size_t k = 0; k < count; ++k) {
      pic.latest_mquant.store(guesses[k]);  // the base stays 0: the guess is this
      pic.MarkTransformed(pic.macroblocks[k]);
      ASSERT_EQ(pic.quantised_ahead[k].at[0], guesses[k]) << "macroblock " << k;
    }
    for (size_t k = 0; k < count; ++k) {
      MacroBlock &mb = pic.macroblocks[k];
      pic.QuantiseUnlessAhead(mb, ratectl);
      const std::vector<short> got(&mb.qdct_blocks[0][0], &mb.qdct_blocks[0][0] + 6 * 64);
      EXPECT_EQ(got, levels[k]) << "trellis " << trellis << ", macroblock " << k;
      EXPECT_EQ(mb.cbp, cbps[k]) << "trellis " << trellis << ", macroblock " << k;
      EXPECT_EQ(mb.mquant, final_quants[k]) << "trellis " << trellis << ", macroblock " << k;
      EXPECT_EQ(pic.latest_mquant.load(), quants[k]);
    }
  }
}
