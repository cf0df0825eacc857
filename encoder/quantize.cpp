/*
 * Turns DCT coefficients into levels and back in integer arithmetic, on tables built once from the
 * two weighting matrices. init_quantizer() has to run first, as the macroblock functions call the
 * kernels through the slots it fills. Quantising raises the scale until the levels fit the
 * saturation limit, or clips them when no larger scale exists; the scale used goes back through
 * the pointer and is the one the inverse pass needs. The coded-block pattern links both
 * directions: a non-intra block whose bit is clear is passed over on the way back.
 */
#include "quantize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cpu_accel.h"
#include "codingtables.h"
#include "quarn_logging.h"

namespace quarnkit {

namespace {

// ISO/IEC 13818-2 keeps weighting-matrix entries in 8 bits, 0 forbidden.
uint16_t checked_matrix_entry(uint16_t w, const char *which, int i) {
  if (w >= 1 && w <= 255)
    return w;
  const uint16_t fixed = w < 1 ? 1 : 255;
  quarn_warn("%s quantisation matrix entry %d is %d, using %d", which, i, w, fixed);
  return fixed;
}

// ISO/IEC 13818-2 7.4.4: an even sum of the reconstructed block toggles
// the least significant bit of its last coefficient.
inline void mismatch_control(int16_t *dst) {
  // Only the parity of the sum matters. An all-zero block has an even sum too and would leave here
  // with a 1 in its last place.
  int sum = 0;
  for (int i = 0; i < 64; ++i)
    sum += dst[i];
  if ((sum & 1) == 0)
    dst[63] = static_cast<int16_t>(dst[63] ^ 1);
}

// Weight of a +-1 level by the zero run in front of it: short runs cost the
// most bits for the least picture information.
const int8_t run_shortness_weight[64] = {
    3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Scan place of every raster place, for the two scans.
struct InverseScans {
  uint8_t zigzag[64], alternate[64];
  InverseScans() {
    for (int k = 0; k < 64; ++k) {
      // The mask keeps the index inside the 64 entries whatever the scan table holds.
      zigzag[zig_zag_scan[k] & 63] = static_cast<uint8_t>(k);
      alternate[alternate_scan[k] & 63] = static_cast<uint8_t>(k);
    }
  }
};

// Scans are told apart by address, not by content: a copy of either table yields nullptr, and the
// caller then has to walk the scan itself.
const uint8_t *inverse_scan(const uint8_t *scan) {
  static const InverseScans inverses;
  return scan == zig_zag_scan ? inverses.zigzag : scan == alternate_scan ? inverses.alternate : nullptr;
}

inline int weighted_sum(const int16_t *block, const uint16_t *weights) {
  // 32-bit wrap-around, as in the vector kernels.
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const uint32_t a = static_cast<uint32_t>(block[i] < 0 ? -block[i] : block[i]);
    sum += a * weights[i];
  }
  return static_cast<int>(sum);
}

}  // namespace

int quant_code(int q_scale_type, int scale) {
  // The clamp keeps the table index in range. On the linear scale the code is half the value, so
  // 62 gives 31.
  scale = scale < 0 ? 0 : scale > kMaxQuantScale ? kMaxQuantScale : scale;
  return q_scale_type ? map_non_linear_mquant[scale] : scale / 2;
}

int next_larger_quant(int q_scale_type, int scale) {
  if (q_scale_type) {
    if (scale < 0 || scale > kMaxQuantScale)
      return scale;
    // Steps by code, not by value, because the non-linear scale is unevenly spaced; 31 is the last
    // code. Returning the scale unchanged is how callers learn that there is nothing larger.
    const int code = map_non_linear_mquant[scale] + 1;
    return code > 31 ? scale : non_linear_mquant_table[code];
  }
  // The linear scale moves in steps of 2 and ends at 62: 60 gives 62, and 62 stays 62.
  return scale + 2 <= 62 ? scale + 2 : scale;
}

void init_quantizer(QuantizerCalls *calls, QuantTables **tables, int mpeg1,
                    const uint16_t *intra_matrix, const uint16_t *non_intra_matrix) {
  QuantTables *t = static_cast<QuantTables *>(bufalloc(sizeof(QuantTables)));
  if (reinterpret_cast<uintptr_t>(t) % 16 != 0) {
    printf("BANG!\n");
    fflush(stdout);
    abort();
  }
  // Entries are corrected to 1..255 before anything is derived from them, so the divisions below
  // never meet a zero.
  for (int i = 0; i < 64; ++i) {
    t->intra_matrix[i] = checked_matrix_entry(intra_matrix[i], "intra", i);
    t->non_intra_matrix[i] = checked_matrix_entry(non_intra_matrix[i], "non-intra", i);
    t->intra_weight[i] = static_cast<uint16_t>(65536 / t->intra_matrix[i]);
    t->non_intra_weight[i] = static_cast<uint16_t>(65536 / t->non_intra_matrix[i]);
  }
  // Row 0 is filled apart because its reciprocal would divide by zero. The portable kernels clamp
  // the scale to at least 1 and so do not read it.
  for (int i = 0; i < 64; ++i) {
    t->intra_scaled[0][i] = t->non_intra_scaled[0][i] = 0;
    t->non_intra_scaled_recip[0][i] = 0;
  }
  for (int q = 1; q <= kMaxQuantScale; ++q)
    for (int i = 0; i < 64; ++i) {
      // The largest product, 112 * 255 = 28560, fits 16 bits.
      t->intra_scaled[q][i] = static_cast<uint16_t>(q * t->intra_matrix[i]);
      t->non_intra_scaled[q][i] = static_cast<uint16_t>(q * t->non_intra_matrix[i]);
      t->non_intra_scaled_recip[q][i] = static_cast<uint16_t>(65536 / t->non_intra_scaled[q][i]);
    }
  *tables = t;

  // The portable kernels fill every slot first, so a slot that the x86 setup leaves alone still
  // has a working function.
  calls->non_intra_quant = quant_non_intra;
  calls->intra_weight_sum = quant_weight_coeff_intra;
  calls->non_intra_weight_sum = quant_weight_coeff_inter;
  calls->intra_iquant = mpeg1 ? iquant_intra_m1 : iquant_intra_m2;
  calls->intra_quant = quant_intra;
  calls->non_intra_iquant = mpeg1 ? iquant_non_intra_m1 : iquant_non_intra_m2;
  if (cpu_accel() != 0)
    init_x86_quantization(calls, t, mpeg1);
}

void shutdown_quantizer(QuantTables **tables) {
  // free() accepts null and the pointer is cleared afterwards, so calling this twice, or before
  // the tables exist, does no harm.
  free(*tables);
  *tables = nullptr;
}

void quant_intra(const QuantTables *tables, const int16_t *src, int16_t *dst, int q_scale_type,
                 int dc_prec, int satlim, int *scale) {
  int s = clamp_quant_scale(*scale);
  if (satlim < 0)
    satlim = 0;
  // At the largest scale levels are clipped to the limit: raising is no
  // longer possible and restarting would never end.
  bool saturating = false;
restart:
  // One scale serves all six blocks, so a raised scale means starting again from block 0 with the
  // new row; output of the abandoned pass is overwritten.
  const uint16_t *row = tables->intra_scaled[s];
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    // The DC has its own step, set by dc_prec alone; neither the scale nor satlim touches it.
    out[0] = intra_dc_level(in[0], dc_prec);
    for (int i = 1; i < 64; ++i) {
      const int m = row[i];
      const int a = in[i] < 0 ? -in[i] : in[i];
      // This is 16 a / m rounded to nearest, halves upwards. For a = 100 and m = 128, 12.5 becomes
      // (3200 + 128) / 256 = 13.
      int y = (32 * a + m) / (2 * m);
      if (y > satlim) {
        if (!saturating) {
          const int next = next_larger_quant(q_scale_type, s);
          if (next != s && next <= kMaxQuantScale) {
            s = next;
            goto restart;
          }
          // No restart is needed here: the levels already written in this pass were within the
          // limit, and later ones are clipped as they come.
          saturating = true;
        }
        y = satlim;
      }
      out[i] = static_cast<int16_t>(in[i] < 0 ? -y : y);
    }
  }
  *scale = s;
}

int quant_non_intra(const QuantTables *tables, const int16_t *src, int16_t *dst,
                    int q_scale_type, int satlim, int *scale) {
  int s = clamp_quant_scale(*scale);
  if (satlim < 0)
    satlim = 0;
  bool saturating = false;
  int pattern;
restart:
  const uint16_t *row = tables->non_intra_scaled[s];
  // Cleared for each pass, or bits from an abandoned scale would remain.
  pattern = 0;
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    bool nonzero = false;
    for (int i = 0; i < 64; ++i) {
      const int a = in[i] < 0 ? -in[i] : in[i];
      // Unlike the intra formula this truncates, so small coefficients vanish: with an entry of
      // 128, a = 7 gives 112 / 128 = 0 and a = 15 gives 240 / 128 = 1.
      int y = (16 * a) / row[i];
      if (y > satlim) {
        if (saturating) {
          y = satlim;
        } else {
          const int next = next_larger_quant(q_scale_type, s);
          if (next != s && next <= kMaxQuantScale)
            s = next;
          else
            saturating = true;
          // Both outcomes restart. If the scale could not grow, the next pass uses the same one
          // and clips, so the loop ends.
          goto restart;
        }
      }
      out[i] = static_cast<int16_t>(in[i] < 0 ? -y : y);
      nonzero |= y != 0;
    }
    // Shifting once per block puts block 0 in bit 5 and block 5 in bit 0: levels in just these two
    // give 100001 in binary, 33.
    pattern = (pattern << 1) | (nonzero ? 1 : 0);
  }
  *scale = s;
  return pattern;
}

int quant_weight_coeff_intra(const QuantTables *tables, const int16_t *block) {
  return weighted_sum(block, tables->intra_weight);
}

int quant_weight_coeff_inter(const QuantTables *tables, const int16_t *block) {
  return weighted_sum(block, tables->non_intra_weight);
}

void iquant_intra_m1(const QuantTables *tables, const int16_t *src, int16_t *dst, int dc_prec,
                     int scale) {
  const int s = clamp_quant_scale(scale);
  dst[0] = intra_dc_coefficient(src[0], dc_prec);
  for (int i = 1; i < 64; ++i) {
    // Level 3 with entry 16 and scale 8 gives 384 / 16 = 24, which is then made 23; level -3 gives
    // -23. The product fits an int for any 16-bit level.
    int v = src[i] * tables->intra_matrix[i] * s / 16;
    // ISO/IEC 11172-2 2.4.4.1: reconstructed levels are made odd.
    if (v != 0 && (v & 1) == 0)
      v += v > 0 ? -1 : 1;
    dst[i] = clip_coefficient(v);
  }
}

void iquant_intra_m2(const QuantTables *tables, const int16_t *src, int16_t *dst, int dc_prec,
                     int scale) {
  const int s = clamp_quant_scale(scale);
  dst[0] = intra_dc_coefficient(src[0], dc_prec);
  // Each place is read before it is written, so src and dst may be the same block, as
  // iquantize_macroblock() passes them.
  for (int i = 1; i < 64; ++i)
    dst[i] = clip_coefficient(src[i] * tables->intra_matrix[i] * s / 16);
  mismatch_control(dst);
}

void iquant_non_intra_m1(const QuantTables *tables, const int16_t *src, int16_t *dst, int scale) {
  const uint16_t *row = tables->non_intra_scaled[clamp_quant_scale(scale)];
  for (int i = 0; i < 64; ++i) {
    const int x = src[i];
    // Zero must bypass the formula, whose half-step offset would otherwise turn it into a negative
    // value.
    if (x == 0) {
      dst[i] = 0;
      continue;
    }
    // The offset points away from zero, placing the value mid-step: level 1 with a scaled entry of
    // 128 gives 3 * 128 / 32 = 12, then 11 once made odd.
    int v = (2 * x + (x > 0 ? 1 : -1)) * row[i] / 32;
    if (v != 0 && (v & 1) == 0)
      v += v > 0 ? -1 : 1;
    dst[i] = clip_coefficient(v);
  }
}

void iquant_non_intra_m2(const QuantTables *tables, const int16_t *src, int16_t *dst, int scale) {
  const uint16_t *row = tables->non_intra_scaled[clamp_quant_scale(scale)];
  for (int i = 0; i < 64; ++i) {
    const int x = src[i];
    if (x == 0) {
      dst[i] = 0;
      continue;
    }
    const int a = x < 0 ? -x : x;
    const int v = (2 * a + 1) * row[i] / 32;
    dst[i] = clip_coefficient(x < 0 ? -v : v);
  }
  // Parity is settled once for the whole block here, not per coefficient as in the MPEG-1 variant.
  mismatch_control(dst);
}

int unit_coeff_elimination(int16_t *block, const uint8_t *scan, int start, int threshold) {
  start = start < 0 ? 0 : start > 64 ? 64 : start;
  if (start > 0 && block[0] > 1)
    return 0;
  // Any level beyond +-1 keeps the block. Both scans begin at the DC, so
  // from start 0 or 1 on they cover the same places as memory order: the
  // block's nonzero mask (the coder's kernel) finds its few levels, which
  // are then visited by their places in the scan alone (this runs for
  // every mode tried).
  const uint8_t *inverse = inverse_scan(scan);
  if (start <= 1 && inverse != nullptr) {
    static const block_nonzero_mask_kernel nonzero_mask = select_block_nonzero_mask();
    const uint64_t skipped = start == 1 ? 1 : 0;  // the DC, left as it is
    uint64_t in_scan = 0;
    // Clearing the lowest set bit each round makes the loop run once per nonzero level, not 64
    // times.
    for (uint64_t rest = nonzero_mask(block) & ~skipped; rest != 0; rest &= rest - 1) {
      const int i = __builtin_ctzll(rest);
      if (block[i] > 1 || block[i] < -1)
        return 0;
      // Re-marks the level at its scan place, so that the next loop meets the levels in scan
      // order.
      in_scan |= uint64_t{1} << inverse[i];
    }
    int score = 0, previous = start - 1;
    for (; in_scan != 0; in_scan &= in_scan - 1) {
      const int k = __builtin_ctzll(in_scan);
      // The gap between two places is the zero run. From start 0, levels at scan places 0 and 5
      // have runs 0 and 4 and score 3 + 1 = 4: a threshold of 4 keeps the block, 5 drops it.
      score += run_shortness_weight[k - previous - 1];
      previous = k;
      // No weight is negative, so the score cannot fall back below the threshold and the loop may
      // stop early.
      if (score >= threshold)
        return 0;
    }
    if (score >= threshold)
      return 0;
    for (int i = start; i < 64; ++i)
      block[i] = 0;
    // With start 1 a DC of 1 survives: the other levels are cleared, but 0 is returned because the
    // block still has to be coded.
    return block[0] == 0 ? 1 : 0;
  }
  // Taken for a later start or a scan without an inverse table: the scan is walked place by place
  // and the run counted along the way.
  int score = 0, run = 0;
  for (int k = start; k < 64; ++k) {
    const int v = block[scan[k] & 63];
    if (v == 1 || v == -1) {
      score += run_shortness_weight[run];
      run = 0;
    } else if (v != 0) {
      return 0;
    } else {
      ++run;
    }
  }
  if (score >= threshold)
    return 0;
  for (int i = start; i < 64; ++i)
    block[i] = 0;
  return block[0] == 0 ? 1 : 0;
}

int quantize_macroblock(const QuantizerCalls &calls, const QuantTables *tables, bool intra,
                        const int16_t *dct_blocks, int16_t *qdct_blocks, int q_scale_type,
                        int dc_prec, int satlim, int *mquant, const uint8_t *scan,
                        int unit_coeff_start, int unit_coeff_threshold) {
  if (intra) {
    calls.intra_quant(tables, dct_blocks, qdct_blocks, q_scale_type, dc_prec, satlim, mquant);
    return 63;
  }
  // Elimination comes after this call because it judges the levels at the final scale, which the
  // kernel may have raised in *mquant.
  int cbp = calls.non_intra_quant(tables, dct_blocks, qdct_blocks, q_scale_type, satlim, mquant);
  // A block without levels has nothing to eliminate (its bit is clear).
  if (unit_coeff_threshold != 0)
    for (int n = 0; n < 6; ++n)
      if ((cbp & (1 << (5 - n))) != 0 && unit_coeff_elimination(qdct_blocks + 64 * n, scan, unit_coeff_start,
                                 unit_coeff_threshold))
        cbp &= ~(1 << (5 - n));
  return cbp;
}

uint64_t block_nonzero_mask(const int16_t *block) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    mask |= static_cast<uint64_t>(block[i] != 0) << i;
  return mask;
}

block_nonzero_mask_kernel select_block_nonzero_mask() {
  // It goes with the quantiser whose levels it reads.
  const bool vector = (cpu_accel() & CPU_MMX) != 0 && disable_simd("quant_nonintra") == 0;
  return vector ? block_nonzero_mask_sse2 : block_nonzero_mask;
}

void iquantize_macroblock(const QuantizerCalls &calls, const QuantTables *tables, bool intra,
                          int16_t *qdct_blocks, int dc_prec, int mquant, int coded_blocks) {
  // Non-intra blocks without their bit must be left out, not just for speed: the MPEG-2 kernel's
  // mismatch control would put a 1 into an all-zero block.
  for (int n = 0; n < 6; ++n) {
    int16_t *block = qdct_blocks + 64 * n;
    if (intra)
      calls.intra_iquant(tables, block, block, dc_prec, mquant);
    else if ((coded_blocks >> (5 - n)) & 1)
      calls.non_intra_iquant(tables, block, block, mquant);
  }
}

}  // namespace quarnkit
