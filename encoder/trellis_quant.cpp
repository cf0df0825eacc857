#include "trellis_quant.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "codingtables.h"
#include "mpeg2coder.h"

namespace quarnkit {

namespace {

constexpr int kTableRuns = 32;    // runs 0..31 may have table codes
constexpr int kTableLevels = 40;  // levels 1..40 may have table codes

// Code lengths of Tables B-14 and B-15 by run and level, sign bit
// included; 0 where only an escape codes the pair.
struct RunLevelLengths {
  uint8_t bits[2][kTableRuns][kTableLevels + 1];

  RunLevelLengths() {
    for (int format = 0; format < 2; ++format)
      for (int run = 0; run < kTableRuns; ++run)
        for (int level = 0; level <= kTableLevels; ++level) {
          const MPEG2CodingBuf::VLCtable *e = nullptr;
          if (level >= 1 && run <= 1)
            e = format ? &MPEG2CodingBuf::dct_code_tab1a[run][level - 1]
                       : &MPEG2CodingBuf::dct_code_tab1[run][level - 1];
          else if (level >= 1 && level <= 5)
            e = format ? &MPEG2CodingBuf::dct_code_tab2a[run - 2][level - 1]
                       : &MPEG2CodingBuf::dct_code_tab2[run - 2][level - 1];
          bits[format][run][level] =
              static_cast<uint8_t>(e != nullptr && e->len != 0 ? e->len + 1 : 0);
        }
  }
};

const RunLevelLengths &run_level_lengths() {
  static const RunLevelLengths lengths;
  return lengths;
}

// The magnitude a decoder reconstructs from a level magnitude, before
// mismatch control (which only touches the last coefficient's lowest bit
// and is left out of the cost).
inline int reconstruction(bool mpeg1, bool intra, int level, int scaled) {
  if (level == 0)
    return 0;
  int v = intra ? level * scaled / 16 : (2 * level + 1) * scaled / 32;
  // ISO/IEC 11172-2 2.4.4: reconstructed levels are made odd, toward zero.
  if (mpeg1 && v != 0 && (v & 1) == 0)
    --v;
  return v > 2048 ? 2048 : v;
}

inline double squared(double x) { return x * x; }

}  // namespace

double checked_trellis_strength(double strength) {
  return strength > 0.0 && strength <= 4.0 ? strength : kDefaultTrellisStrength;
}

double trellis_lambda(int scale, double strength) {
  return strength * static_cast<double>(scale) * static_cast<double>(scale);
}

int run_level_bits(bool mpeg1, int intra_vlc_format, int run, int level, bool first_non_intra) {
  if (first_non_intra && run == 0 && level == 1)
    return 2;
  if (run < kTableRuns && level <= kTableLevels) {
    const int bits = run_level_lengths().bits[intra_vlc_format ? 1 : 0][run][level];
    if (bits != 0)
      return bits;
  }
  // Escape, run and level: Table B-16, or ISO/IEC 11172-2's 8- and 16-bit forms.
  if (!mpeg1)
    return 24;
  return level > 127 ? 28 : 20;
}

namespace {

// run_level_bits for every run a block can have and every level with a
// table code, by level first so that one level's runs lie together: the
// search's inner loop reads them for many runs at one level.
struct RunLevelBitsByLevel {
  uint8_t bits[2][2][kTableLevels + 1][64];  // [mpeg1][format][level][run]

  RunLevelBitsByLevel() {
    for (int mpeg1 = 0; mpeg1 < 2; ++mpeg1)
      for (int format = 0; format < 2; ++format)
        for (int level = 0; level <= kTableLevels; ++level)
          for (int run = 0; run < 64; ++run)
            bits[mpeg1][format][level][run] = static_cast<uint8_t>(
                level == 0 ? 0 : run_level_bits(mpeg1 != 0, format, run, level, false));
  }
};

const RunLevelBitsByLevel &run_level_bits_by_level() {
  static const RunLevelBitsByLevel table;
  return table;
}

// Scan position of each raster position.
struct ScanPositions {
  uint8_t position[64];

  ScanPositions() = default;
  explicit ScanPositions(const uint8_t *scan) {
    for (int k = 0; k < 64; ++k)
      position[scan[k] & 63] = static_cast<uint8_t>(k);
  }
};

// The positions for a block's scan: the two scans of the standard kept
// ready (their tables' contents, not their addresses, say which), any
// other scan worked out into *other.
const uint8_t *scan_positions(const uint8_t *scan, ScanPositions *other) {
  static const ScanPositions zig_zag(zig_zag_scan), alternate(alternate_scan);
  if (scan == zig_zag_scan || std::memcmp(scan, zig_zag_scan, 64) == 0)
    return zig_zag.position;
  if (scan == alternate_scan || std::memcmp(scan, alternate_scan, 64) == 0)
    return alternate.position;
  *other = ScanPositions(scan);
  return other->position;
}

// Bit k set when the level at scan position k is nonzero.
uint64_t scan_nonzero_mask(const int16_t *levels, const uint8_t *scan) {
  static const block_nonzero_mask_kernel nonzero_mask = select_block_nonzero_mask();
  ScanPositions other;
  const uint8_t *position = scan_positions(scan, &other);
  uint64_t in_scan = 0;
  for (uint64_t raster = nonzero_mask(levels); raster != 0; raster &= raster - 1)
    in_scan |= uint64_t{1} << position[__builtin_ctzll(raster)];
  return in_scan;
}

}  // namespace

bool trellis_quantize_block(const QuantTables *tables, const TrellisBlockCoding &coding,
                            const int16_t *coeffs, int16_t *levels, int scale) {
  const int start = coding.intra ? 1 : 0;
  // Only nonzero plain levels can be coded: the positions, in scan order,
  // where the search has anything to choose. Most blocks have few.
  uint64_t coded = scan_nonzero_mask(levels, coding.scan);
  if (start != 0)
    coded &= ~uint64_t{1};  // the intra DC level is not the search's
  if (coded == 0)
    return coding.intra && levels[0] != 0;
  uint8_t coded_at[64];
  int coded_count = 0;
  for (; coded != 0; coded &= coded - 1)
    coded_at[coded_count++] = static_cast<uint8_t>(__builtin_ctzll(coded));

  const int s = clamp_quant_scale(scale);
  const uint16_t *scaled = coding.intra ? tables->intra_scaled[s] : tables->non_intra_scaled[s];
  const int format = coding.intra ? coding.intra_vlc_format : 0;
  const uint8_t(*bits_by_level)[64] = run_level_bits_by_level().bits[coding.mpeg1 ? 1 : 0][format];
  // End of block follows every intra block whatever its levels, so only a
  // non-intra block's end of block (2 bits) weighs in: an uncoded block has none.
  const double end_of_block = coding.intra ? 0.0 : 2.0 * coding.lambda;
  constexpr double kNone = std::numeric_limits<double>::infinity();

  // Node p (1..64 - start) stands for scan position start + p - 1 being the
  // last nonzero level so far; node 0 for none. cost[p] is the best
  // distortion change against an all-zero block plus lambda * bits. Nodes
  // of zero plain levels are never reached and are not visited.
  double cost[65];
  int chosen[65];
  int from[65];
  int survivors[65];
  int survivor_count = 1;
  survivors[0] = 0;
  cost[0] = 0.0;

  for (int c_index = 0; c_index < coded_count; ++c_index) {
    const int k = coded_at[c_index];
    const int p = k - start + 1;
    const int i = coding.scan[k] & 63;
    const int plain = std::abs(levels[i]);
    const double a = std::abs(coeffs[i]);
    cost[p] = kNone;
    chosen[p] = 0;
    from[p] = 0;
    // The plain level first, so that ties keep it.
    for (int level = plain; level >= 1 && level >= plain - 1; --level) {
      const double change =
          squared(a - reconstruction(coding.mpeg1, coding.intra, level, scaled[i])) - a * a;
      // A non-intra block's first coefficient has its own short code.
      if (p == 1 && !coding.intra) {
        const double c = cost[0] + change +
                         coding.lambda * run_level_bits(coding.mpeg1, format, 0, level, true);
        if (c < cost[p]) {
          cost[p] = c;
          chosen[p] = level;
          from[p] = 0;
        }
        continue;
      }
      const uint8_t *bits_by_run = level <= kTableLevels ? bits_by_level[level] : nullptr;
      const double escape =
          bits_by_run ? 0.0 : coding.lambda * run_level_bits(coding.mpeg1, format, 63, level, false);
      for (int n = 0; n < survivor_count; ++n) {
        const int j = survivors[n];
        const double weighted = bits_by_run ? coding.lambda * bits_by_run[p - j - 1] : escape;
        const double c = cost[j] + change + weighted;
        if (c < cost[p]) {
          cost[p] = c;
          chosen[p] = level;
          from[p] = j;
        }
      }
    }
    if (cost[p] == kNone)
      continue;
    // A node no cheaper than this one only leads to longer runs from here,
    // which never cost fewer bits: it can be dropped.
    int kept = 0;
    for (int n = 0; n < survivor_count; ++n)
      if (cost[survivors[n]] < cost[p])
        survivors[kept++] = survivors[n];
    survivors[kept++] = p;
    survivor_count = kept;
  }

  // The best last level, the latest of equals so that ties keep levels.
  int last = 0;
  double best = 0.0;
  for (int c_index = 0; c_index < coded_count; ++c_index) {
    const int p = coded_at[c_index] - start + 1;
    if (cost[p] != kNone && cost[p] + end_of_block <= best) {
      best = cost[p] + end_of_block;
      last = p;
    }
  }

  for (int c_index = 0; c_index < coded_count; ++c_index)
    levels[coding.scan[coded_at[c_index]] & 63] = 0;
  for (int p = last; p > 0; p = from[p]) {
    const int i = coding.scan[start + p - 1] & 63;
    levels[i] = static_cast<int16_t>(coeffs[i] < 0 ? -chosen[p] : chosen[p]);
  }
  return last > 0 || (coding.intra && levels[0] != 0);
}

int trellis_quantize_macroblock(const QuantTables *tables, const TrellisBlockCoding &coding,
                                const int16_t *dct_blocks, int16_t *qdct_blocks, int scale) {
  int cbp = 0;
  for (int n = 0; n < 6; ++n) {
    const bool coded = trellis_quantize_block(tables, coding, dct_blocks + 64 * n,
                                              qdct_blocks + 64 * n, scale);
    cbp = (cbp << 1) | (coded ? 1 : 0);
  }
  return coding.intra ? 63 : cbp;
}

}  // namespace quarnkit
