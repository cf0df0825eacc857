// Rate-distortion optimised requantisation of DCT blocks: for each block,
// the levels that minimise squared reconstruction error + lambda * bits,
// with the bits counted from the run-level codes the coder writes (escapes
// and end of block included). Starts from the plain quantiser's levels at
// the macroblock's final scale and may only lower a level's magnitude by
// one or zero it, so levels stay within the plain quantiser's limits.
#ifndef QUARN_TRELLIS_QUANT_H
#define QUARN_TRELLIS_QUANT_H

#include <cstdint>

#include "quantize.h"

namespace quarnkit {

// What the search needs to know of the picture and stream.
struct TrellisBlockCoding {
  bool mpeg1 = false;
  bool intra = false;
  int intra_vlc_format = 0;  // intra blocks only: Table B-15 instead of B-14
  const uint8_t *scan = nullptr;
  double lambda = 0.0;  // weight of one bit, in squared coefficient units
};

// Lambda per squared quantiser scale, tuned on natural clips by BD-rate.
constexpr double kDefaultTrellisStrength = 0.18;

// A strength as given, or the default where it is not a positive number up
// to 4 (beyond, the trellis would zero nearly everything).
double checked_trellis_strength(double strength);

// Lambda for a quantiser scale value: strength * scale^2, the slope a
// uniform quantiser of step scale has (flat matrix entry 16).
double trellis_lambda(int scale, double strength);

// Requantises one block in place: coeffs are its DCT coefficients, levels
// the plain quantiser's levels for them at scale (raster order). Intra DC
// levels are left alone. Returns true when a level remains nonzero.
bool trellis_quantize_block(const QuantTables *tables, const TrellisBlockCoding &coding,
                            const int16_t *coeffs, int16_t *levels, int scale);

// The six blocks of a macroblock; returns the coded-block pattern left
// (63 for intra macroblocks, whose blocks are always coded).
int trellis_quantize_macroblock(const QuantTables *tables, const TrellisBlockCoding &coding,
                                const int16_t *dct_blocks, int16_t *qdct_blocks, int scale);

// Bits the coder spends on a run of zeros and a level of magnitude level
// (sign included); first_non_intra for the first coefficient of a
// non-intra block, which has a short code for run 0, level 1.
int run_level_bits(bool mpeg1, int intra_vlc_format, int run, int level, bool first_non_intra);

}  // namespace quarnkit

#endif
