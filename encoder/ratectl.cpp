#include "ratectl.h"

#include <cmath>

#include "codingtables.h"
#include "picture.h"

namespace quarnkit {

namespace {

constexpr int kLinearMin = 2, kLinearMax = 62;
constexpr int kNonLinearMin = 1, kNonLinearMax = 112;

// Non-linear scale value standing for quantiser v (1..112).
double NonLinearScale(int v) { return non_linear_mquant_table[map_non_linear_mquant[v]]; }

}  // namespace

RateCtl::RateCtl(EncoderParams &params, RateCtlState &controller_state)
    : encparams(params), state(controller_state) {}

void RateCtl::PictSetup(Picture &picture) {
  if (picture.new_sequence)
    InitSeq();
  // Both fields of a GOP's first frame carry g_idx 0; the GOP starts only
  // once, with the first of them (a second start would take the next GOP's
  // look-ahead figures in the second pass).
  if (picture.g_idx == 0 && !picture.secondfield)
    InitGOP();
  InitPict(picture);
}

double RateCtl::ClipQuant(int q_scale_type, double q) {
  // Written so that a NaN ends at the bottom of the scale rather than
  // reaching an integer conversion.
  if (q_scale_type == 0) {
    if (!(q >= kLinearMin))
      return kLinearMin;
    return q > kLinearMax ? kLinearMax : q;
  }
  if (!(q >= kNonLinearMin))
    return kNonLinearMin;
  return q > kNonLinearMax - 1 ? kNonLinearMax : q;
}

int RateCtl::ScaleQuant(int q_scale_type, double q) {
  const int r = static_cast<int>(std::floor(ClipQuant(q_scale_type, q) + 0.5));
  if (q_scale_type != 0)
    return non_linear_mquant_table[map_non_linear_mquant[r]];
  return r / 2 * 2;
}

double RateCtl::InvScaleQuant(int q_scale_type, int code) {
  if (q_scale_type == 0)
    return code;
  for (int v = kNonLinearMax; v >= kNonLinearMin; --v)
    if (map_non_linear_mquant[v] == code)
      return v;
  return 0;
}

double RateCtl::ScaleQuantf(int q_scale_type, double q) {
  if (q_scale_type == 0) {
    if (!(q >= kLinearMin))
      return kLinearMin;
    return q > kLinearMax ? kLinearMax : q;
  }
  if (!(q >= -1e9))
    q = kNonLinearMin;  // NaN or absurdly small: the bottom of the scale
  if (q > 1e9)
    q = kNonLinearMax;
  int i = static_cast<int>(std::floor(q));
  const double f = q - i;
  int j = i + 1;
  if (i <= 0)
    i = j = kNonLinearMin;
  else if (i > kNonLinearMax - 1)
    i = j = kNonLinearMax;
  return (1.0 - f) * NonLinearScale(i) + f * NonLinearScale(j);
}

}  // namespace quarnkit
