// Rate control: the quantiser-scale helpers shared by the controllers and
// the encoding parameters.
#ifndef QUARN_RATECTL_H
#define QUARN_RATECTL_H

class RateCtl {
 public:
  // The largest quantiser scale that a quantiser_scale_code stands for:
  // the code itself on the linear scale (q_scale_type 0); on the non-linear
  // scale the largest value 1..112 that maps to the code, or 0 if none does.
  static double InvScaleQuant(int q_scale_type, int code);
};

#endif
