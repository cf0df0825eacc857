#include "transform.h"

#include "cpu_accel.h"
#include "transform_internal.h"

dct_kernel pfdct = fdct_ref;
dct_kernel pidct = idct_ref;
sub_pred_kernel psub_pred = sub_pred;
add_pred_kernel padd_pred = add_pred;
field_dct_best_kernel pfield_dct_best = field_dct_best;

void init_transform() {
  const uint32_t flags = static_cast<uint32_t>(cpu_accel());
  pfdct = fdct_ref;
  pidct = idct_ref;
  padd_pred = add_pred;
  psub_pred = sub_pred;
  pfield_dct_best = field_dct_best;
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
  int32_t st = 0, sb = 0, stt = 0, sbb = 0, stb = 0;
  for (int line = 0; line < 16; line += 2) {
    const uint8_t *ct = cur + line * stride, *pt = pred + line * stride;
    const uint8_t *cb = ct + stride, *pb = pt + stride;
    for (int i = 0; i < 16; ++i) {
      const int32_t t = ct[i] - pt[i];
      const int32_t b = cb[i] - pb[i];
      st += t;
      sb += b;
      stt += t * t;
      sbb += b * b;
      stb += t * b;
    }
  }
  return field_dct_decision(st, sb, stt, sbb, stb);
}
