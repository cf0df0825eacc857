// Selection of the x86 transform kernels.
#include "cpu_accel.h"
#include "quarn_logging.h"
#include "transform.h"
#include "x86_features.h"

namespace quarnkit {

void init_x86_transform() {
  const uint32_t flags = static_cast<uint32_t>(cpu_accel());
  const bool nofdct = disable_simd("fdct") != 0;
  const bool noidct = disable_simd("idct") != 0;
  const char *label = "";

  if (nofdct)
    quarn_info(" Disabling fdct");
  else
    pfdct = fdct_mmx;
  if (noidct)
    quarn_info(" Disabling idct");
  else
    pidct = idct_mmx;
  padd_pred = add_pred_mmx;
  psub_pred = sub_pred_mmx;
  pfield_dct_best = field_dct_best_mmx;
  if (x86_has_avx2())
    pfield_dct_best = field_dct_best_avx2;

  if (flags & CPU_SSE) {
    init_fdct_sse();
    // The AVX2 pair computes what fdct_sse and idct_sse compute, a row of
    // floats per register instead of half a row.
    const bool avx2 = x86_has_avx2() != 0;
    if (!nofdct)
      pfdct = avx2 ? fdct_avx2 : fdct_sse;
    if (!noidct)
      pidct = avx2 ? idct_avx2 : idct_sse;
    label = "SSE and ";
  }
  // The fused kernels stand in only for the exact pairs they fuse.
  if (pfdct == fdct_avx2 && psub_pred == sub_pred_mmx)
    psub_pred_fdct = sub_pred_fdct_avx2;
  if (pidct == idct_avx2 && padd_pred == add_pred_mmx)
    pidct_add_pred = idct_add_pred_avx2;
  quarn_info("SETTING %sMMX for TRANSFORM!", label);
}

}  // namespace quarnkit
