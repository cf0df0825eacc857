// Quantisation of a macroblock's six DCT blocks into levels, inverse
// quantisation back to coefficients, and the weighted coefficient sums used
// as an activity measure. The kernels take their matrices through the
// precomputed QuantTables; the slots of QuantizerCalls are filled once by
// init_quantizer() from the processor's features.
#ifndef QUARN_QUANTIZE_H
#define QUARN_QUANTIZE_H

#include <cstdint>

namespace quarnkit {

// Highest quantiser scale value (non-linear scale, q_scale_type 1).
constexpr int kMaxQuantScale = 112;

// One bufalloc block, 16-byte aligned, built by init_quantizer().
struct QuantTables {
  uint16_t intra_matrix[64];
  uint16_t intra_weight[64];      // floor(65536 / intra_matrix[i]) in 16 bits
  uint16_t non_intra_matrix[64];
  uint16_t non_intra_weight[64];  // floor(65536 / non_intra_matrix[i]) in 16 bits
  uint16_t intra_scaled[kMaxQuantScale + 1][64];      // q * intra_matrix[i]
  uint16_t non_intra_scaled[kMaxQuantScale + 1][64];  // q * non_intra_matrix[i]
  uint16_t non_intra_scaled_recip[kMaxQuantScale + 1][64];  // floor(65536 / non_intra_scaled)
};

// Quantises six blocks; returns the coded-block pattern (block 0 in bit 5).
// *scale comes in as the wanted scale and leaves as the scale used.
typedef int (*quant_non_intra_kernel)(const QuantTables *tables, const int16_t *src,
                                      int16_t *dst, int q_scale_type, int satlim, int *scale);
typedef int (*quant_weight_kernel)(const QuantTables *tables, const int16_t *block);
typedef void (*iquant_non_intra_kernel)(const QuantTables *tables, const int16_t *src,
                                        int16_t *dst, int scale);
typedef void (*iquant_intra_kernel)(const QuantTables *tables, const int16_t *src, int16_t *dst,
                                    int dc_prec, int scale);
// Quantises six intra blocks; *scale as for the non-intra kernel.
typedef void (*quant_intra_kernel)(const QuantTables *tables, const int16_t *src, int16_t *dst,
                                   int q_scale_type, int dc_prec, int satlim, int *scale);

struct QuantizerCalls {
  quant_non_intra_kernel non_intra_quant = nullptr;
  quant_weight_kernel intra_weight_sum = nullptr;
  quant_weight_kernel non_intra_weight_sum = nullptr;
  iquant_non_intra_kernel non_intra_iquant = nullptr;
  iquant_intra_kernel intra_iquant = nullptr;
  quant_intra_kernel intra_quant = nullptr;
};

// Allocates and fills *tables from the two matrices (64 entries each, raster
// order) and fills the slots (MPEG-1 or MPEG-2 inverse quantisers).
void init_quantizer(QuantizerCalls *calls, QuantTables **tables, int mpeg1,
                    const uint16_t *intra_matrix, const uint16_t *non_intra_matrix);
// Frees *tables and clears the pointer.
void shutdown_quantizer(QuantTables **tables);

// quantiser_scale_code for a scale value, and the next larger scale value
// (the same value when there is none).
int quant_code(int q_scale_type, int scale);
int next_larger_quant(int q_scale_type, int scale);

// Portable kernels.
void quant_intra(const QuantTables *tables, const int16_t *src, int16_t *dst, int q_scale_type,
                 int dc_prec, int satlim, int *scale);
int quant_non_intra(const QuantTables *tables, const int16_t *src, int16_t *dst,
                    int q_scale_type, int satlim, int *scale);
int quant_weight_coeff_intra(const QuantTables *tables, const int16_t *block);
int quant_weight_coeff_inter(const QuantTables *tables, const int16_t *block);
void iquant_intra_m1(const QuantTables *tables, const int16_t *src, int16_t *dst, int dc_prec,
                     int scale);
void iquant_intra_m2(const QuantTables *tables, const int16_t *src, int16_t *dst, int dc_prec,
                     int scale);
void iquant_non_intra_m1(const QuantTables *tables, const int16_t *src, int16_t *dst, int scale);
void iquant_non_intra_m2(const QuantTables *tables, const int16_t *src, int16_t *dst, int scale);

// Drops a non-intra block made only of a few scattered +-1 levels: returns 1
// (block now all zero) when its score of short runs stays below threshold.
int unit_coeff_elimination(int16_t *block, const uint8_t *scan, int start, int threshold);

// The quantisation of one macroblock as the macroblock performs it: intra
// blocks always have cbp 63; non-intra blocks may be eliminated when
// unit_coeff_threshold is nonzero. Returns the cbp; *mquant is in/out.
int quantize_macroblock(const QuantizerCalls &calls, const QuantTables *tables, bool intra,
                        const int16_t *dct_blocks, int16_t *qdct_blocks, int q_scale_type,
                        int dc_prec, int satlim, int *mquant, const uint8_t *scan,
                        int unit_coeff_start, int unit_coeff_threshold);
// Bit i set when level i (raster order) of a 64-level block is nonzero, so
// that the coder visits only the coded levels instead of testing all 64.
uint64_t block_nonzero_mask(const int16_t *block);
typedef uint64_t (*block_nonzero_mask_kernel)(const int16_t *block);
// The fastest block_nonzero_mask variant for this processor.
block_nonzero_mask_kernel select_block_nonzero_mask();

// Inverse quantisation in place of the blocks coded_blocks marks (the coded
// block pattern, bit 5 - n for block n; every block of an intra macroblock).
// The others hold no levels and are left as they are: a decoder never
// inverse-quantises them.
void iquantize_macroblock(const QuantizerCalls &calls, const QuantTables *tables, bool intra,
                          int16_t *qdct_blocks, int dc_prec, int mquant, int coded_blocks);

// x86 kernels (SSE2; AVX2 where selected). Same levels, patterns, scales
// and reconstructions as the portable kernels, for every input.
int quant_non_intra_can_use_mmx(const QuantTables *tables);
int quant_non_intra_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                        int q_scale_type, int satlim, int *scale);
int quant_non_intra_avx2(const QuantTables *tables, const int16_t *src, int16_t *dst,
                         int q_scale_type, int satlim, int *scale);
int quant_weight_coeff_sum_mmx(const int16_t *block, const uint16_t *weights);
int quant_weight_coeff_x86_intra(const QuantTables *tables, const int16_t *block);
int quant_weight_coeff_x86_inter(const QuantTables *tables, const int16_t *block);
int quant_weight_coeff_sum_avx2(const int16_t *block, const uint16_t *weights);
int quant_weight_coeff_avx2_intra(const QuantTables *tables, const int16_t *block);
int quant_weight_coeff_avx2_inter(const QuantTables *tables, const int16_t *block);
void iquantize_non_intra_m1_mmx(const int16_t *src, int16_t *dst, const uint16_t *scaled);
void iquantize_non_intra_m2_mmx(const int16_t *src, int16_t *dst, const uint16_t *scaled);
void iquant_non_intra_m1_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                             int scale);
void iquant_non_intra_m2_mmx(const QuantTables *tables, const int16_t *src, int16_t *dst,
                             int scale);
void quant_intra_avx2(const QuantTables *tables, const int16_t *src, int16_t *dst,
                      int q_scale_type, int dc_prec, int satlim, int *scale);
void iquant_intra_m2_avx2(const QuantTables *tables, const int16_t *src, int16_t *dst,
                          int dc_prec, int scale);
void init_x86_quantization(QuantizerCalls *calls, QuantTables *tables, int mpeg1);
uint64_t block_nonzero_mask_sse2(const int16_t *block);

// Clamps a scale value into the tables' range 1..112.
inline int clamp_quant_scale(int scale) {
  return scale < 1 ? 1 : scale > kMaxQuantScale ? kMaxQuantScale : scale;
}

// Reconstructed coefficients are clipped to [-2048, 2047].
inline int16_t clip_coefficient(int v) {
  return static_cast<int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
}

inline int clamp_dc_precision(int dc_prec) { return dc_prec < 0 ? 0 : dc_prec > 3 ? 3 : dc_prec; }

// The intra DC level: x / 2^(3 - precision), rounded half away from zero.
inline int16_t intra_dc_level(int x, int dc_prec) {
  const int d = 8 >> clamp_dc_precision(dc_prec);
  return static_cast<int16_t>(x >= 0 ? (x + d / 2) / d : -((d / 2 - x) / d));
}

// The intra DC coefficient a level stands for.
inline int16_t intra_dc_coefficient(int level, int dc_prec) {
  return clip_coefficient(level * (1 << (3 - clamp_dc_precision(dc_prec))));
}

}  // namespace quarnkit

#endif
