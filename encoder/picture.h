// One coded picture (a frame, or one field when fields are coded): its
// header parameters, images, references, macroblocks, output fragment,
// coder prediction state and rate-control statistics.
#ifndef QUARN_PICTURE_H
#define QUARN_PICTURE_H

#include <atomic>
#include <memory>
#include <vector>

#include "macroblock.h"
#include "picturestructure.h"
#include "streamstate.h"

namespace quarnkit {

class EncoderParams;
class ElemStrmWriter;
class ImagePlanes;
class MPEG2CodingBuf;
class Quantizer;
class RateCtl;
class ReconstructionProgress;  // internal to the library

// Prediction state of the variable-length coder, reset at every slice.
struct CodingPredictors {
  int dct_dc_pred[3];  // relative to the reset value, so reset means 0
  int PMV[2][2][2];    // [first/second vector][forward/backward][horizontal/vertical]
  void Reset_DC_DCT_Pred() { dct_dc_pred[0] = dct_dc_pred[1] = dct_dc_pred[2] = 0; }
  void Reset_MV_Pred() {
    for (auto &r : PMV)
      for (auto &s : r)
        s[0] = s[1] = 0;
  }
};

// The scratch of one picture's encoding: its prediction and its transformed
// and quantised blocks, all rewritten whenever the picture is (re-)coded and
// unused in between. Pictures coded one after another can share one, which
// saves allocating and first touching it for every picture in flight.
// How many quantisers a worker quantises a macroblock at: its guess and
// the neighbouring quantisers on either side (at the low quantisers of high
// rates, a guess that misses is mostly one step off).
constexpr int kQuantGuesses = 3;

// A worker's quantisations of one macroblock: for each guess, the
// quantiser (0: none), the coded blocks and the quantiser the quantisation
// left (raised where levels saturate). The first guess's levels are the
// macroblock's own; the others' are kept aside.
struct QuantisedAhead {
  int at[kQuantGuesses];
  int cbp[kQuantGuesses];
  int mquant[kQuantGuesses];
};

struct PictureWorkspace {
  explicit PictureWorkspace(EncoderParams &encparams);
  ~PictureWorkspace();
  PictureWorkspace(const PictureWorkspace &) = delete;
  PictureWorkspace &operator=(const PictureWorkspace &) = delete;
  ImagePlanes *pred_img;
  short (*dct_blocks)[64];
  short (*qdct_blocks)[64];
  // The workers' quantisations ahead of the coding (see
  // Picture::quantise_ahead): per macroblock, the other guesses' levels.
  std::vector<QuantisedAhead> quantised_ahead;
  short (*other_guess_levels)[64];
};

class Picture : public CodingPredictors {
 public:
  // Without a shared workspace the picture has one of its own.
  Picture(EncoderParams &encparams, ElemStrmWriter &writer, Quantizer &quantizer,
          PictureWorkspace *shared_workspace = nullptr);
  ~Picture();
  Picture(const Picture &) = delete;
  Picture &operator=(const Picture &) = delete;

  void SetFrameParams(const StreamState &ss, int field);
  void SetFieldParams(int field);
  void MotionSubSampledLum();
  // The sub-sampling left to the motion search's first macroblock (the
  // search ahead of the coding thread, which then starts coding sooner).
  void DeferSubSampling() { subsampled.store(kSubSamplingDeferred, std::memory_order_relaxed); }
  // Sub-samples unless done or under way elsewhere, whose end it waits for.
  void SubSampleOnce();
  void PutHeaders();
  void QuantiseAndCode(RateCtl &ratectl);
  // Progress of the workers' transforms: the coding of a macroblock may
  // start once its own transform is done; and of the coding: its
  // reconstruction may start once it is quantised.
  void ClearProgress();
  // With quantise_ahead, the worker also quantises the macroblock at the
  // quantiser the coding used last (see QuantiseUnlessAhead).
  void MarkTransformed(MacroBlock &mb);
  // (Called by the coding, which it counts in transform_waits.)
  void WaitTransformed(size_t k);
  // Reconstructs the macroblock once it is coded, unless another thread
  // does (see ReconstructionProgress).
  void ReconstructWhenCoded(MacroBlock &mb);
  // Returns once the whole picture is reconstructed, reconstructing what
  // nobody has yet.
  void FinishReconstruction();
  // Before the macroblock's motion search: waits for (and helps with) the
  // rows of reference_in_progress that the search may read.
  void AwaitReferenceRows(const MacroBlock &mb);
  // The position of one of this picture's macroblocks in raster order.
  size_t IndexOf(const MacroBlock &mb) const {
    return static_cast<size_t>(&mb - macroblocks.data());
  }
  // The macroblock's levels are written out (and, without workers, it is
  // reconstructed at once).
  void CodingDone(MacroBlock &mb);
  void PrefetchForEncode(const MacroBlock &mb) const;
  // Without workers the coding loop does each macroblock's transform and
  // reconstruction itself, next to its coding while its data is in cache.
  bool transform_while_coding = false;
  bool reconstruct_while_coding = false;
  // The workers quantise each macroblock they transform at a guess of its
  // quantiser (the rate control's latest base with the macroblock's own
  // activity boost) and, when they are well ahead of the coding, its
  // neighbours. The coding, which alone knows the quantiser (the rate
  // control follows the bits written so far), keeps the workers' levels
  // when the guess was right, which it mostly is (the base changes every
  // few macroblocks), and quantises again otherwise: the levels are the
  // same either way, the serial share of the picture smaller.
  bool quantise_ahead = false;
  // Quantises the macroblock at the rate control's quantiser unless a
  // worker already did, and publishes the rate control's base for the
  // workers' next guesses.
  void QuantiseUnlessAhead(MacroBlock &mb, RateCtl &ratectl);
  // Starts the guesses of a picture's coding at the rate control's state.
  void StartQuantisingAhead(bool workers, RateCtl &ratectl);
  void PutHeader();
  void PutCodingExt();
  void PutSliceHdr(int mb_row, int mquant);
  bool SkippableMotionMode(MotionEst &cur, MotionEst &prev);
  bool ZeroVectorPrediction(const MotionEst &me) const;
  int CodedHeaderBits(const MotionEst &me, int mb_type, int address_increment) const;
  void PutMVs(MotionEst &me, bool backward);
  void PutDCTBlocks(MacroBlock &mb, int mb_type);
  void PutTrailers(int padding_bytes);
  // Reconstructs I and P pictures (and B pictures too when asked, for a
  // client that wants to see every picture as a decoder does).
  void Reconstruct(bool b_pictures_too = false);
  void CommitCoding();
  void DiscardCoding();
  int EncodedSize() const;
  double IntraCodedBlocks() const;
  void SetComplexity(double c) { complexity = c; }
  bool FinalFieldOfRefFrame() const { return picture_coding_type != B_TYPE && final_field; }

  // A 16x16 block at this field position (half-pels) lies inside a field.
  bool InRangeFieldMVRef(const Coord &c) const;
  // The vector lies within the forward search range.
  bool Legal(const MotionVector &v) const;

  double VarSumBestMotionComp();
  double MinVarBestMotionComp();
  double VarSumBestFwdMotionComp();
  double ActivityBestMotionComp();

  MacroBlock *previous_mb = nullptr;
  EncoderParams &encparams;
  Quantizer &quantizer;
  MPEG2CodingBuf *coding = nullptr;
  PictureWorkspace *own_workspace = nullptr;
  short (*dct_blocks)[64] = nullptr;
  short (*qdct_blocks)[64] = nullptr;
  std::vector<MacroBlock> macroblocks;
  // Per macroblock, the forward vector its search found (kNoFoundVector
  // where none), for the predictive searches of later pictures.
  std::vector<MotionVector> found_vectors;
  std::unique_ptr<std::atomic<bool>[]> transformed;  // per macroblock
  std::unique_ptr<ReconstructionProgress> reconstruction;
  // A reference whose coding is still under way while this picture's
  // motion search runs (the search runs ahead of the coding thread); null
  // when the references are complete.
  Picture *reference_in_progress = nullptr;
  enum : int { kSubSamplingDeferred, kSubSampling, kSubSampled };
  std::atomic<int> subsampled{kSubSampled};
  // The quantiser the coding chose last and the rate control's base then
  // (0: none), the workers' guess.
  std::atomic<int> latest_mquant{0};
  std::atomic<double> latest_quant_base{0.0};
  // The macroblocks the coding has quantised so far.
  std::atomic<size_t> coding_at{0};
  // The quantiser at which the modes are chosen by cost (the rate
  // control's first for the picture), for the workers that choose them.
  int mode_decision_quant = 0;
  // Whether the workers also quantise at the neighbours of their guesses
  // (set before the transforms start).
  bool guess_neighbours = true;
  // The macroblocks whose transform the coding had to wait for.
  int transform_waits = 0;
  int GuessQuant(const MacroBlock &mb) const;
  void QuantiseAhead(MacroBlock &mb, QuantisedAhead &ahead);
  QuantisedAhead *quantised_ahead = nullptr;  // per macroblock
  short (*other_guess_levels)[64] = nullptr;  // kQuantGuesses - 1 per macroblock

  int decode_num = 0;
  int present = 0;
  bool end_stream = false;
  bool final_field = true;
  // The second field's first field (whose picture stands for the whole
  // frame as a reference); null for a frame picture or a first field.
  Picture *first_field = nullptr;
  // The second pass coded this frame, or either of its fields, anew rather
  // than keeping the first coding: pictures predicting from it must follow.
  bool frame_recoded = false;
  Picture *fwd_ref_pic = nullptr;
  Picture *bwd_ref_pic = nullptr;
  ImagePlanes *fwd_src_img = nullptr, *bwd_src_img = nullptr;
  ImagePlanes *fwd_rec_img = nullptr, *bwd_rec_img = nullptr;
  ImagePlanes *src_img = nullptr;
  // The reconstruction of this picture's frame. The second field of a
  // field-coded frame writes into its first field's frame (so the frame is
  // whole for later pictures and its other field is there to predict
  // from); own_rec_img is the buffer the picture owns.
  ImagePlanes *rec_img = nullptr;
  ImagePlanes *own_rec_img = nullptr;
  ImagePlanes *pred_img = nullptr;
  int fwd_search_x = 0, fwd_search_y = 0, bwd_search_x = 0, bwd_search_y = 0;
  bool secondfield = false;
  bool ip_second_field = false;
  int temporal_reference = 0;
  int g_idx = 0, b_idx = 0;
  int picture_coding_type = I_TYPE;
  int f_code[2][2] = {{15, 15}, {15, 15}};
  int intra_dc_precision = 0;
  int picture_structure = FRAME_PICTURE;
  int top_field_first = 0;
  bool frame_pred_frame_dct = true;
  int intra_vlc_format = 0;
  int q_scale_type = 0;
  bool alternate_scan = false;
  const uint8_t *scan_table = nullptr;
  bool repeat_first_field = false;
  bool progressive_frame = true;
  int unit_coeff_threshold = 0;
  int unit_coeff_start = 0;
  bool gop_start = false;
  bool closed_gop = false;
  int gop_b_count = 0, gop_p_count = 0;
  bool new_sequence = false;
  bool end_sequence = false;

  double complexity = 0.0;
  double mean_mquant = 0.0;
  double mean_base_quant = 0.0;
  int padded = 0;
  double sum_mean_mquant = 0.0;
  double mean_activity = 0.0;
  double sum_mean_activity = 0.0;
};

}  // namespace quarnkit

#endif
