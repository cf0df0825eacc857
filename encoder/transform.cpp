#include "transform.h"

#include <cstdlib>

#include "cpu_accel.h"
#include "transform_internal.h"

namespace quarnkit {

dct_kernel pfdct = fdct_ref;
dct_kernel pidct = idct_ref;
sub_pred_kernel psub_pred = sub_pred;
add_pred_kernel padd_pred = add_pred;
field_dct_best_kernel pfield_dct_best = field_dct_best;
sub_pred_kernel psub_pred_fdct = sub_pred_then_fdct;
idct_add_pred_kernel pidct_add_pred = idct_then_add_pred;

void sub_pred_then_fdct(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  psub_pred(pred, cur, stride, block);
  pfdct(block);
}

void idct_then_add_pred(const uint8_t *pred, uint8_t *rec, int stride, int16_t *block) {
  pidct(block);
  padd_pred(pred, rec, stride, block);
}

void init_transform() {
  const uint32_t flags = static_cast<uint32_t>(cpu_accel());
  pfdct = fdct_ref;
  pidct = idct_ref;
  padd_pred = add_pred;
  psub_pred = sub_pred;
  pfield_dct_best = field_dct_best;
  psub_pred_fdct = sub_pred_then_fdct;
  pidct_add_pred = idct_then_add_pred;
  if (flags & CPU_MMX)
    init_x86_transform();
  init_fdct();
  init_idct();
}

void sub_pred(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  for (int r = 0; r < 8; ++r, pred += stride, cur += stride)
    for (int c = 0; c < 8; ++c)
      block[8 * r + c] = static_cast<int16_t>(cur[c] - pred[c]);
}

void add_pred(const uint8_t *pred, uint8_t *rec, int stride, const int16_t *block) {
  // The sum is formed in int so that a large coefficient cannot wrap round
  // to the opposite end of the sample range.
  for (int r = 0; r < 8; ++r, pred += stride, rec += stride)
    for (int c = 0; c < 8; ++c) {
      const int v = block[8 * r + c] + pred[c];
      rec[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

int field_dct_best(const uint8_t *cur, const uint8_t *pred, int stride) {
  // Prediction error of the macroblock, line by line.
  int e[16][16];
  for (int line = 0; line < 16; ++line)
    for (int i = 0; i < 16; ++i)
      e[line][i] = cur[line * stride + i] - pred[line * stride + i];
  // Vertical activity between neighbouring frame lines and between
  // neighbouring lines of one field: the arrangement with less of it leaves
  // less high vertical frequency for the transform to code.
  int32_t frame = 0, field = 0;
  for (int line = 0; line < 15; ++line)
    for (int i = 0; i < 16; ++i) {
      frame += std::abs(e[line][i] - e[line + 1][i]);
      if (line < 14)
        field += std::abs(e[line][i] - e[line + 2][i]);
    }
  return field_dct_decision(frame, field);
}

}  // namespace quarnkit
