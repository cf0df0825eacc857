// Choice of each macroblock's coding mode by its cost J = D + lambda * R,
// where R counts the bits the coder will write for the mode's header and
// vectors (differential against the predictors, with the real code
// lengths) and D is the prediction error the motion search measured.
//
// The vector predictors depend on the modes chosen to the left, so the
// choice runs over a picture in coding order, once its motion search is
// complete; it is cheap (a few candidates per macroblock, no transforms)
// and gives the same result whatever the number of workers.
#ifndef QUARN_MODE_DECISION_H
#define QUARN_MODE_DECISION_H

#include "motionest.h"

namespace quarnkit {

class Picture;

// Bits of one motion-vector difference (motion_code and motion_residual)
// for this f_code, after the wrap into its range.
int motion_vector_bits(int delta, int f_code);

// Bits of the vectors of one direction of `me` (backward or forward) as the
// coder sends them against the predictors pmv, which are updated as the
// coder updates its own.
int motion_vectors_bits(const Picture &picture, const MotionEst &me, bool backward,
                        int (&pmv)[2][2][2]);

// Chooses every macroblock's chosen_me of an inter picture by cost at the
// quantiser scale mquant (I pictures keep their intra choice).
void choose_coding_modes_by_cost(Picture &picture, int mquant);
// The same for one macroblock row. Rows are slices, which reset every
// predictor the costs depend on, so rows may be chosen in any order or at
// once on several threads.
void choose_row_coding_modes_by_cost(Picture &picture, int mquant, int row);

// Lambdas of the costs J = D + lambda * R at quantiser scale mquant, in
// squared sample error per bit: of the choice among the searched modes, and
// of dropping a macroblock's levels to skip it.
double mode_lambda(const Picture &picture, int mquant);
double skip_lambda(const Picture &picture, int mquant);

// Whether a non-intra macroblock whose mode could be skipped costs less
// skipped than coded with its quantised levels qdct_blocks (pattern cbp,
// scale mquant) of the coefficients dct_blocks: the error the levels remove
// against lambda times the bits they, their pattern and the macroblock's
// header (header_bits, beyond a skip's) take.
bool skip_costs_less(const Picture &picture, const short (*dct_blocks)[64],
                     const short (*qdct_blocks)[64], int cbp, int mquant, int header_bits);

}  // namespace quarnkit

#endif
