// The cost-based mode choice: its bit counts agree with what the coder
// writes, and it trades prediction error against those bits.
#include <gtest/gtest.h>

#include <string>

#include "coder_test_support.h"
#include "codingtables.h"
#include "macroblock.h"
#include "mode_decision.h"
#include "motionest.h"
#include "mpeg2encoptions.h"
#include "picture.h"

using namespace quarnkit;

using coder_test::PictureFixture;

namespace {

TEST(ModeDecision, VectorDifferenceBitsEqualTheCodersForEveryFCode) {
  for (int f_code = 1; f_code <= 5; ++f_code) {
    const int f = 1 << (f_code - 1);
    // The whole range, and differences the coder wraps into it.
    for (int delta = -32 * f + 1; delta < 32 * f; ++delta) {
      PictureFixture fixture(false);
      fixture.coding().PutMV(delta, f_code);
      EXPECT_EQ(static_cast<size_t>(motion_vector_bits(delta, f_code)), fixture.Bits().size())
          << "delta " << delta << " f_code " << f_code;
    }
  }
}

struct VectorsCase {
  const char *name;
  int structure;
  int mb_type;
  int motion_type;
  int vec[2][2];
  int pmv[2][2];
};

TEST(ModeDecision, VectorBitsAndPredictorsFollowTheCoder) {
  const VectorsCase cases[] = {
      {"frame/frame forward", FRAME_PICTURE, MB_FORWARD, MOTION_FRAME, {{7, -3}, {0, 0}}, {{2, 2}, {2, 2}}},
      {"frame/frame backward", FRAME_PICTURE, MB_BACKWARD, MOTION_FRAME, {{-40, 9}, {0, 0}}, {{0, 0}, {0, 0}}},
      {"frame/field forward", FRAME_PICTURE, MB_FORWARD, MOTION_FIELD, {{3, -6}, {-2, 7}}, {{1, -3}, {0, -1}}},
      {"frame/field backward", FRAME_PICTURE, MB_BACKWARD, MOTION_FIELD, {{-5, 4}, {6, -9}}, {{-5, 4}, {8, 8}}},
      {"frame/dual prime", FRAME_PICTURE, MB_FORWARD, MOTION_DUAL_PRIME, {{4, -2}, {0, 0}}, {{1, 5}, {1, 5}}},
      {"field/field", TOP_FIELD, MB_FORWARD, MOTION_FIELD, {{1, -1}, {9, 9}}, {{0, 0}, {0, 0}}},
      {"field/16x8", BOTTOM_FIELD, MB_BACKWARD, MOTION_16X8, {{1, 1}, {-31, -1}}, {{0, 0}, {1, 1}}},
      {"field/dual prime", TOP_FIELD, MB_FORWARD, MOTION_DUAL_PRIME, {{-1, 3}, {0, 0}}, {{6, 6}, {6, 6}}},
  };
  for (const VectorsCase &c : cases) {
    PictureFixture f(false);
    Picture &pic = *f.picture;
    pic.picture_structure = c.structure;
    pic.f_code[0][0] = 2;
    pic.f_code[0][1] = 1;
    pic.f_code[1][0] = 3;
    pic.f_code[1][1] = 2;
    const int s = (c.mb_type & MB_BACKWARD) ? 1 : 0;
    MotionEst me;
    me.mb_type = c.mb_type;
    me.motion_type = c.motion_type;
    me.dmv = MotionVector{{1, -1}};
    int pmv[2][2][2] = {};
    for (int r = 0; r < 2; ++r) {
      me.vec[r][s] = MotionVector{{c.vec[r][0], c.vec[r][1]}};
      me.vert_field_select[r][s] = r;
      pic.PMV[r][s][0] = pmv[r][s][0] = c.pmv[r][0];
      pic.PMV[r][s][1] = pmv[r][s][1] = c.pmv[r][1];
    }
    const int counted = motion_vectors_bits(pic, me, s == 1, pmv);
    pic.PutMVs(me, s == 1);
    EXPECT_EQ(static_cast<size_t>(counted), f.Bits().size()) << c.name;
    for (int r = 0; r < 2; ++r)
      for (int t = 0; t < 2; ++t)
        EXPECT_EQ(pmv[r][s][t], pic.PMV[r][s][t]) << c.name << " PMV[" << r << "][" << t << "]";
  }
}

// Two modes of nearly equal prediction error: a long vector and the zero
// vector without motion compensation. The least error wins by variance;
// by cost the vector's bits outweigh the few units of error it saves, and
// less so as the quantiser falls.
TEST(ModeDecision, VectorBitsOutweighASmallPredictionGain) {
  struct Case {
    int mquant;
    int error_saved;
    bool zero_chosen;
  } const cases[] = {{16, 40, true}, {16, 4000, false}, {2, 40, false}};
  for (const Case &c : cases) {
    PictureFixture f(false, 64, 32);
    Picture &pic = *f.picture;
    pic.picture_coding_type = P_TYPE;
    pic.picture_structure = FRAME_PICTURE;
    pic.frame_pred_frame_dct = true;
    pic.f_code[0][0] = pic.f_code[0][1] = 3;
    for (MacroBlock &mb : pic.macroblocks) {
      MotionEst intra, zero, moved;
      intra.mb_type = MB_INTRA;
      intra.pred_error = 1 << 20;
      zero.mb_type = 0;
      zero.motion_type = MOTION_FRAME;
      zero.pred_error = 5000;
      moved.mb_type = MB_FORWARD;
      moved.motion_type = MOTION_FRAME;
      moved.vec[0][0] = MotionVector{{27, -19}};
      moved.pred_error = zero.pred_error - c.error_saved;
      mb.best_of_kind_me = {intra, zero, moved};
      mb.SelectCodingModeOnVariance();
      ASSERT_EQ(mb.chosen_me->mb_type, MB_FORWARD);
    }
    choose_coding_modes_by_cost(pic, c.mquant);
    for (const MacroBlock &mb : pic.macroblocks)
      EXPECT_EQ(mb.chosen_me->mb_type == 0, c.zero_chosen)
          << "mquant " << c.mquant << " saved " << c.error_saved;
  }
}

// One coefficient of a non-intra block against the bits it and the header
// cost: worth keeping only while the error it removes outweighs them.
TEST(ModeDecision, SkipCostsLessOnlyWhenTheLevelsRemoveLittleError) {
  struct Case {
    const char *name;
    int scale;
    int position;     // raster index of the one coefficient
    int coefficient;
    int level;
    int header_bits;
    bool skip;
  } const cases[] = {
      {"a unit level where the coefficient is small", 16, 1, 16, 1, 6, true},
      {"a unit level on a coefficient it fits", 16, 1, 32, 1, 1, false},
      {"the same level under a costly header", 16, 1, 32, 1, 60, true},
      // Its run-level code and the end of block tip this one.
      {"a unit level its codes outweigh", 16, 1, 23, 1, 1, true},
      {"a large level", 8, 0, 160, 19, 6, false},
      {"a large level at the finest scale", 2, 9, 40, 19, 6, false},
  };
  for (const Case &c : cases) {
    PictureFixture f(false);
    Picture &pic = *f.picture;
    pic.picture_coding_type = B_TYPE;
    pic.scan_table = zig_zag_scan;
    short dct[6][64] = {}, qdct[6][64] = {};
    dct[0][c.position] = static_cast<short>(c.coefficient);
    qdct[0][c.position] = static_cast<short>(c.level);
    EXPECT_EQ(skip_costs_less(pic, dct, qdct, 32, c.scale, c.header_bits), c.skip) << c.name;
  }
}

// A P macroblock predicted with the zero vector from the reference of the
// same parity is what a skipped one stands for: with skips by cost it may
// be skipped, with any other vector or field it may not.
TEST(ModeDecision, ZeroVectorPMacroblocksAreSkippableWithSkipsByCost) {
  struct Case {
    const char *name;
    int structure;
    int motion_type;
    int vec[2];
    int field_select;
    bool skippable;
  } const cases[] = {
      {"frame, zero vector", FRAME_PICTURE, MOTION_FRAME, {0, 0}, 0, true},
      {"frame, moved", FRAME_PICTURE, MOTION_FRAME, {0, 2}, 0, false},
      {"frame, field prediction", FRAME_PICTURE, MOTION_FIELD, {0, 0}, 0, false},
      {"top field, same parity", TOP_FIELD, MOTION_FIELD, {0, 0}, 0, true},
      {"top field, other parity", TOP_FIELD, MOTION_FIELD, {0, 0}, 1, false},
      {"bottom field, same parity", BOTTOM_FIELD, MOTION_FIELD, {0, 0}, 1, true},
      {"bottom field, other parity", BOTTOM_FIELD, MOTION_FIELD, {0, 0}, 0, false},
      {"bottom field, moved", BOTTOM_FIELD, MOTION_FIELD, {1, 0}, 1, false},
  };
  for (const Case &c : cases)
    for (int mode : {MODE_DECISION_COST, MODE_DECISION_COST_SKIPS}) {
      PictureFixture f(false);
      f.setup.params.mode_decision = mode;
      Picture &pic = *f.picture;
      pic.picture_coding_type = P_TYPE;
      pic.picture_structure = c.structure;
      MotionEst me, previous;
      me.mb_type = MB_FORWARD;
      me.motion_type = c.motion_type;
      me.vec[0][0] = MotionVector{{c.vec[0], c.vec[1]}};
      me.vert_field_select[0][0] = c.field_select;
      EXPECT_EQ(pic.SkippableMotionMode(me, previous), c.skippable && mode == MODE_DECISION_COST_SKIPS)
          << c.name << ", mode decision " << mode;
    }
}

}  // namespace
