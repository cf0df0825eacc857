// The 8x8 DCT pair, the prediction-error and reconstruction kernels, the
// frame/field DCT decision and the block geometry of a 4:2:0 macroblock.
//
// All block work goes through the kernel pointers below, filled once by
// init_transform() from the processor's features.
#ifndef QUARN_TRANSFORM_H
#define QUARN_TRANSFORM_H

#include <cstdint>

namespace quarnkit {

typedef void (*dct_kernel)(int16_t *block);
typedef void (*sub_pred_kernel)(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block);
typedef void (*add_pred_kernel)(const uint8_t *pred, uint8_t *rec, int stride, const int16_t *block);
typedef int (*field_dct_best_kernel)(const uint8_t *cur_luma, const uint8_t *pred_luma, int stride);

// Forward and inverse DCT, in place on one block of 64 values (row-major).
extern dct_kernel pfdct;
extern dct_kernel pidct;
// block[r][c] = cur - pred over 8x8 samples.
extern sub_pred_kernel psub_pred;
// rec = clip to [0, 255] of block + pred over 8x8 samples.
extern add_pred_kernel padd_pred;
// psub_pred then pfdct on one block: the drivers' way to both, so that a
// variant can keep the prediction error in registers.
extern sub_pred_kernel psub_pred_fdct;
// pidct then padd_pred on one block, likewise.
typedef void (*idct_add_pred_kernel)(const uint8_t *pred, uint8_t *rec, int stride, int16_t *block);
extern idct_add_pred_kernel pidct_add_pred;
// Nonzero when the 16x16 luma area is better coded with field DCT.
extern field_dct_best_kernel pfield_dct_best;

// Fills the kernel pointers and builds every table. Once per process,
// before worker threads start.
void init_transform();

// Double-precision reference pair (ISO/IEC 13818-2 Annex A scaling:
// F[0][0] is 8 times the block mean), rounded half away from zero, unclipped.
void fdct_ref(int16_t *block);
void idct_ref(int16_t *block);
void init_fdct_ref();
void init_idct_ref();

// Integer matrix forward DCT and the Chen-Wang integer inverse DCT of the
// ISO/IEC 13818-2 reference decoder (output clipped to [-256, 255]).
void fdct(int16_t *block);
void idct(int16_t *block);
void init_fdct();
void init_idct();

// Arai-Agui-Nakajima forward DCT in double and single precision.
void fdct_daan(int16_t *block);
void fdct_daanf(int16_t *block);
void init_fdct_daan();

// Portable block kernels.
void sub_pred_then_fdct(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block);
void idct_then_add_pred(const uint8_t *pred, uint8_t *rec, int stride, int16_t *block);
void sub_pred(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block);
void add_pred(const uint8_t *pred, uint8_t *rec, int stride, const int16_t *block);
int field_dct_best(const uint8_t *cur_luma, const uint8_t *pred_luma, int stride);

// x86 variants (SSE2 on x86-64). fdct_mmx/idct_mmx are fixed-point, fdct_sse/
// idct_sse single precision; all saturate their outputs to 16 bits and may
// differ from the reference by rounding. The prediction kernels and the
// decision compute exactly what the portable ones do.
void fdct_mmx(int16_t *block);
void fdct_sse(int16_t *block);
void idct_mmx(int16_t *block);
void idct_sse(int16_t *block);
void init_fdct_sse();
void sub_pred_mmx(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block);
void add_pred_mmx(const uint8_t *pred, uint8_t *rec, int stride, const int16_t *block);
int field_dct_best_mmx(const uint8_t *cur_luma, const uint8_t *pred_luma, int stride);
// AVX2 decision kernel (run-time selected, identical results).
int field_dct_best_avx2(const uint8_t *cur_luma, const uint8_t *pred_luma, int stride);
// AVX2 versions of fdct_sse and idct_sse (run-time selected, identical
// results); sub_pred_mmx followed by fdct_avx2, and idct_avx2 followed by
// add_pred_mmx, each in one kernel.
void fdct_avx2(int16_t *block);
void idct_avx2(int16_t *block);
void sub_pred_fdct_avx2(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block);
void idct_add_pred_avx2(const uint8_t *pred, uint8_t *rec, int stride, int16_t *block);
void init_x86_transform();

// Accuracy statistics of the self-test: 131 32-bit integers.
struct dct_test_stats {
  int32_t bounds_err;
  int32_t max_err;
  int32_t count;
  int32_t sum_err[64];
  int32_t sum_sqerr[64];
};
extern dct_test_stats fdct_res;
extern dct_test_stats idct_res;

// Self-test: compare fdct/idct against the reference pair on one block (the
// block receives the integer result) and accumulate into fdct_res/idct_res.
void fdct_test(int16_t *block);
void idct_test(int16_t *block);
void dct_test_and_print(dct_test_stats *stats, int bound, const int16_t *reference,
                        const int16_t *tested);

}  // namespace quarnkit

#endif
