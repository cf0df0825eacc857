#include "adaptive_quant.h"

#include <algorithm>
#include <cmath>

#include "encoderparams.h"
#include "macroblock.h"
#include "picture.h"
#include "ratectl.h"

namespace quarnkit {

namespace {

// Added to every variance so that flat macroblocks get a finite measure
// and near-flat ones are not all driven to the finest factor: measured on
// natural clips, 400 costs a low-rate clean pan a third of the bits 16 does.
constexpr double kVarianceOffset = 400.0;

// The picture whose mean log variance was last computed on this thread:
// every macroblock of a picture asks for it, and a picture is coded on one
// thread at a time.
struct PictureMean {
  const Picture *picture = nullptr;
  int decode_num = -1;
  bool secondfield = false;
  double mean = 0.0;
};

double picture_mean_log_variance(const Picture &picture) {
  thread_local PictureMean cached;
  if (cached.picture != &picture || cached.decode_num != picture.decode_num ||
      cached.secondfield != picture.secondfield) {
    double sum = 0.0;
    for (const MacroBlock &mb : picture.macroblocks)
      sum += adaptive_quant_log_variance(mb.src_lum_variance);
    cached.picture = &picture;
    cached.decode_num = picture.decode_num;
    cached.secondfield = picture.secondfield;
    cached.mean = picture.macroblocks.empty() ? 0.0 : sum / picture.macroblocks.size();
  }
  return cached.mean;
}

}  // namespace

double adaptive_quant_log_variance(int variance) {
  return std::log(std::max(0, variance) + kVarianceOffset);
}

double checked_adaptive_quant_strength(double strength) {
  return strength > 0.0 && strength <= 4.0 ? strength : kDefaultAdaptiveQuantStrength;
}

double adaptive_quant_factor(double log_variance, double mean_log_variance, double strength) {
  // A quantiser step doubles every 6 units of strength-weighted log2
  // variance, the scale x264's strength 1.0 works at.
  const double factor = std::exp(strength / 6.0 * (log_variance - mean_log_variance));
  return std::min(kAdaptiveQuantRange, std::max(1.0 / kAdaptiveQuantRange, factor));
}

int adaptive_macroblock_quant(const MacroBlock &mb, const EncoderParams &encparams,
                              int q_scale_type, int mquant) {
  if (encparams.adaptive_quant != ADAPTIVE_QUANT_VARIANCE)
    return mquant;
  const Picture &picture = mb.ParentPicture();
  const double factor = adaptive_quant_factor(adaptive_quant_log_variance(mb.src_lum_variance),
                                              picture_mean_log_variance(picture),
                                              encparams.adaptive_quant_strength);
  return RateCtl::ScaleQuant(q_scale_type, mquant * factor);
}

}  // namespace quarnkit
