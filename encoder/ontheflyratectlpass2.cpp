#include "ontheflyratectlpass2.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "adaptive_quant.h"
#include "encoderparams.h"
#include "macroblock.h"
#include "mpeg2coder.h"
#include "picture.h"
#include "picturestructure.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "ratectlsupport.h"

namespace quarnkit {

using ratectl_support::ActivityBoost;
using ratectl_support::SaturateToInt;
using ratectl_support::StillBudgetBits;
using ratectl_support::TruncToInt;

namespace {

// Share of the sequence's overshoot that feeds back into the rate, per
// unit of peak rate over buffer size.
constexpr double kFeedbackGainPerBufferRate = 0.33454545454545453;
// Pictures over which a variable-rate stream evens out its rate when its
// length is unknown.
constexpr unsigned kDefaultWindow = 7500;

// x / mean, or `fallback` when there is no mean to compare with.
double Ratio(double x, double mean, double fallback) { return mean > 0 ? x / mean : fallback; }

// Field periods a picture is shown for.
double DisplayFields(const EncoderParams &encparams, const Picture &picture) {
  if (picture.picture_structure != FRAME_PICTURE)
    return 1;
  if (!picture.repeat_first_field)
    return 2;
  if (encparams.progressive_sequence)  // the frame is repeated, once or twice
    return picture.top_field_first ? 6 : 4;
  return 3;
}

}  // namespace

void OnTheFlyPass2State::Set(const RateCtlState &other) {
  const auto *saved = dynamic_cast<const OnTheFlyPass2State *>(&other);
  quarn_assert(saved != nullptr);
  *this = *saved;
}

OnTheFlyPass2::OnTheFlyPass2(EncoderParams &params) : Pass2RateCtl(params, *this) {
  encoded_frames = 0;
  under = 0;
  nominal_total = seq_actual_total = stream_actual_total = 0;
  bits_per_xhi = 0.0;
  stream_xhi = 0.0;
  stream_weighted_xhi = 0.0;
  sum_mean_activity = 0.0;
  sum_mean_mquant = 0.0;
  cbr_rate = static_cast<uint32_t>(std::max(0.0, encparams.bit_rate));
}

double OnTheFlyPass2::AllocationWeight(const Picture &picture) const {
  // A picture type coded at r times the P quantiser needs about 1/r of the
  // bits its complexity asks at the P quantiser.
  return picture.EncodedSize() * picture.mean_base_quant / encparams.quant_ratio[picture.picture_coding_type];
}

bool OnTheFlyPass2::StillPictures() const { return encparams.still_size > 0; }
bool OnTheFlyPass2::VariableBitRate() const { return encparams.target_bitrate > 0; }
int OnTheFlyPass2::RequantInterval() const { return std::max(1, encparams.mb_width / 4); }

void OnTheFlyPass2::Init() {
  quarn_assert(encparams.decode_frame_rate > 0);
  quarn_assert(encparams.mb_per_picture > 0);
  // A buffer that holds no more than three pictures at the peak rate has
  // no slack: any overshoot is then the greatest pressure.
  buffer_slack = std::max(
      1.0, static_cast<double>(encparams.video_buffer_size) -
               TruncToInt(3 * encparams.bit_rate / encparams.decode_frame_rate));
  feedback_gain = encparams.video_buffer_size > 0
                      ? encparams.bit_rate * kFeedbackGainPerBufferRate / encparams.video_buffer_size
                      : 0.0;
  if (encparams.ConstantBitRate())
    decoder_buffer.Start(400.0 * encparams.BitRateUnits(), encparams.video_buffer_size, encparams.frame_rate);
  else
    variable_buffer.Start(encparams.bit_rate, encparams.video_buffer_size, 2.0 * encparams.decode_frame_rate);
}

bool OnTheFlyPass2::EndFullnessAsked() const {
  return encparams.vbv_end_fullness_bits > 0 && encparams.stream_frames > 0 && VariableBitRate() &&
         !StillPictures();
}

double OnTheFlyPass2::EndFullnessCap(double weight) const {
  const int64_t stream_pictures = int64_t{encparams.stream_frames} * (encparams.field_pictures ? 2 : 1);
  const int64_t left = stream_pictures - static_cast<int64_t>(encoded_frames);
  if (left <= 0)
    return INT_MAX;
  const double fill = variable_buffer.Fill(fields_per_pict);
  // A picture coded again lands within the coding tolerance of its
  // target, so the fullness aimed at has that much in hand.
  const double asked = encparams.vbv_end_fullness_bits + encparams.coding_tolerance * fill;
  const double budget = variable_buffer.Occupancy() + static_cast<double>(left) * fill - asked;
  // The pictures left share the budget by their complexities: the current
  // GOP's, the GOPs the look-ahead has measured, and for pictures beyond
  // it their mean.
  double known_weight = std::max(0.0, gop_xhi_left);
  int64_t known = std::max(1, gop_pictures_left);
  for (const GopStats &gop : gop_stats) {
    known_weight += gop.Xhi;
    known += gop.pictures;
  }
  const double total = left > known ? known_weight * static_cast<double>(left) / static_cast<double>(known)
                                    : known_weight;
  const double share = total > 0 && left > 1 ? std::min(1.0, weight / total) : 1.0 / static_cast<double>(left);
  return std::max(1.0, budget * share);
}

void OnTheFlyPass2::InitSeq() {
  seq_actual_total = nominal_total = 0;
  field_rate = 2.0 * encparams.decode_frame_rate;
  fields_per_pict = encparams.field_pictures ? 1 : 2;
  if (StillPictures())
    pict_bits = StillBudgetBits(encparams.still_size, encparams.vbv_buffer_bits);
  else
    pict_bits = TruncToInt(encparams.bit_rate /
                           (encparams.field_pictures ? field_rate : encparams.decode_frame_rate));
  size_correction = 1.0;
}

void OnTheFlyPass2::GopSetup(PictureQueue::const_iterator first, PictureQueue::const_iterator last) {
  quarn_debug("PASS2 GOP Rate Lookead");
  // An empty range is no GOP: queueing it would hand every later GOP the
  // figures of the one before.
  if (first == last)
    return;
  double xhi = 0.0;
  int pictures = 0;
  for (auto it = first; it != last; ++it, ++pictures)
    xhi += AllocationWeight(**it);
  gop_stats.push_back(GopStats{xhi, pictures});
}

void OnTheFlyPass2::InitGOP() {
  quarn_debug("PASS2 GOP Rate Init");
  quarn_assert(!gop_stats.empty());
  const GopStats gop = gop_stats.front();
  gop_stats.pop_front();
  gop_fields = fields_per_pict * gop.pictures;
  gop_target_excess = 0;
  gop_xhi = gop.Xhi;
  gop_xhi_left = gop.Xhi;
  gop_pictures_left = gop.pictures;

  const unsigned stream_frames = encparams.stream_frames > 0 ? encparams.stream_frames : 0;
  const unsigned window =
      stream_frames == 0 ? kDefaultWindow
                         : std::max(1u, std::max(stream_frames / 10, 10u * std::max(encparams.N_max, 0)));

  // The budget so far: pictures coded times the target rate over the
  // picture rate (field pictures come at twice the frame rate).
  const double budget_so_far = encparams.target_bitrate * encoded_frames / PictureRate();
  double u = 0.0;
  if (VariableBitRate()) {
    const double target = encparams.target_bitrate;
    if (encparams.stream_complexity > stream_xhi && encoded_frames < stream_frames) {
      u = static_cast<double>(under);
      blend = 1.0;
      // The budget of the whole stream, its pictures' duration at the
      // coded picture rate times the target, spread over the announced
      // complexity: a picture of the stream's mean complexity gets the
      // target rate.
      bits_per_xhi = target * stream_frames / encparams.stream_complexity;
    } else {
      u = budget_so_far - stream_actual_total;
      blend = std::min(1.0, static_cast<double>(encoded_frames) / window);
      bits_per_xhi = 0.0;
    }
    // The average target, corrected so that the bits saved or overspent so
    // far are evened out over the window (or repaid over the chosen number
    // of pictures), but never above the peak rate.
    const int repay = encparams.rate_feedback_pictures;
    const double rate = repay > 0 ? std::max(target / 3, target + PictureRate() * u / repay)
                                  : target + PictureRate() * u / window;
    cbr_rate = static_cast<uint32_t>(std::max(0.0, std::min(encparams.bit_rate, rate)));
  }

  mean_gop_xhi = gop.pictures > 0 ? gop_xhi / gop.pictures : 0.0;
  mean_stream_xhi = encoded_frames > 0 ? stream_weighted_xhi / encoded_frames : mean_gop_xhi;

  quarn_info("Mean strm Xhi = %.0f mean gop Xhi = %.0f pXhibr=%.4f cbr/abr=%d/%.0f under=%.0f", mean_stream_xhi,
             mean_gop_xhi, bits_per_xhi, static_cast<int>(cbr_rate), budget_so_far, u);
}

void OnTheFlyPass2::InitPict(Picture &picture) {
  q_scale_type = picture.q_scale_type;
  sum_variance = picture.VarSumBestMotionComp();
  mean_activity = sum_variance / encparams.mb_per_picture;
  sum_mean_activity += mean_activity;
  sum_base_quant = 0.0;
  sum_mquant = 0;
  requant_countdown = RequantInterval();

  // At a constant rate the GOP's targets are planned around the nominal
  // picture size, so what its earlier pictures were planned to take above
  // it (an I picture's share) is no overshoot: fed back, it would cut the
  // targets of the GOP's remaining pictures and the GOP would end below its
  // budget. Only the unplanned part is fed back.
  const double planned = VariableBitRate() || StillPictures() ? 0.0 : static_cast<double>(gop_target_excess);
  const double correction = feedback_gain * (overshoot + planned);
  const double pressure = std::max(0.0, -overshoot / buffer_slack);

  const int bits = picture.EncodedSize();
  const double first_quant = picture.mean_base_quant;
  const double x = first_quant * bits;
  const double weighted_x = AllocationWeight(picture);

  double rate;
  double target;
  if (StillPictures()) {
    target = pict_bits;
    rate = encparams.bit_rate;
  } else if (VariableBitRate()) {
    // With a repayment window the average aimed at is the corrected one.
    const double avg = encparams.rate_feedback_pictures > 0 ? cbr_rate : encparams.target_bitrate;
    double r0 = bits_per_xhi != 0 ? bits_per_xhi * x
                                  : (cbr_rate + correction) * Ratio(weighted_x, mean_stream_xhi, 1.0);
    // Under buffer pressure the rate moves toward three quarters of the
    // peak, so that the buffer drains.
    const double w = std::min(1.0, std::max(0.0, (pressure - 0.25) * 4.0 / 3.0));
    r0 = w * (0.75 * encparams.bit_rate) + (1.0 - w) * r0;
    if (bits_per_xhi != 0)
      rate = r0 + correction;
    else
      rate = blend * r0 + (1.0 - blend) * (avg + correction) * Ratio(weighted_x, mean_gop_xhi, 1.0);
    // However far the stream has overshot, a picture keeps some rate; by
    // complexity, a picture simpler than its GOP's mean keeps less.
    const double floor = std::min(encparams.target_bitrate / 3, encparams.bit_rate / 5);
    rate = std::max(rate, encparams.rate_floor_by_complexity ? floor * Ratio(weighted_x, mean_gop_xhi, 1.0) : floor);
    target = TruncToInt(fields_per_pict * rate / field_rate);
  } else {
    rate = std::max(encparams.bit_rate + correction, encparams.bit_rate / 5);
    // A GOP without complexity shares its budget equally.
    const double share = gop_xhi > 0 ? weighted_x / gop_xhi : (gop_fields > 0 ? fields_per_pict / double(gop_fields) : 0.0);
    target = TruncToInt(gop_fields * rate / field_rate * share);
  }
  end_capped = false;
  if (EndFullnessAsked()) {
    const double cap = EndFullnessCap(weighted_x);
    if (target > cap) {
      target = cap;
      end_capped = true;
    }
  }
  gop_xhi_left -= weighted_x;
  gop_pictures_left -= 1;
  // At least one bit: the decisions below divide by the target.
  // A still has the buffer to itself: its budget already fits it.
  const int largest = StillPictures() ? INT_MAX : 3 * encparams.video_buffer_size / 4;
  target_bits = std::max(1, std::min(TruncToInt(target), largest));
  const int T = target_bits;

  picture.mean_activity = mean_activity;
  picture.sum_mean_activity = sum_mean_activity;

  const double rel = static_cast<double>(bits - T) / T;
  const double floor_quant = std::max(1.0, encparams.quant_floor);
  const double tolerance = encparams.coding_tolerance;
  reencode = rel > tolerance * (1.0 - pressure) || (rel < -tolerance && first_quant > floor_quant) ||
             (end_capped && bits > T);

  double q = first_quant * bits / T;
  const double qc = size_correction * q;
  if ((T < bits && qc > first_quant) || (T > bits && qc < first_quant))
    q = qc;
  if (q > floor_quant) {
    reencode_scaled = reencode;
  } else {
    q = floor_quant;
    reencode_scaled = false;
  }

  base_quant = ClipQuant(q_scale_type, std::max(encparams.quant_floor, q));
  rounded_quant = std::floor(base_quant + 0.5);
  rounding_error = 0.0;
  mb_quant = ScaleQuant(q_scale_type, rounded_quant);

  quarn_info("%s: %d - reencode actual %d (%.1f) target %d Q=%.1f BV  = %.2f cbr=%.0f", reencode ? "RENC" : "SKIP",
             picture.decode_num, bits, first_quant, T, base_quant,
             encparams.video_buffer_size > 0 ? static_cast<double>(overshoot) / encparams.video_buffer_size : 0.0,
             rate);
}

int OnTheFlyPass2::MacroBlockQuant(const MacroBlock &mb) {
  const double v = mb.BaseLumVariance();
  if (--requant_countdown == 0) {
    requant_countdown = RequantInterval();
    // Error diffusion: the picture's mean quantiser follows the unrounded
    // one.
    rounding_error += rounded_quant - base_quant;
    if (rounding_error > 0.5)
      rounded_quant -= 1;
    else if (rounding_error <= -0.5)
      rounded_quant += 1;
  }
  const double boost = ActivityBoost(v, encparams.activity_boost, encparams.boost_variance_ceiling);
  sum_base_quant += rounded_quant;
  mb_quant = ScaleQuant(q_scale_type, rounded_quant / boost);
  sum_mquant += mb_quant;
  return adaptive_macroblock_quant(mb, encparams, q_scale_type, mb_quant);
}

void OnTheFlyPass2::FinishConstantRatePicture(Picture &picture) {
  MPEG2CodingBuf &coding = *picture.coding;
  coding.AlignBits();
  picture.coding->SetVbvDelay(decoder_buffer.Delay(coding.BitsToPictureStartCodeEnd()));
  // A coding yet to get its trailers gets its sequence end code behind
  // the stuffing.
  int64_t bits = picture.EncodedSize();
  if (picture.end_sequence && !coding.EndsWithSequenceEnd())
    bits += 32;
  const int64_t stuffing = decoder_buffer.Remove(bits, picture.picture_coding_type, DisplayFields(encparams, picture));
  // Nothing follows the last picture to overflow the buffer.
  if (picture.end_stream || stuffing == 0)
    return;
  quarn_debug("Stuffing coded picture with %lld bytes", static_cast<long long>(stuffing));
  for (int64_t i = 0; i < stuffing; ++i)
    coding.PutBits(0, 8);
  picture.padded = 1;
}

void OnTheFlyPass2::PictUpdate(Picture &picture, int &padding_bytes) {
  encoded_frames += 1;
  const int bits = picture.EncodedSize();
  if (encparams.ConstantBitRate() && picture.coding != nullptr)
    FinishConstantRatePicture(picture);
  else if (!encparams.ConstantBitRate())
    variable_buffer.Remove(bits, DisplayFields(encparams, picture));
  under += target_bits - bits;
  gop_target_excess += target_bits - pict_bits;
  if (reencode_scaled)
    size_correction = (4.0 * size_correction + static_cast<double>(bits) / target_bits) / 5.0;

  seq_actual_total += bits;
  stream_actual_total += bits;
  nominal_total += pict_bits;
  if (nominal_total > seq_actual_total)
    nominal_total = seq_actual_total;
  overshoot = SaturateToInt(nominal_total - seq_actual_total);

  if (sum_base_quant != 0) {
    picture.mean_base_quant = sum_base_quant / encparams.mb_per_picture;
    picture.mean_mquant = static_cast<double>(sum_mquant) / encparams.mb_per_picture;
  }
  stream_xhi += bits * picture.mean_base_quant;
  stream_weighted_xhi += AllocationWeight(picture);
  sum_mean_mquant += picture.mean_mquant;
  picture.sum_mean_mquant = sum_mean_mquant;

  quarn_debug("Frame %c A=%6.0f %.2f", pict_type_char[picture.picture_coding_type], bits / 8.0,
              picture.mean_mquant > 0 ? bits / picture.mean_mquant : 0.0);
  padding_bytes = 0;
}

}  // namespace quarnkit
