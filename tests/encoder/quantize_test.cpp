/*
 * Checks forward and inverse quantisation, the scale tables and the choice of kernels against
 * results worked out by hand. The fixture builds the tables and the set of function pointers with
 * init_quantizer, then a test puts a few coefficients in a zeroed macroblock, runs a kernel
 * directly or through the pointers, and compares levels, coded block pattern and the returned
 * scale. A test that needs other matrices calls Init again, which releases the earlier tables
 * first. Kernel selection depends on the processor and on an environment variable, so that test
 * sets and clears the variable around Init and reads the captured log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codingtables.h"
#include "cpu_accel.h"
#include "log_capture.h"
#include "quantize.h"

using namespace quarnkit;

namespace {

// ISO/IEC 13818-2 default intra matrix (raster order).
const uint16_t kDefaultIntra[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

std::vector<uint16_t> flat(uint16_t v) { return std::vector<uint16_t>(64, v); }

// Owns one set of tables at a time. The buffers hold one macroblock, six blocks of 64
// coefficients, so block b starts at index 64 * b.
class QuantizerTest : public ::testing::Test {
protected:
  void Init(const std::vector<uint16_t> &intra, const std::vector<uint16_t> &non_intra,
            int mpeg1 = 0) {
    // SetUp has already built a set of tables when a test calls Init itself, so that set has to go
    // before the pointer is filled again.
    Shutdown();
    init_quantizer(&calls, &tables, mpeg1, intra.data(), non_intra.data());
  }
  // Non-intra weights of 16 cancel the factor 16 in the quantiser formula, which leaves level =
  // |x| / scale in tests that keep this setup.
  void SetUp() override { Init(std::vector<uint16_t>(kDefaultIntra, kDefaultIntra + 64), flat(16)); }
  void TearDown() override { Shutdown(); }
  void Shutdown() {
    // The first Init of a test finds the pointer still null and has nothing to release.
    if (tables)
      shutdown_quantizer(&tables);
  }
  QuantizerCalls calls;
  QuantTables *tables = nullptr;
  int16_t src[384] = {};
  int16_t dst[384] = {};
};

// With the linear type the code is half the scale and the next value is 2 higher, held at 62. With
// the non-linear type a scale is first mapped to a code, and the next value is the scale of the
// following code. So 61 maps to code 25 and its next value is 72, not the nearer 64; 112 has no
// successor and returns itself.
TEST(QuantScale, CodesAndNextLargerValues) {
  struct {
    int q_scale_type, scale, code, next;
  } const cases[] = {
      {0, 2, 1, 4},     {0, 60, 30, 62},  {0, 62, 31, 62},   {1, 1, 1, 2},     {1, 8, 8, 10},
      {1, 9, 8, 10},    {1, 24, 16, 28},  {1, 26, 16, 28},   {1, 104, 30, 112}, {1, 112, 31, 112},
      {1, 60, 24, 64},  {1, 61, 25, 72},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(quant_code(c.q_scale_type, c.scale), c.code) << c.q_scale_type << "/" << c.scale;
    EXPECT_EQ(next_larger_quant(c.q_scale_type, c.scale), c.next)
        << c.q_scale_type << "/" << c.scale;
  }
}

TEST(QuantScale, NonLinearMapFollowsTheCodeRanges) {
  // Upper end of each code's range of scale values.
  const int range_end[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  11, 13,  15,  17,  19,  21, 23,
                             26, 29, 33, 37, 41, 45, 49, 53, 60, 67, 75, 83, 90, 100, 107, 112};
  // Both the values and the range ends rise, so one forward walk is enough. For example 8 exceeds
  // range_end[7] = 7 and moves to code 8, and 9 stays there. The last value, 112, equals the last
  // range end, so the index stops at 31.
  int code = 0;
  for (int v = 0; v <= 112; ++v) {
    while (v > range_end[code])
      ++code;
    EXPECT_EQ(map_non_linear_mquant[v], code) << v;
  }
  // The map sends each table scale to its own code (ISO/IEC 13818-2 Table 7-6).
  for (int c = 1; c < 32; ++c)
    EXPECT_EQ(map_non_linear_mquant[non_linear_mquant_table[c]], c);
}

TEST_F(QuantizerTest, TablesHoldWeightsAndScaledMatrices) {
  // Entries of 1 are the extreme case for the reciprocals: 65536 / 1 needs 17 bits.
  Init(std::vector<uint16_t>(kDefaultIntra, kDefaultIntra + 64), flat(1));
  // The tables must start on a 16-byte boundary, as aligned vector loads require.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tables) % 16, 0u);
  EXPECT_EQ(tables->intra_weight[0], 65536 / 8);
  EXPECT_EQ(tables->non_intra_weight[5], 0);  // entry 1: 65536 kept in 16 bits
  // The first index is the scale and the second the coefficient position, so the last row and
  // column give the largest product, 9296.
  EXPECT_EQ(tables->intra_scaled[112][63], 112 * 83);
  EXPECT_EQ(tables->non_intra_scaled[7][0], 7);
  EXPECT_EQ(tables->non_intra_scaled_recip[3][0], 65536 / 3);
}

// Halves round away from zero. With m = 16 * 2 = 32 the level is (32 |x| + 32) / 64, so 1 gives 1,
// 2 gives 96 / 64 = 1 and 5 gives 192 / 64 = 3; the sign is put back afterwards.
TEST_F(QuantizerTest, IntraRoundsToNearestAndKeepsCbp63) {
  // s = 2, W = 16 at position 1: step 2 * 16 / 16 = 2 levels per unit.
  Init(flat(16), flat(16));
  struct {
    int16_t coefficient, level;
  } const cases[] = {{1, 1}, {-1, -1}, {2, 1}, {3, 2}, {-3, -2}, {0, 0}, {5, 3}};
  for (const auto &c : cases) {
    std::fill(src, src + 384, 0);
    src[1] = c.coefficient;
    int scale = 2;
    // The null scan goes with a threshold of 0, which leaves coefficient elimination off.
    const int cbp = quantize_macroblock(calls, tables, true, src, dst, 0, 0, 2047, &scale,
                                        nullptr, 0, 0);
    EXPECT_EQ(cbp, 63);  // even with all AC levels zero
    EXPECT_EQ(dst[1], c.level) << c.coefficient;
    // No level comes near the limit of 2047, so the scale must come back as it went in.
    EXPECT_EQ(scale, 2);
  }
}

// DC is divided by 8, 4, 2 or 1 for precision 0 to 3, whatever the scale, and halves round away
// from zero: 1020 / 8 = 127.5 gives 128, while 1019 / 8 = 127.4 gives 127. A precision beyond the
// range, here 9, behaves like 3.
TEST_F(QuantizerTest, IntraDcByPrecision) {
  struct {
    int dc_prec;
    int16_t dc, level;
  } const cases[] = {{0, 1020, 128}, {0, 1019, 127}, {0, -1020, -128}, {0, -1019, -127},
                     {1, 1022, 256}, {2, 1023, 512}, {3, 1023, 1023}, {9, 1023, 1023}};
  for (const auto &c : cases) {
    std::fill(src, src + 384, 0);
    src[0] = c.dc;
    int scale = 8;
    quant_intra(tables, src, dst, 0, c.dc_prec, 2047, &scale);
    EXPECT_EQ(dst[0], c.level) << c.dc_prec << " " << c.dc;
  }
}

TEST_F(QuantizerTest, NonIntraTruncatesTowardZero) {
  // s = 4, W = 16: level = 16 |x| / 64 = |x| / 4.
  struct {
    int16_t coefficient, level;
  } const cases[] = {{3, 0}, {-3, 0}, {4, 1}, {7, 1}, {-7, -1}, {8, 2}, {2040, 510}};
  for (const auto &c : cases) {
    std::fill(src, src + 384, 0);
    // Block 2, position 9. Block b owns bit 5 - b of the pattern, hence bit 3 in the check below.
    src[64 * 2 + 9] = c.coefficient;
    int scale = 4;
    const int cbp = quant_non_intra(tables, src, dst, 0, 2047, &scale);
    EXPECT_EQ(dst[64 * 2 + 9], c.level) << c.coefficient;
    // A coefficient that truncates to zero must not mark its block as coded, so 3 at scale 4 gives
    // an empty pattern.
    EXPECT_EQ(cbp, c.level ? 1 << 3 : 0);
  }
}

// satlim is the largest level magnitude allowed. final_scale is the scale handed back after any
// raising, and level is what coefficient 7 of block 0 becomes at that scale.
struct RaiseCase {
  const char *what;
  bool intra;
  int q_scale_type, scale, satlim;
  int16_t coefficient;
  int final_scale, level;
};

// When a level exceeds the limit the whole macroblock is quantised again with the next larger
// scale, until it fits or the top scale is reached, where it is clipped. The non-linear row from 8
// passes 4000, 3200, 2666 and 2285 at scales 8, 10, 12 and 14 before 2000 fits at 16. In the intra
// row at 112, 32768 / 112 = 292.6 rounds to 293.
TEST_F(QuantizerTest, RaisesTheScaleAndClipsAtTheTop) {
  Init(flat(16), flat(16));
  const RaiseCase cases[] = {
      // Non-intra level = |x| / s: 2040 / 4 and / 6 exceed 255, / 8 does not.
      {"non-intra two steps", false, 0, 4, 255, 2040, 8, 255},
      {"non-intra from 60", false, 0, 60, 255, 16000, 62, 255},  // 258 at 62: clipped
      {"non-intra linear top", false, 0, 62, 255, 32000, 62, 255},
      {"non-intra non-linear top", false, 1, 112, 255, 32000, 112, 255},
      {"non-intra non-linear steps", false, 1, 8, 2047, 32000, 16, 2000},
      // Intra level = (32 |x| + m) / 2m with m = 16 s: about |x| / s.
      {"intra two steps", true, 0, 4, 255, 2040, 8, 255},
      {"intra linear top", true, 0, 62, 255, 32000, 62, 255},
      {"intra non-linear top", true, 1, 112, 2047, -32768, 112, -293},
      {"intra clips at the top", true, 1, 100, 255, 32000, 112, 255},
      // A limit below any level still ends, at the top scale, clipped.
      {"non-intra zero limit", false, 0, 2, 0, 300, 62, 0},
      {"intra negative limit", true, 1, 1, -5, -300, 112, 0},
  };
  for (const auto &c : cases) {
    std::fill(src, src + 384, 0);
    // The saturating coefficient in block 0; small levels in the others.
    src[7] = c.coefficient;
    // Values from 64 to 320 stay under the positive limits at these scales, so block 0 alone
    // forces the raise.
    for (int b = 1; b < 6; ++b)
      src[64 * b + 3] = static_cast<int16_t>(64 * b);
    int scale = c.scale;
    // quant_intra gives no pattern, so the full one stands in and the check for stray bits above
    // the six blocks holds for both kinds.
    int cbp = 63;
    if (c.intra)
      quant_intra(tables, src, dst, c.q_scale_type, 0, c.satlim, &scale);
    else
      cbp = quant_non_intra(tables, src, dst, c.q_scale_type, c.satlim, &scale);
    EXPECT_EQ(scale, c.final_scale) << c.what;
    EXPECT_EQ(dst[7], c.level) << c.what;
    EXPECT_EQ(cbp & ~63, 0) << c.what;
    // Every block quantised with the final scale.
    for (int b = 1; b < 6 && c.satlim > 0; ++b) {
      // Blocks 1 to 5 come after the block that overflowed, and a level left from a smaller scale
      // would show here. The two kinds differ in rounding: 320 at scale 112 gives 12032 / 3584 = 3
      // for intra but 320 / 112 = 2 for non-intra.
      const int x = 64 * b, s = c.final_scale;
      const int expected = c.intra ? (32 * x + 16 * s) / (32 * s) : x / s;
      EXPECT_EQ(dst[64 * b + 3], expected) << c.what << " block " << b;
    }
  }
}

// The non-linear type accepts scales from 1 to 112, and the caller's variable receives the clamped
// value. At scale 1 the coefficient 100 gives level 100, below the limit, so no raise can hide the
// clamping.
TEST_F(QuantizerTest, OutOfRangeScalesAreClamped) {
  src[5] = 100;
  int scale = 0;
  quant_non_intra(tables, src, dst, 1, 2047, &scale);
  EXPECT_EQ(scale, 1);
  scale = 500;
  quant_non_intra(tables, src, dst, 1, 2047, &scale);
  EXPECT_EQ(scale, 112);
  EXPECT_EQ(quant_code(1, 500), 31);
}

// start is the scan position where scoring begins, so 1 leaves DC out. A score below threshold
// clears the scored coefficients. eliminated is 1 only when the whole block, DC included, ends up
// zero.
struct UnitCase {
  const char *what;
  std::vector<std::pair<int, int16_t>> levels;  // (scan position, level)
  int start, threshold, eliminated;
};

// The same scores whatever the scan: any permutation, and the two scans the
// coder uses (which take a quicker path).
TEST(UnitCoefficientElimination, ScoresShortRuns) {
  uint8_t permutation[64];
  // 5 shares no factor with 64, so each position occurs once, and 0 maps to 0, which keeps DC
  // first in the scan.
  for (int i = 0; i < 64; ++i)
    permutation[i] = static_cast<uint8_t>((i * 5) % 64);
  // Ones early in the scan or after short runs score more: a 1 at position 1 scores 3, so
  // threshold 4 removes it and threshold 3 keeps it. After a run of 19 zeros a 1 scores 1, and
  // after 29 zeros it scores nothing. An AC level of magnitude 2 keeps the block whatever the
  // threshold.
  const UnitCase cases[] = {
      {"single 1 at position 1", {{1, 1}}, 1, 4, 1},
      {"single 1 at position 1, threshold 3", {{1, 1}}, 1, 3, 0},
      {"a level of 2", {{30, 2}}, 1, 100, 0},
      {"a level of -2", {{30, -2}}, 1, 100, 0},
      {"ones after long runs score nothing", {{30, 1}, {60, -1}}, 1, 1, 1},
      {"a one after a run of 19 scores 1", {{30, 1}, {50, -1}}, 1, 1, 0},
      {"DC above 1 keeps the block", {{0, 2}, {40, 1}}, 1, 10, 0},
      {"negative DC does not stop it", {{0, -3}, {40, 1}}, 1, 10, 0},  // AC cleared, DC stays
      {"DC 1 with start 1 stays", {{0, 1}}, 1, 10, 0},
      {"DC counts with start 0", {{0, 1}, {1, 1}}, 0, 7, 1},  // 3 + 3
      {"DC counts with start 0, reaching the threshold", {{0, 1}, {1, 1}}, 0, 6, 0},
      {"empty block", {}, 1, 1, 1},
  };
  // The cast gives the list a single element type; the non-const local array would otherwise
  // conflict with the const scan tables.
  for (const uint8_t *scan : {static_cast<const uint8_t *>(permutation), zig_zag_scan, alternate_scan})
    for (const auto &c : cases) {
      // The call edits the block in place, so each case starts from a fresh one.
      int16_t block[64] = {};
      for (const auto &l : c.levels)
        block[scan[l.first]] = l.second;
      const int16_t dc = block[0];
      EXPECT_EQ(unit_coeff_elimination(block, scan, c.start, c.threshold), c.eliminated) << c.what;
      if (c.eliminated) {
        for (int i = 0; i < 64; ++i)
          EXPECT_EQ(block[i], 0) << c.what;
      }
      // The return value alone does not show this case: it is 0 because DC is still nonzero,
      // although the AC coefficients have been cleared.
      if (std::string(c.what) == "negative DC does not stop it") {
        EXPECT_EQ(block[0], dc);
        EXPECT_EQ(std::count(block + 1, block + 64, 0), 63);
      }
    }
}

TEST_F(QuantizerTest, MacroblockEliminationClearsPatternBits) {
  uint8_t scan[64];
  for (int i = 0; i < 64; ++i)
    scan[i] = static_cast<uint8_t>(i);
  // s = 2, W = 16: level = |x| / 2. Block 1 has a lone +-1, block 4 a 2.
  src[64 * 1 + 1] = 2;
  src[64 * 4 + 1] = 4;
  // Threshold 0 turns elimination off, so both blocks stay coded as bits 4 and 1. With threshold 4
  // the lone 1 in block 1 scores 3 and is dropped, while the level 2 protects block 4.
  for (int threshold : {0, 4}) {
    int scale = 2;
    const int cbp = quantize_macroblock(calls, tables, false, src, dst, 0, 0, 2047, &scale, scan,
                                        1, threshold);
    EXPECT_EQ(cbp, threshold ? 0b000010 : 0b010010) << threshold;
  }
}

// A row names one kernel and leaves the other pointer null, which selects the call below. The step
// to an odd value moves toward zero, so 12 becomes 11 and -12 becomes -11. It has to come before
// clipping: the MPEG-1 row that clips low expects -2048, which is even.
TEST_F(QuantizerTest, InverseQuantisation) {
  Init(flat(16), flat(16), 0);
  struct {
    const char *what;
    iquant_intra_kernel intra;
    iquant_non_intra_kernel non_intra;
    int16_t level;
    int scale;
    int16_t expected;
  } const cases[] = {
      // Intra: x W s / 16 = x s; MPEG-1 makes even values odd.
      {"intra m2", iquant_intra_m2, nullptr, 3, 4, 12},
      {"intra m1 even", iquant_intra_m1, nullptr, 3, 4, 11},
      {"intra m1 negative even", iquant_intra_m1, nullptr, -3, 4, -11},
      {"intra m1 odd", iquant_intra_m1, nullptr, 3, 5, 15},
      {"intra clip high", iquant_intra_m2, nullptr, 1000, 62, 2047},
      {"intra clip low", iquant_intra_m2, nullptr, -1000, 62, -2048},
      // Non-intra: (2x + sign) W s / 32 = (2x + sign) s / 2.
      {"non-intra m2", nullptr, iquant_non_intra_m2, 3, 4, 14},
      {"non-intra m2 negative", nullptr, iquant_non_intra_m2, -3, 4, -14},
      {"non-intra m2 odd scale", nullptr, iquant_non_intra_m2, 2, 3, 7},
      {"non-intra m1 even", nullptr, iquant_non_intra_m1, 3, 4, 13},
      {"non-intra m1 negative", nullptr, iquant_non_intra_m1, -3, 4, -13},
      {"non-intra clip high", nullptr, iquant_non_intra_m1, 2047, 112, 2047},
      {"non-intra clip low", nullptr, iquant_non_intra_m1, -2047, 112, -2048},
      {"non-intra extreme", nullptr, iquant_non_intra_m2, -32768, 112, -2048},
  };
  for (const auto &c : cases) {
    int16_t in[64] = {}, out[64];
    // Position 10 avoids both the separate DC rule and coefficient 63, which mismatch control may
    // change.
    in[10] = c.level;
    if (c.intra)
      c.intra(tables, in, out, 0, c.scale);
    else
      c.non_intra(tables, in, out, c.scale);
    EXPECT_EQ(out[10], c.expected) << c.what;
  }
}

TEST_F(QuantizerTest, MismatchControlAndIntraDc) {
  int16_t in[64] = {}, out[64];
  // All zero with DC 0: the sum is even, so coefficient 63 becomes 1.
  iquant_intra_m2(tables, in, out, 0, 8);
  EXPECT_EQ(out[63], 1);
  // Mismatch control may touch the last coefficient only, so the 63 before it stay zero.
  EXPECT_EQ(std::count(out, out + 63, 0), 63);
  iquant_non_intra_m2(tables, in, out, 8);
  EXPECT_EQ(out[63], 1);
  // An odd sum is left alone (DC level 1 at precision 3 reconstructs to 1);
  // MPEG-1 has no mismatch control.
  in[0] = 1;
  iquant_intra_m2(tables, in, out, 3, 8);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[63], 0);
  // DC level 1 at precision 0 gives 8. The sum is even, yet coefficient 63 stays 0 in the MPEG-1
  // kernel.
  iquant_intra_m1(tables, in, out, 0, 8);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[63], 0);
  // A nonzero coefficient 63 has its bit 0 toggled: 1 * 16 * 8 / 16 = 8,
  // an even sum, becomes 9.
  int16_t last[64] = {};
  last[63] = 1;
  // The default intra matrix holds 83 at position 63, which would spoil the simple product of 8.
  Init(flat(16), flat(16));
  iquant_intra_m2(tables, last, out, 0, 8);
  EXPECT_EQ(out[63], 9);
}

TEST_F(QuantizerTest, MacroblockInverseQuantisationSkipsUncodedBlocks) {
  // Non-intra: only the blocks of the coded block pattern are inverse
  // quantised; the others stay all zero (no mismatch-control bit), as a
  // decoder leaves them. Intra macroblocks have every block coded.
  for (bool intra : {false, true}) {
    int16_t blocks[6][64] = {};
    // Levels 2, 5 and 7 go to positions 1, 4 and 6 of their blocks, so a mix-up of blocks would
    // show.
    for (int n : {0, 3, 5})
      blocks[n][n + 1] = static_cast<int16_t>(n + 2);
    int16_t expected[6][64];
    // The reference is copied before the call under test, because both sides work in place.
    std::copy(&blocks[0][0], &blocks[0][0] + 384, &expected[0][0]);
    const int pattern = (1 << 5) | (1 << 2) | 1;  // blocks 0, 3, 5
    for (int n = 0; n < 6; ++n) {
      // In the intra case the reference runs the kernel on the empty blocks too, where mismatch
      // control sets coefficient 63 to 1. Without the pattern test the non-intra blocks 1, 2 and 4
      // would gain the same bit.
      if (intra)
        calls.intra_iquant(tables, expected[n], expected[n], 0, 8);
      else if ((pattern >> (5 - n)) & 1)
        calls.non_intra_iquant(tables, expected[n], expected[n], 8);
    }
    iquantize_macroblock(calls, tables, intra, &blocks[0][0], 0, 8, intra ? 63 : pattern);
    for (int n = 0; n < 6; ++n) {
      for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(blocks[n][i], expected[n][i]) << (intra ? "intra" : "non-intra") << " block "
                                                << n << " coefficient " << i;
      }
    }
    if (!intra) {
      EXPECT_EQ(std::count(&blocks[1][0], &blocks[1][0] + 64, 0), 64);
    }
  }
}

// The sum adds |x| times 65536 / W: (3 + 5) * 4096 for W = 16 and (3 + 5) * 32768 for W = 2.
TEST_F(QuantizerTest, WeightedSums) {
  Init(flat(16), flat(2));
  src[0] = -3;
  src[63] = 5;
  EXPECT_EQ(quant_weight_coeff_intra(tables, src), 8 * 4096);
  EXPECT_EQ(quant_weight_coeff_inter(tables, src), 8 * 32768);
  // The magnitude 32768 does not fit a signed 16-bit value, and neither does the weight 32768, so
  // a kernel must treat both as unsigned.
  src[1] = -32768;
  EXPECT_EQ(quant_weight_coeff_inter(tables, src), 8 * 32768 + 32768 * 32768);
}

// Each block builds the quantiser under one setting and compares the chosen pointers with the
// portable functions. The log capture has to exist before Init, since the messages are written
// during selection.
TEST_F(QuantizerTest, SelectionLogsAndKeepsPortableOnSmallMatrixEntries) {
  if (!(static_cast<uint32_t>(cpu_accel()) & CPU_MMX))
    GTEST_SKIP() << "no x86 vector unit";
  // A value inherited from the shell would change the selection in the first two blocks.
  unsetenv("QUARNKIT_SIMD_DISABLE");
  {
    LogCapture log;
    std::vector<uint16_t> small = flat(16);
    // One entry of 2 is enough to send non-intra quantisation back to the portable function.
    small[9] = 2;
    Init(flat(16), small);
    EXPECT_EQ(calls.non_intra_quant, quant_non_intra);
    EXPECT_TRUE(log.Contains(QUARN_LOG_WARN, "Non-intra quantization table out of range; disabling MMX"));
    EXPECT_TRUE(log.Contains(QUARN_LOG_INFO, "SETTING  MMX for QUANTIZER!"));
  }
  {
    LogCapture log;
    Init(flat(16), flat(16));
    // More than one vector kernel may be chosen here, so the check only rules out the portable
    // one.
    EXPECT_NE(calls.non_intra_quant, quant_non_intra);
    EXPECT_EQ(calls.non_intra_iquant, iquant_non_intra_m2_mmx);
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    EXPECT_EQ(calls.intra_quant, avx2 ? quant_intra_avx2 : quant_intra);
    EXPECT_EQ(calls.intra_iquant, avx2 ? iquant_intra_m2_avx2 : iquant_intra_m2);
    EXPECT_TRUE(log.Contains(QUARN_LOG_INFO, "SETTING MMX and MMX for QUANTIZER!"));
  }
  {
    // The intra quantisers follow the names of their families.
    setenv("QUARNKIT_SIMD_DISABLE", "quant_nonintra,iquant_intra", 1);
    LogCapture log;
    Init(flat(16), flat(16));
    // Cleared straight after Init, so the setting cannot reach the following blocks or tests.
    unsetenv("QUARNKIT_SIMD_DISABLE");
    EXPECT_EQ(calls.intra_quant, quant_intra);
    EXPECT_EQ(calls.intra_iquant, iquant_intra_m2);
  }
  {
    setenv("QUARNKIT_SIMD_DISABLE", "all", 1);
    LogCapture log;
    Init(flat(16), flat(16));
    unsetenv("QUARNKIT_SIMD_DISABLE");
    EXPECT_EQ(calls.non_intra_quant, quant_non_intra);
    EXPECT_EQ(calls.intra_weight_sum, quant_weight_coeff_intra);
    EXPECT_EQ(calls.non_intra_weight_sum, quant_weight_coeff_inter);
    EXPECT_EQ(calls.non_intra_iquant, iquant_non_intra_m2);
    EXPECT_EQ(calls.intra_iquant, iquant_intra_m2);
    EXPECT_EQ(calls.intra_quant, quant_intra);
  }
  {
    // The last argument of Init selects MPEG-1, so the inverse kernels must be the m1 ones,
    // portable or not. The intra weight sum is not in the list and keeps its vector version.
    setenv("QUARNKIT_SIMD_DISABLE", "quant_nonintra,iquant_intra,quant_weight_nonintra", 1);
    LogCapture log;
    Init(flat(16), flat(16), 1);
    unsetenv("QUARNKIT_SIMD_DISABLE");
    EXPECT_EQ(calls.non_intra_quant, quant_non_intra);
    EXPECT_EQ(calls.non_intra_weight_sum, quant_weight_coeff_inter);
    EXPECT_NE(calls.intra_weight_sum, quant_weight_coeff_intra);
    EXPECT_EQ(calls.non_intra_iquant, iquant_non_intra_m1_mmx);
    EXPECT_EQ(calls.intra_iquant, iquant_intra_m1);
    // The complete list of info messages is compared, so their order and number matter as well as
    // their text. The log writes quant_non_intra where the variable says quant_nonintra.
    std::vector<std::string> infos;
    for (const auto &l : LogCapture::Lines())
      if (l.first == QUARN_LOG_INFO)
        infos.push_back(l.second);
    const std::vector<std::string> expected = {" Disabling quant_non_intra", " Disabling iquant_intra",
                                               " Disabling quant_weight_nonintra",
                                               "SETTING  MMX for QUANTIZER!"};
    EXPECT_EQ(infos, expected);
  }
}

// Entries are divisors of 65536 in the weight tables, so a 0 cannot be used. It becomes 1, and 300
// is lowered to 255, the largest value that fits 8 bits.
TEST_F(QuantizerTest, InvalidMatrixEntriesAreRepaired) {
  LogCapture log;
  std::vector<uint16_t> bad = flat(16);
  bad[3] = 0;
  bad[4] = 300;
  Init(bad, flat(16));
  EXPECT_EQ(tables->intra_matrix[3], 1);
  EXPECT_EQ(tables->intra_matrix[4], 255);
  EXPECT_TRUE(log.Contains(QUARN_LOG_WARN, "intra quantisation matrix entry 3 is 0, using 1"));
}

}  // namespace
