#include "quant_dead_zone.h"

#include <gtest/gtest.h>

#include <vector>

#include "quantize.h"

using namespace quarnkit;

namespace {

// Flat matrices of 16: the scaled entry is 16 q, the step q coefficient
// units at scale value q.
class DeadZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint16_t> flat(64, 16);
    init_quantizer(&calls, &tables, 0, flat.data(), flat.data());
  }
  void TearDown() override { shutdown_quantizer(&tables); }
  QuantizerCalls calls;
  QuantTables *tables = nullptr;
};

TEST(DeadZone, FractionsOutsideTheRangeMeanNone) {
  for (double f : {-0.1, 0.51, 2.0})
    EXPECT_EQ(checked_dead_zone(f), 0.0) << f;
  for (double f : {0.0, 0.125, 0.5})
    EXPECT_EQ(checked_dead_zone(f), f) << f;
}

TEST_F(DeadZoneTest, NoFractionNoShifts) {
  EXPECT_TRUE(DeadZoneShifts(*tables, false, 0.0).Empty());
  EXPECT_TRUE(DeadZoneShifts(*tables, true, 0.7).Empty());
  EXPECT_FALSE(DeadZoneShifts(*tables, false, 0.125).Empty());
}

// Magnitudes move towards zero by the fraction of the step, never past
// zero, signs kept; an intra block keeps its DC.
TEST_F(DeadZoneTest, ShrinksEveryMagnitudeByItsShift) {
  const struct {
    bool intra;
    int scale;
    double fraction;
    int16_t in, out;  // an AC coefficient
    int16_t dc_in, dc_out;
  } cases[] = {
      {false, 40, 0.125, 100, 95, 100, 95},    // step 40: shift 5
      {false, 40, 0.125, -100, -95, -3, 0},    // never past zero
      {false, 8, 0.125, 3, 2, 0, 0},           // step 8: shift 1
      {false, 112, 0.5, 30, 0, -60, -4},       // half a step of 112
      {true, 40, 0.125, -100, -95, 1234, 1234},
      {true, 200, 0.25, 500, 472, -9, -9},     // scale clamped to 112: shift 28
  };
  for (const auto &c : cases) {
    const DeadZoneShifts shifts(*tables, c.intra, c.fraction);
    std::vector<int16_t> in(6 * 64, c.in), out(6 * 64, 77);
    for (int b = 0; b < 6; ++b)
      in[64 * b] = c.dc_in;
    shrink_to_dead_zone(shifts.Row(c.scale), c.intra, in.data(), out.data());
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(out[64 * b], c.dc_out) << "intra " << c.intra << " scale " << c.scale;
      for (int i = 1; i < 64; ++i)
        ASSERT_EQ(out[64 * b + i], c.out) << "intra " << c.intra << " scale " << c.scale;
    }
  }
}

// With an eighth of a step, non-intra levels start at 1.125 steps instead
// of 1, and intra levels round up from 0.625 of a step instead of 0.5.
TEST_F(DeadZoneTest, MovesTheQuantisersThresholds) {
  const struct {
    bool intra;
    int16_t coefficient;  // at scale 40: a step of 40
    int plain, shrunk;
  } cases[] = {
      {false, 46, 1, 1}, {false, 44, 1, 0}, {false, -84, -2, -1},
      {true, 24, 1, 0}, {true, 26, 1, 1}, {true, -63, -2, -1},
  };
  for (const auto &c : cases) {
    const DeadZoneShifts shifts(*tables, c.intra, 0.125);
    std::vector<int16_t> in(6 * 64, 0), shrunk(6 * 64), levels(6 * 64);
    in[5] = c.coefficient;
    int scale = 40;
    for (int pass = 0; pass < 2; ++pass) {
      const int16_t *src = in.data();
      if (pass == 1) {
        shrink_to_dead_zone(shifts.Row(40), c.intra, in.data(), shrunk.data());
        src = shrunk.data();
      }
      if (c.intra)
        calls.intra_quant(tables, src, levels.data(), 1, 0, 2047, &scale);
      else
        calls.non_intra_quant(tables, src, levels.data(), 1, 2047, &scale);
      EXPECT_EQ(levels[5], pass == 0 ? c.plain : c.shrunk)
          << "intra " << c.intra << " coefficient " << c.coefficient << " pass " << pass;
    }
  }
}

}  // namespace
