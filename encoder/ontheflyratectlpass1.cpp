#include "ontheflyratectlpass1.h"

#include <algorithm>
#include <cmath>

#include "adaptive_quant.h"
#include "encoderparams.h"
#include "macroblock.h"
#include "picture.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "ratectlsupport.h"

namespace quarnkit {

using ratectl_support::ActivityBoost;
using ratectl_support::SaturateToInt;
using ratectl_support::StillBudgetBits;
using ratectl_support::TruncToInt;

namespace {

// Share of the virtual-buffer excess that feeds back into the GOP budget,
// per unit of peak rate over buffer size.
constexpr double kFeedbackGainPerBufferRate = 0.04181818181818182;
// Relative bits a picture of each type gets while nothing is known of it.
constexpr double kTypeWeight[4] = {0.0, 1.0, 1.7, 3.4};
// Reaction of the virtual buffer, in frame intervals.
constexpr double kReactionFrames = 4.0, kStillReactionFrames = 2.0;
// Below this a picture target leaves no room for the headers and one
// macroblock row.
constexpr int kMinTargetBits = 4000;

}  // namespace

void OnTheFlyPass1State::Set(const RateCtlState &other) {
  const auto *saved = dynamic_cast<const OnTheFlyPass1State *>(&other);
  quarn_assert(saved != nullptr);
  *this = *saved;
}

OnTheFlyPass1::OnTheFlyPass1(EncoderParams &params) : Pass1RateCtl(params, *this) {
  overshoot = 0;
  nominal_total = actual_total = 0;
  still_margin = 0;
  sum_mean_activity = 0.0;
  sum_mean_mquant = 0.0;
}

bool OnTheFlyPass1::StillPictures() const { return encparams.still_size > 0; }

int OnTheFlyPass1::RequantInterval() const {
  // Twice per macroblock row; every macroblock for rows of one macroblock.
  return std::max(0, encparams.mb_width / 2 - 1);
}

double OnTheFlyPass1::AllocationWeight(int type) const {
  // A picture type coded at r times the P quantiser needs about 1/r of the
  // bits its complexity asks at the P quantiser.
  return complexity[type] / encparams.quant_ratio[type];
}

double OnTheFlyPass1::GopComplexity() const {
  double sum = 0.0;
  for (int t = I_TYPE; t <= B_TYPE; ++t)
    sum += gop_fields_of_type[t] * AllocationWeight(t);
  return sum;
}

void OnTheFlyPass1::Init() {
  quarn_assert(encparams.decode_frame_rate > 0);
  quarn_assert(encparams.mb_per_picture > 0);
  const bool still = StillPictures();
  rc_bit_rate = encparams.target_bitrate > 0 ? encparams.target_bitrate : encparams.bit_rate;
  const double frames = still ? kStillReactionFrames : kReactionFrames;
  // At least one bit, so that the quantiser feedback never divides by 0.
  reaction = std::max(1, TruncToInt(std::floor(rc_bit_rate * frames / encparams.decode_frame_rate)));

  const double q0 = encparams.quant_floor > 0 ? encparams.quant_floor : 6.0;
  for (int t = I_TYPE; t <= B_TYPE; ++t) {
    type_vbuf_fullness[t] = TruncToInt(reaction * q0 / 62.0);
    complexity[t] = 1.0;
    type_bytes[t] = 0.0;
    type_count[t] = 0;
  }
  stream_start = true;
  // Also set at every sequence start; the first GOP is set up before the
  // first sequence starts.
  field_rate = 2.0 * encparams.decode_frame_rate;
  fields_per_pict = encparams.field_pictures ? 1 : 2;
  complexity_weight[I_TYPE] = 2.0;
  switch (encparams.M) {
    case 1: complexity_weight[P_TYPE] = 8.0; complexity_weight[B_TYPE] = 1.0; break;
    case 2: complexity_weight[P_TYPE] = 4.0; complexity_weight[B_TYPE] = 4.0; break;
    default: complexity_weight[P_TYPE] = 3.0; complexity_weight[B_TYPE] = 7.0; break;
  }

  if (still) {
    pict_bits = StillBudgetBits(encparams.still_size, encparams.vbv_buffer_bits);
    feedback_gain = 1.0;
  } else {
    const double picture_rate = encparams.decode_frame_rate * (encparams.field_pictures ? 2 : 1);
    pict_bits = TruncToInt(rc_bit_rate / picture_rate);
    if (encparams.video_buffer_size <= 0 ||
        static_cast<int64_t>(encparams.video_buffer_size) - 4 * static_cast<int64_t>(pict_bits) < 0)
      quarn_error_exit1("Rate control can't cope with a video buffer smaller 4 frame intervals");
    feedback_gain = encparams.bit_rate * kFeedbackGainPerBufferRate / encparams.video_buffer_size;
  }
}

void OnTheFlyPass1::InitSeq() {
  nominal_total = actual_total = 0;
  field_rate = 2.0 * encparams.decode_frame_rate;
  fields_per_pict = encparams.field_pictures ? 1 : 2;
}

void OnTheFlyPass1::GopSetup(int np, int nb) {
  gop_fields_of_type[I_TYPE] = fields_per_pict;
  // The second field of the I frame is coded as a P field.
  gop_fields_of_type[P_TYPE] = 2 * np + (encparams.field_pictures ? 1 : 0);
  gop_fields_of_type[B_TYPE] = 2 * nb;
  gop_fields = gop_fields_of_type[I_TYPE] + gop_fields_of_type[P_TYPE] + gop_fields_of_type[B_TYPE];
}

void OnTheFlyPass1::InitGOP() {
  gop_target_excess = 0;
  if (stream_start || StillPictures()) {
    quarn_debug("FIRST GOP INIT");
    first_gop = true;
    stream_start = false;
    for (int t = I_TYPE; t <= B_TYPE; ++t) {
      first_of_type[t] = true;
      type_target[t] = pict_bits;
    }
    return;
  }
  quarn_debug("REST GOP INIT");
  const int gop_bits = TruncToInt((rc_bit_rate + overshoot * feedback_gain) * gop_fields / field_rate);
  const double weighted = GopComplexity();
  for (int t = I_TYPE; t <= B_TYPE; ++t)
    type_target[t] = TruncToInt(fields_per_pict * static_cast<double>(gop_bits) * AllocationWeight(t) / weighted);
  first_gop = false;
}

void OnTheFlyPass1::InitPict(Picture &picture) {
  const int type = picture.picture_coding_type;
  quarn_assert(type >= I_TYPE && type <= B_TYPE);
  q_scale_type = picture.q_scale_type;

  sum_variance = picture.VarSumBestMotionComp();
  mean_activity = sum_variance / encparams.mb_per_picture;
  sum_mean_activity += mean_activity;
  variance_done = 0.0;
  sum_base_quant = 0.0;
  sum_mquant = 0;
  macroblocks_done = 0;

  int available;
  if (StillPictures()) {
    available = pict_bits;
  } else {
    const int excess = first_gop ? overshoot : SaturateToInt(static_cast<int64_t>(overshoot) + gop_target_excess);
    const int correction = TruncToInt(excess * feedback_gain);
    // However far the stream has overshot, a GOP keeps a fifth of its
    // nominal budget.
    const double rate = std::max(0.2 * rc_bit_rate, rc_bit_rate + correction);
    available = TruncToInt(rate * gop_fields / field_rate);
  }

  vbuf_fullness = type_vbuf_fullness[type];
  if (first_of_type[type]) {
    auto weight = [this](int t) { return kTypeWeight[t] * encparams.quant_ratio[t]; };
    double weighted_fields = 0.0;
    for (int t = I_TYPE; t <= B_TYPE; ++t)
      weighted_fields += gop_fields_of_type[t] / weight(t);
    target_bits = TruncToInt(fields_per_pict * static_cast<double>(available) /
                             (weight(type) * weighted_fields));
  } else {
    target_bits = TruncToInt(fields_per_pict * static_cast<double>(available) * AllocationWeight(type) /
                             GopComplexity());
  }
  // A still has the buffer to itself: its budget already fits it.
  if (!StillPictures())
    target_bits = std::min(target_bits, 3 * encparams.video_buffer_size / 4);

  quarn_debug("Frame %c T=%05d A=%06d  Xi=%.2f Xp=%.2f Xb=%.2f", pict_type_char[type], target_bits / 8,
              available / 8, complexity[I_TYPE], complexity[P_TYPE], complexity[B_TYPE]);

  gop_target_excess = SaturateToInt(static_cast<int64_t>(gop_target_excess) + type_target[type] - pict_bits);
  vbuf_fullness = std::max(vbuf_fullness, 0);
  target_bits = std::max(target_bits, kMinTargetBits);

  if (StillPictures() && encparams.hires_vcd_still) {
    quarn_debug("Setting VCD HR still overshoot margin to %d bytes", target_bits / 128);
    still_margin = target_bits / 16;
    target_bits -= still_margin;
  }

  picture.mean_activity = mean_activity;
  picture.sum_mean_activity = sum_mean_activity;

  // Kept within the scale like every later recomputation: the macroblocks
  // before the first one count it into the picture's mean base quantiser,
  // which the second pass takes as the quantiser actually used.
  base_quant = ClipQuant(q_scale_type, std::max(encparams.quant_floor, vbuf_fullness * 62.0 / reaction));
  mb_quant = ScaleQuant(q_scale_type, base_quant);
  requant_countdown = RequantInterval();
}

int OnTheFlyPass1::MacroBlockQuant(const MacroBlock &mb) {
  const double v = mb.BaseLumVariance();
  const double ceiling = encparams.boost_variance_ceiling;
  if (requant_countdown == 0 || v < ceiling) {
    // Progress through the picture is the share of its variance already
    // coded; a picture without any variance progresses by macroblocks.
    const double done = sum_variance > 0 ? variance_done / sum_variance
                                         : static_cast<double>(macroblocks_done) / encparams.mb_per_picture;
    const double fullness = vbuf_fullness + mb.ParentPicture().EncodedSize() - done * target_bits;
    double boost = 1.0;
    if (v < ceiling) {
      requant_countdown = 0;
      boost = ActivityBoost(v, encparams.activity_boost, ceiling);
    }
    base_quant = ClipQuant(q_scale_type, std::max(encparams.quant_floor, fullness * 62.0 / reaction));
    mb_quant = ScaleQuant(q_scale_type, base_quant / boost);
  }
  if (--requant_countdown < 0)
    requant_countdown = RequantInterval();

  sum_base_quant += base_quant;
  sum_mquant += mb_quant;
  variance_done += v;
  ++macroblocks_done;
  return adaptive_macroblock_quant(mb, encparams, q_scale_type, mb_quant);
}

void OnTheFlyPass1::PictUpdate(Picture &picture, int &padding_bytes) {
  const int type = picture.picture_coding_type;
  int bits = picture.EncodedSize();
  int excess = bits - target_bits;
  vbuf_fullness += excess;
  picture.padded = 0;
  int padding = 0;

  if (StillPictures() && encparams.hires_vcd_still) {
    if (still_margin < excess)
      quarn_warn("Rate overshoot: VCD hi-res still %d bytes too large! ", bits / 8 - encparams.still_size);
    excess -= still_margin;
    if (excess < -16384)
      excess += 8192;
    if (excess < 0) {
      padding = ((bits - excess) & ~7) - bits;
      picture.padded = 1;
    }
  }
  bits += padding;

  actual_total += bits;
  nominal_total += pict_bits;
  // Bits a stream saves by coding below its rate are not saved up.
  if (nominal_total > actual_total)
    nominal_total = actual_total;
  overshoot = SaturateToInt(nominal_total - actual_total);

  picture.mean_base_quant = sum_base_quant / encparams.mb_per_picture;
  picture.mean_mquant = static_cast<double>(sum_mquant) / encparams.mb_per_picture;
  sum_mean_mquant += picture.mean_mquant;
  picture.sum_mean_mquant = sum_mean_mquant;

  double x = bits * picture.mean_mquant;
  picture.SetComplexity(x);
  if (type == I_TYPE)
    x = std::max(x, 1.5 * complexity[P_TYPE]);

  type_vbuf_fullness[type] = vbuf_fullness;
  type_bytes[type] += bits / 8.0;
  type_count[type] += 1;

  if (first_of_type[type]) {
    complexity[type] = x;
    first_of_type[type] = false;
  } else {
    const double w = first_gop ? complexity_weight[type] / 1.7 : complexity_weight[type];
    complexity[type] = (complexity[type] * w + x) / (w + 1.0);
  }

  auto mean_bytes = [this](int t) { return type_count[t] > 0 ? type_bytes[t] / type_count[t] : 0.0; };
  quarn_debug("Frame %c A=%6.0f %.2f: I = %6.0f P = %5.0f B = %5.0f", pict_type_char[type], bits / 8.0, x,
              mean_bytes(I_TYPE), mean_bytes(P_TYPE), mean_bytes(B_TYPE));

  padding_bytes = padding / 8;
}

}  // namespace quarnkit
