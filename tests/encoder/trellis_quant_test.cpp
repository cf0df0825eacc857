#include "trellis_quant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "codingtables.h"
#include "coder_test_support.h"
#include "quantize.h"
#include "quantmatrices.h"

using namespace quarnkit;

namespace {

// Random DCT blocks whose coefficients fall off with frequency, as in
// pictures, with a share of exact zeros.
std::vector<int16_t> natural_blocks(unsigned seed, int blocks, int peak) {
  std::mt19937 rng(seed);
  std::vector<int16_t> out(64 * blocks);
  for (int b = 0; b < blocks; ++b)
    for (int i = 0; i < 64; ++i) {
      const int spread = peak / (1 + (i / 8) + (i % 8));
      std::uniform_int_distribution<int> value(-spread, spread);
      out[64 * b + i] = static_cast<int16_t>(rng() % 4 == 0 ? 0 : value(rng));
    }
  return out;
}

class TrellisTest : public ::testing::Test {
 protected:
  void Init(bool mpeg1) {
    Shutdown();
    init_quantizer(&calls, &tables, mpeg1, default_intra_quantizer_matrix,
                   default_nonintra_quantizer_matrix);
  }
  void TearDown() override { Shutdown(); }
  void Shutdown() {
    if (tables)
      shutdown_quantizer(&tables);
  }
  // The plain quantiser's levels for six blocks; returns the scale used.
  int Plain(bool intra, bool mpeg1, const int16_t *src, int16_t *dst, int scale) {
    const int satlim = mpeg1 ? 255 : 2047;
    if (intra)
      quant_intra(tables, src, dst, 0, 0, satlim, &scale);
    else
      quant_non_intra(tables, src, dst, 0, satlim, &scale);
    return scale;
  }
  QuantizerCalls calls;
  QuantTables *tables = nullptr;
};

// The reconstruction error plus lambda * bits of a block's AC levels, by
// the decoder's own inverse quantiser and the coder's bit counts.
double block_cost(const QuantTables *tables, const TrellisBlockCoding &c, const int16_t *coeffs,
                  const int16_t *levels, int scale) {
  int16_t rec[64];
  if (c.intra)
    (c.mpeg1 ? iquant_intra_m1 : iquant_intra_m2)(tables, levels, rec, 0, scale);
  else
    (c.mpeg1 ? iquant_non_intra_m1 : iquant_non_intra_m2)(tables, levels, rec, scale);
  double cost = 0;
  const int start = c.intra ? 1 : 0;
  int last = start - 1;
  bool any = false;
  for (int k = start; k < 64; ++k) {
    const int i = c.scan[k];
    // Mismatch control's lowest-bit toggle of the last coefficient is no
    // choice of the search; compare without it.
    const int r = i == 63 ? 0 : rec[i];
    const double e = coeffs[i] - (levels[i] == 0 ? 0 : r);
    cost += i == 63 ? static_cast<double>(coeffs[i]) * coeffs[i] : e * e;
    if (levels[i] != 0) {
      cost += c.lambda * run_level_bits(c.mpeg1, c.intra ? c.intra_vlc_format : 0, k - last - 1,
                                        std::abs(levels[i]), !c.intra && !any);
      last = k;
      any = true;
    }
  }
  if (any && !c.intra)
    cost += c.lambda * 2;  // end of block; intra blocks always have one
  return cost;
}

TEST_F(TrellisTest, AtLambdaZeroKeepsThePlainLevels) {
  // The plain quantisers already give the nearest reconstruction of
  // every coefficient; without a price on bits nothing may change.
  for (const bool intra : {true, false})
    for (const int scale : {2, 8, 31, 62}) {
      Init(false);
      const std::vector<int16_t> src = natural_blocks(7 + scale, 6, 1500);
      int16_t plain[384], trellis[384];
      const int used = Plain(intra, false, src.data(), plain, scale);
      std::copy(plain, plain + 384, trellis);
      TrellisBlockCoding c;
      c.intra = intra;
      c.scan = zig_zag_scan;
      c.lambda = 0.0;
      trellis_quantize_macroblock(tables, c, src.data(), trellis, used);
      for (int i = 0; i < 384; ++i)
        ASSERT_EQ(trellis[i], plain[i]) << "intra " << intra << " scale " << scale << " at " << i;
    }
}

TEST_F(TrellisTest, LevelsStayLegalAndTheCodedPatternFollowsThem) {
  struct Case {
    bool mpeg1, intra;
    int vlc_format;
    const uint8_t *scan;
  } const cases[] = {
      {false, true, 0, zig_zag_scan}, {false, true, 1, alternate_scan},
      {false, false, 0, alternate_scan}, {true, true, 0, zig_zag_scan},
      {true, false, 0, zig_zag_scan},
  };
  for (const Case &k : cases)
    for (const double strength : {0.05, 0.5, 5.0}) {
      Init(k.mpeg1);
      // Peaks past the escapes' range at the smallest scale.
      std::vector<int16_t> src = natural_blocks(11, 6, 2040);
      // The last block holds only two small coefficients: not worth coding.
      std::fill(src.begin() + 5 * 64, src.end(), 0);
      src[5 * 64 + 1] = src[5 * 64 + 8] = 12;
      int16_t plain[384], levels[384];
      const int scale = Plain(k.intra, k.mpeg1, src.data(), plain, 2);
      std::copy(plain, plain + 384, levels);
      TrellisBlockCoding c{k.mpeg1, k.intra, k.vlc_format, k.scan, trellis_lambda(scale, strength)};
      const int cbp = trellis_quantize_macroblock(tables, c, src.data(), levels, scale);
      for (int n = 0; n < 6; ++n) {
        bool nonzero = false;
        for (int i = 0; i < 64; ++i) {
          const int p = plain[64 * n + i], l = levels[64 * n + i];
          nonzero |= l != 0;
          if (k.intra && i == 0) {
            EXPECT_EQ(l, p) << "intra DC changed";
            continue;
          }
          // Same sign, at most one step smaller, or zero.
          EXPECT_TRUE(l == 0 || l == p || l == p - (p > 0 ? 1 : -1)) << p << " -> " << l;
          EXPECT_LE(std::abs(l), k.mpeg1 ? 255 : 2047);
        }
        const bool coded = (cbp >> (5 - n)) & 1;
        EXPECT_EQ(coded, k.intra || nonzero) << "block " << n;
      }
      if (!k.intra && strength >= 5.0)
        EXPECT_EQ(cbp & 1, 0) << "a block the trellis empties is still coded";
    }
}

TEST_F(TrellisTest, NoChoiceOfLevelsCostsLess) {
  // Every combination of the few levels a sparse block has, searched by
  // brute force: the trellis must find the cheapest.
  std::mt19937 rng(5);
  for (const bool mpeg1 : {false, true})
    for (const bool intra : {true, false})
      for (int trial = 0; trial < 40; ++trial) {
        Init(mpeg1);
        int16_t src[64] = {};
        src[0] = static_cast<int16_t>(rng() % 400);
        for (int n = 0; n < 5; ++n)
          src[zig_zag_scan[1 + rng() % 40]] = static_cast<int16_t>(int(rng() % 300) - 150);
        int16_t six[384] = {}, plain6[384];
        std::copy(src, src + 64, six);
        const int scale = Plain(intra, mpeg1, six, plain6, 4 + 2 * (trial % 8));
        TrellisBlockCoding c{mpeg1, intra, trial % 2, zig_zag_scan, trellis_lambda(scale, 0.3)};
        int16_t levels[64];
        std::copy(plain6, plain6 + 64, levels);
        trellis_quantize_block(tables, c, src, levels, scale);
        const double found = block_cost(tables, c, src, levels, scale);

        std::vector<int> nonzero;
        for (int i = 1; i < 64; ++i)
          if (plain6[i] != 0 && i != 63)
            nonzero.push_back(i);
        if (!intra && plain6[0] != 0)
          nonzero.push_back(0);
        double best = 1e300;
        int combos = 1;
        for (size_t n = 0; n < nonzero.size(); ++n)
          combos *= 3;
        for (int m = 0; m < combos; ++m) {
          int16_t trial_levels[64];
          std::copy(plain6, plain6 + 64, trial_levels);
          for (size_t n = 0, code = m; n < nonzero.size(); ++n, code /= 3) {
            const int i = nonzero[n];
            const int p = plain6[i], step = p > 0 ? 1 : -1;
            trial_levels[i] = static_cast<int16_t>(code % 3 == 0 ? p : code % 3 == 1 ? p - step : 0);
          }
          best = std::min(best, block_cost(tables, c, src, trial_levels, scale));
        }
        EXPECT_LE(found, best + 1e-6) << "mpeg1 " << mpeg1 << " intra " << intra << " trial "
                                      << trial;
      }
}

TEST(TrellisBits, AgreeWithTheCoder) {
  for (const bool mpeg1 : {false, true}) {
    coder_test::PictureFixture f(mpeg1);
    for (int format = 0; format < 2; ++format)
      for (int run = 0; run < 64; ++run)
        for (int level = 1; level <= 255; ++level)
          ASSERT_EQ(run_level_bits(mpeg1, format, run, level, false),
                    f.coding().AC_bits(run, level, format))
              << "mpeg1 " << mpeg1 << " format " << format << " run " << run << " level " << level;
  }
  // The first coefficient of a non-intra block: run 0, level 1 is "1s".
  EXPECT_EQ(run_level_bits(false, 0, 0, 1, true), 2);
  EXPECT_EQ(run_level_bits(false, 0, 0, 1, false), 3);
}

}  // namespace
