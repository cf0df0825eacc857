// Adaptive quantisation: each macroblock's quantiser scaled by how busy its
// source is against the picture's others. Detail in busy texture masks the
// coarser quantisation; flat areas and soft gradients, where blocking
// shows, get the finer one. The factors' geometric mean over a picture is
// 1, so the picture's mean quantiser, which the rate controllers steer,
// stays about where they put it.
#ifndef QUARN_ADAPTIVE_QUANT_H
#define QUARN_ADAPTIVE_QUANT_H

namespace quarnkit {

class MacroBlock;
class EncoderParams;

constexpr int ADAPTIVE_QUANT_OFF = 0;
// Factor ((variance + 400) / the picture's geometric mean of those)^(strength / 6).
constexpr int ADAPTIVE_QUANT_VARIANCE = 1;

// The strength where none (or no number in (0, 4]) is given.
constexpr double kDefaultAdaptiveQuantStrength = 0.5;
double checked_adaptive_quant_strength(double strength);

// Factors are kept within [1/kAdaptiveQuantRange, kAdaptiveQuantRange].
constexpr double kAdaptiveQuantRange = 2.0;

// The factor of one macroblock of variance against the mean of the log
// variances (both as adaptive_quant_log_variance makes them).
double adaptive_quant_factor(double log_variance, double mean_log_variance, double strength);

// The log measure of a macroblock's source luminance variance.
double adaptive_quant_log_variance(int variance);

// The quantiser scale value for mb whose rate controller chose mquant:
// mquant itself when adaptive quantisation is off, otherwise mquant scaled
// and snapped to the picture's quantiser scale type.
int adaptive_macroblock_quant(const MacroBlock &mb, const EncoderParams &encparams,
                              int q_scale_type, int mquant);

}  // namespace quarnkit

#endif
