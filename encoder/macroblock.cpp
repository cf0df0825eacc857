/*
 * Carries one macroblock through encoding: motion search and mode choice, prediction and forward
 * transform, then inverse quantisation and transform into the reconstruction. The steps hand their
 * results on through the macroblock's own fields. The mode choice points chosen_me at a candidate,
 * Transform stores dct_type, and ITransform reads both, so reconstruction has to come after them.
 */
#include "macroblock.h"

#include <climits>

#include "encoderparams.h"
#include "imageplanes.h"
#include "mbtransform.h"
#include "mode_decision.h"
#include "motionsearch.h"
#include "picture.h"
#include "quarn_assert.h"

namespace quarnkit {

namespace {

// Intra coding costs more bits than its prediction error suggests (no
// vectors, but every DC coefficient): the handicap intra candidates carry.
constexpr int kIntraHandicap = 2304;

}  // namespace

MacroBlock::MacroBlock(Picture &parent, unsigned x, unsigned y, short (*dct)[64],
                       short (*qdct)[64])
    : picture(&parent),
      topleft_x(static_cast<int>(x)),
      topleft_y(static_cast<int>(y)),
      topleft(static_cast<int>(x), static_cast<int>(y)),
      halfpel_topleft(2 * static_cast<int>(x), 2 * static_cast<int>(y)),
      dct_blocks(dct),
      qdct_blocks(qdct) {}

void MacroBlock::MotionEstimateAndModeSelect() {
  MotionEstimate();
  SelectCodingModeOnVariance();
}

void MacroBlock::ChooseRowCodingModes() {
  const int mb_width = picture->encparams.mb_width;
  const size_t k = picture->IndexOf(*this);
  // Only the macroblock in column 0 does the work, for its whole row: with mb_width 45, index 90
  // handles row 2 and index 91 does nothing.
  if (k % static_cast<size_t>(mb_width) == 0)
    choose_row_coding_modes_by_cost(*picture, picture->mode_decision_quant,
                                    static_cast<int>(k / static_cast<size_t>(mb_width)));
}

void MacroBlock::Encode() {
  Predict();
  Transform();
  picture->MarkTransformed(*this);
}

void MacroBlock::Reconstruct() {
  // ITransform takes its coefficients from qdct_blocks, so they must be dequantised first.
  IQuantize(picture->quantizer);
  ITransform();
}

void MacroBlock::ReconstructWhenCoded() { picture->ReconstructWhenCoded(*this); }

void MacroBlock::MotionEstimateAhead() {
  picture->SubSampleOnce();
  picture->AwaitReferenceRows(*this);
  MotionEstimateAndModeSelect();
}

void MacroBlock::SelectCodingModeOnVariance() {
  // Intra has to be the first candidate: ForceIFrame and the forward fallback below both take the
  // front entry. The chosen pointers refer into this vector, so resizing it later could leave them
  // dangling.
  quarn_assert(best_of_kind_me.begin()->mb_type == MB_INTRA);
  int best = INT_MAX;
  for (MotionEst &candidate : best_of_kind_me) {
    // An intra error of 5000 scores 7304 and loses to an inter candidate at 7000; on equal scores
    // the earlier entry stays.
    const int score = candidate.pred_error + (candidate.mb_type == MB_INTRA ? kIntraHandicap : 0);
    if (score < best) {
      best = score;
      chosen_me = &candidate;
    }
  }
  // The best candidate a P picture could use: the cheapest without
  // backward prediction, the intra candidate when there is none.
  chosen_fwd_me = &best_of_kind_me.front();
  best = INT_MAX;
  for (MotionEst &candidate : best_of_kind_me) {
    // This also passes over bidirectional candidates, which carry the backward flag too.
    if (candidate.mb_type & MB_BACKWARD)
      continue;
    const int score = candidate.pred_error + (candidate.mb_type == MB_INTRA ? kIntraHandicap : 0);
    if (score < best) {
      best = score;
      chosen_fwd_me = &candidate;
    }
  }
}

void MacroBlock::ForceIFrame() {
  auto i = best_of_kind_me.begin();
  quarn_assert(i->mb_type == MB_INTRA);
  chosen_me = &*i;
}

// Needs SelectCodingModeOnVariance to have run, since the row choice by cost sets chosen_me alone.
void MacroBlock::ForcePFrame() { chosen_me = chosen_fwd_me; }

namespace {

PlaneLayout plane_layout(const EncoderParams &params) {
  return {params.buffer_width, params.buffer_chroma_width, params.picture_buffer_width,
          params.picture_chroma_width};
}

}  // namespace

void MacroBlock::Transform() {
  Picture &pic = *picture;
  dct_type = transform_macroblock(pic.src_img->Planes(), pic.pred_img->Planes(), topleft_x,
                                  topleft_y, plane_layout(pic.encparams), pic.picture_structure,
                                  pic.frame_pred_frame_dct, dct_blocks);
}

void MacroBlock::ITransform() {
  Picture &pic = *picture;
  // 63 sets all six block bits, so an intra macroblock has every block inverse transformed
  // whatever cbp holds.
  itransform_macroblock(pic.pred_img->Planes(), pic.rec_img->Planes(), topleft_x, topleft_y,
                        plane_layout(pic.encparams), pic.picture_structure, dct_type,
                        (chosen_me->mb_type & MB_INTRA) ? 63 : cbp, qdct_blocks);
}

}  // namespace quarnkit
