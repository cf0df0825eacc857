// One 16x16 area of a picture: its position, its coefficient blocks, the
// candidate coding modes found for it and the one chosen, and the
// operations the despatcher runs on it.
#ifndef QUARN_MACROBLOCK_H
#define QUARN_MACROBLOCK_H

#include <cstdint>
#include <vector>

#include "motionest.h"

namespace quarnkit {

class Picture;
class Quantizer;

class MacroBlock {
 public:
  MacroBlock(Picture &picture, unsigned x, unsigned y, short (*dct_blocks)[64],
             short (*qdct_blocks)[64]);

  Picture &ParentPicture() const { return *picture; }
  int TopleftX() const { return topleft_x; }
  int TopleftY() const { return topleft_y; }
  short (*RawDCTblocks() const)[64] { return dct_blocks; }
  short (*QuantDCTblocks() const)[64] { return qdct_blocks; }
  int BaseLumVariance() const { return chosen_me->pred_error; }

  // Job entry points (run on worker threads, one macroblock each).
  void MotionEstimateAndModeSelect();
  // The same ahead of the coding thread: sub-sampling the picture first
  // where that was left to the search, following the coding of a reference
  // still in progress (see Picture::reference_in_progress).
  void MotionEstimateAhead();
  // At the first macroblock of a row, the coding modes of the whole row by
  // cost (see Picture::mode_decision_quant); elsewhere nothing.
  void ChooseRowCodingModes();
  void Encode();
  void ForceIFrame();
  void ForcePFrame();
  // Inverse quantisation and transform of this macroblock into the
  // picture's reconstruction.
  void Reconstruct();
  // Reconstruct, once the coding thread has quantised this macroblock.
  void ReconstructWhenCoded();

  void MotionEstimate();
  void FrameMEs();
  void FieldME();
  // The best dual-prime prediction of a frame macroblock from the field
  // searches against each reference field ([reference field][macroblock
  // field]); false when no position qualifies.
  bool FrameDualPrimeCand(const uint8_t *ref, const SubSampledImg &ssmb,
                          const MotionCand (&field_cands)[2][2], MotionCand &best_mc,
                          MotionVector &min_dpmv);
  void SelectCodingModeOnVariance();
  void Predict();
  void Transform();
  void ITransform();
  void Quantize(Quantizer &quantizer);
  void IQuantize(Quantizer &quantizer);

  Picture *picture;
  int topleft_x, topleft_y;
  Coord topleft, halfpel_topleft;
  short (*dct_blocks)[64];
  short (*qdct_blocks)[64];
  int src_lum_mean = 0;
  int src_lum_variance = 0;
  bool dct_type = false;
  int mquant = 0;
  int cbp = 0;
  double activity = 0.0;
  std::vector<MotionEst> best_of_kind_me;
  MotionEst *chosen_me = nullptr;
  MotionEst *chosen_fwd_me = nullptr;
  // A mode the cost-based choice adds to the searched ones (B pictures: the
  // previous macroblock's, with the vector predictors, which may be skipped).
  MotionEst predictor_mode;
};

}  // namespace quarnkit

#endif
