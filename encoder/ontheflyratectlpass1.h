// First-pass rate control: a bit target for every picture as it arrives,
// from running complexity estimates per picture type, and macroblock
// quantisers from a virtual buffer per type that tracks how far the
// picture's coding runs ahead of or behind its target.
#ifndef QUARN_ONTHEFLYRATECTLPASS1_H
#define QUARN_ONTHEFLYRATECTLPASS1_H

#include <cstdint>

#include "ratectl.h"

namespace quarnkit {

// Everything that must be rolled back when a picture's coding is
// abandoned. Arrays are indexed by picture type: 1 I, 2 P, 3 B.
class OnTheFlyPass1State : public RateCtlState {
 public:
  OnTheFlyPass1State() = default;
  RateCtlState *New() const override { return new OnTheFlyPass1State(); }
  void Set(const RateCtlState &other) override;
  const RateCtlState &Get() const override { return *this; }

  int target_bits = 0;
  int vbuf_fullness = 0;
  int type_vbuf_fullness[4] = {};
  int pict_bits = 0;
  int gop_fields = 0;
  int gop_fields_of_type[4] = {};
  double field_rate = 0.0;
  int fields_per_pict = 2;
  int overshoot = 0;  // nominal minus actual bits, never positive
  int64_t nominal_total = 0;
  int64_t actual_total = 0;
  int gop_target_excess = 0;
  int still_margin = 0;
  double feedback_gain = 0.0;
  double sum_variance = 0.0;
  double variance_done = 0.0;
  double mean_activity = 0.0;
  double sum_mean_activity = 0.0;
  double sum_mean_mquant = 0.0;
  bool first_gop = true;
  bool stream_start = true;
  double complexity[4] = {0.0, 1.0, 1.0, 1.0};
  double complexity_weight[4] = {};
  int type_target[4] = {};
  bool first_of_type[4] = {true, true, true, true};
  double type_bytes[4] = {};
  int type_count[4] = {};

 protected:
  OnTheFlyPass1State(const OnTheFlyPass1State &) = default;
  OnTheFlyPass1State &operator=(const OnTheFlyPass1State &) = default;
};

// The state base comes first so that it is constructed before the
// controller base keeps a reference to it.
class OnTheFlyPass1 : public OnTheFlyPass1State, public Pass1RateCtl {
 public:
  explicit OnTheFlyPass1(EncoderParams &encparams);

  void Init() override;
  void PictUpdate(Picture &picture, int &padding_bytes) override;
  int MacroBlockQuant(const MacroBlock &mb) override;
  int InitialMacroBlockQuant() override { return mb_quant; }
  double QuantBase() const override { return base_quant; }
  double SumAvgActivity() override { return sum_mean_activity; }
  void InitSeq() override;
  void InitGOP() override;
  void InitPict(Picture &picture) override;
  void GopSetup(int np, int nb) override;
  // The current picture's target in bits.
  virtual int TargetPictureEncodingSize() const { return target_bits; }

  // Working values, rebuilt for every picture (not rolled back).
  double rc_bit_rate = 0.0;  // R
  int reaction = 1;          // r
  double base_quant = 0.0;
  int mb_quant = 0;
  int requant_countdown = 0;
  double sum_base_quant = 0.0;
  int sum_mquant = 0;

 private:
  bool StillPictures() const;
  int RequantInterval() const;
  // A picture type's complexity, scaled for its quantiser ratio.
  double AllocationWeight(int type) const;
  // Sum over the GOP's picture types of their fields times their weight.
  double GopComplexity() const;

  int q_scale_type = 0;
  int macroblocks_done = 0;
};

}  // namespace quarnkit

#endif
