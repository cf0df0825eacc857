// Motion-compensated prediction of ISO/IEC 13818-2 section 7.6: half-pel
// interpolation, averaging of bidirectional predictions, dual prime.
#ifndef QUARN_PREDICT_H
#define QUARN_PREDICT_H

#include <cstdint>

#include "motionest.h"

namespace quarnkit {

class Picture;

// One plane: predicts a w x h block at (x, y) from src displaced by the
// half-pel vector (dx, dy); with `add`, averages into what dst holds.
typedef void (*pred_comp_fn)(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x,
                             int y, int dx, int dy, bool add);
void pred_comp(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
               int dy, bool add);
extern pred_comp_fn ppred_comp;
// Processor-specific versions (encoder/simd/), equal sample for sample.
void pred_comp_mmx(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                   int dy, bool add);
void pred_comp_mmxe(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                    int dy, bool add);
// AVX2, run-time selected in place of pred_comp_mmxe.
void pred_comp_avx2(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
                    int dy, bool add);

// All three planes at once; a field flag adds one frame line (lx / 2) to
// that side's base, lx being the doubled field stride.
void pred(uint8_t *const src[3], int src_field, uint8_t *const dst[3], int dst_field, int lx,
          int w, int h, int x, int y, int dx, int dy, bool add);

// The prediction of an intra macroblock: mid-grey.
void clearblock(uint8_t *const planes[3], int x, int y, int offset, int lx);

// The two vectors dual prime derives from one (ISO/IEC 13818-2 7.6.3.6).
void calc_DMV(const Picture &picture, MotionVector DMV[2], const MotionVector &dmv, int mvx,
              int mvy);

// Selects the prediction kernel for this processor; logs its choice.
void init_predict();

}  // namespace quarnkit

#endif
