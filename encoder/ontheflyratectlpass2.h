// Second-pass rate control: for each GOP that the first pass has coded,
// targets per picture from the pictures' first-pass complexities, and the
// decision whether each picture keeps its first coding or is coded again
// with an almost constant quantiser computed from its first-pass result.
#ifndef QUARN_ONTHEFLYRATECTLPASS2_H
#define QUARN_ONTHEFLYRATECTLPASS2_H

#include <cstdint>
#include <deque>

#include "ratectl.h"
#include "ratectl_buffer.h"

namespace quarnkit {

class OnTheFlyPass2State : public RateCtlState {
 public:
  OnTheFlyPass2State() = default;
  RateCtlState *New() const override { return new OnTheFlyPass2State(); }
  void Set(const RateCtlState &other) override;
  const RateCtlState &Get() const override { return *this; }

  unsigned int encoded_frames = 0;
  int64_t under = 0;  // sum of target minus actual bits
  uint32_t cbr_rate = 0;
  double blend = 0.0;
  double bits_per_xhi = 0.0;
  double mean_stream_xhi = 0.0;
  double mean_gop_xhi = 0.0;
  int pict_bits = 0;
  int gop_fields = 0;
  double field_rate = 0.0;
  int fields_per_pict = 2;
  double feedback_gain = 0.0;
  int overshoot = 0;  // nominal minus actual bits, never positive
  int64_t nominal_total = 0;
  int64_t seq_actual_total = 0;
  int64_t stream_actual_total = 0;
  int target_bits = 0;
  int64_t gop_target_excess = 0;
  double gop_xhi = 0.0;
  double stream_xhi = 0.0;
  // stream_xhi with each picture's share scaled for its type's quantiser
  // ratio: what the targets are planned from.
  double stream_weighted_xhi = 0.0;
  double size_correction = 1.0;
  double sum_variance = 0.0;
  double mean_activity = 0.0;
  double sum_mean_activity = 0.0;
  double sum_mean_mquant = 0.0;
  // The decoder's buffer as the final codings fill it (constant rate only).
  ConstantRateBuffer decoder_buffer;
  // The decoder's buffer as the final codings fill it (variable rate).
  VariableRateBuffer variable_buffer;
  // The current GOP's complexity and pictures not yet given a target.
  double gop_xhi_left = 0.0;
  int gop_pictures_left = 0;

 protected:
  OnTheFlyPass2State(const OnTheFlyPass2State &) = default;
  OnTheFlyPass2State &operator=(const OnTheFlyPass2State &) = default;
};

class OnTheFlyPass2 : public OnTheFlyPass2State, public Pass2RateCtl {
 public:
  // One GOP's look-ahead: the sum of its pictures' first-pass bits times
  // their mean base quantiser, and how many pictures it has.
  struct GopStats {
    double Xhi;
    int pictures;
  };

  explicit OnTheFlyPass2(EncoderParams &encparams);

  void Init() override;
  void PictUpdate(Picture &picture, int &padding_bytes) override;
  int MacroBlockQuant(const MacroBlock &mb) override;
  int InitialMacroBlockQuant() override { return mb_quant; }
  double QuantBase() const override { return rounded_quant; }
  double SumAvgActivity() override { return sum_mean_activity; }
  void InitSeq() override;
  void InitGOP() override;
  void InitPict(Picture &picture) override;
  void GopSetup(PictureQueue::const_iterator first, PictureQueue::const_iterator last) override;
  bool ReencodeRequired() const override { return reencode; }
  int getEncodedFrames() const override { return static_cast<int>(encoded_frames); }
  double getStreamComplexity() const override { return stream_xhi; }
  // The current picture's target in bits.
  virtual int TargetPictureEncodingSize() const { return target_bits; }

  // Working values outside the state.
  std::deque<GopStats> gop_stats;  // oldest first
  double buffer_slack = 1.0;
  double base_quant = 0.0;
  double rounded_quant = 0.0;
  double rounding_error = 0.0;
  int mb_quant = 0;
  int requant_countdown = 0;
  double sum_base_quant = 0.0;
  int sum_mquant = 0;
  bool reencode = false;
  bool reencode_scaled = false;
  // The current target was lowered so that the stream ends with the
  // buffer fullness asked for.
  bool end_capped = false;

 private:
  // The picture's complexity, scaled for its type's quantiser ratio.
  double AllocationWeight(const Picture &picture) const;
  bool StillPictures() const;
  bool VariableBitRate() const;
  int RequantInterval() const;
  double PictureRate() const { return field_rate / fields_per_pict; }
  bool EndFullnessAsked() const;
  // The most the current picture, of allocation weight `weight`, may take
  // so that the pictures left, sharing what the buffer can give by their
  // weights, leave the fullness asked for at the stream's end.
  double EndFullnessCap(double weight) const;
  // Codes the picture's vbv_delay and stuffs its coding where the buffer
  // would overflow (constant rate only).
  void FinishConstantRatePicture(Picture &picture);

  int q_scale_type = 0;
};

}  // namespace quarnkit

#endif
