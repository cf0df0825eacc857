/*
 * Checks the 8x8 block transforms and the kernels around them against slow references,
 * hand-computed samples and saturation limits. The transform kernels work in place on 64 row-major
 * int16_t values, so the comparisons copy one input block for each kernel and then compare the
 * copies. The accuracy tests collect error statistics over random blocks, while the edge-case
 * tests use flat or single-coefficient blocks whose result can be worked out by hand. Later tests
 * cover prediction difference and reconstruction, the frame or field DCT decision, and the kernel
 * pointers that init_transform installs from the CPU flags and an environment variable. The last
 * ones check the statistics of the built-in DCT self test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cpu_accel.h"
#include "log_capture.h"
#include "transform.h"
#include "transform_internal.h"

using namespace quarnkit;

namespace {

using Block = std::vector<int16_t>;

Block constant_block(int v) { return Block(64, static_cast<int16_t>(v)); }

// The unrounded forward DCT in double: the input of an IEEE 1180 test.
void exact_fdct(const int16_t *in, double *out) {
  // Built on the first call and reused, since the accuracy test calls this for thousands of
  // blocks. Entry 8 * x + u is the weight of sample x in frequency u. For u = 0 it is 0.5 /
  // sqrt(2), about 0.3536; applied in both directions that is 1/8 per sample, so a flat block of
  // 100 gives a DC of 64 * 100 / 8 = 800.
  static const auto basis = [] {
    std::vector<double> c(64);
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u)
        c[8 * x + u] = 0.5 * std::cos((2 * x + 1) * u * M_PI / 16) / (u ? 1 : std::sqrt(2.0));
    return c;
  }();
  // The 2-D transform is separable: the first pass turns each row y into frequencies u, the second
  // runs down each column u. Keeping the intermediate in double leaves all rounding to the caller.
  double tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x)
        s += in[8 * y + x] * basis[8 * x + u];
      tmp[8 * y + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        s += tmp[8 * y + u] * basis[8 * y + v];
      out[8 * v + u] = s;
    }
}

// The random generator of IEEE 1180-1990 (a linear congruential one), so
// that the measurement follows the standard's procedure.
class Ieee1180Random {
public:
  explicit Ieee1180Random(long seed) : randx(seed) {}
  long Next(long low, long high) {
    // The mask keeps the state within 31 bits, so the product with the multiplier stays below 2^62
    // and fits the long long state without overflow.
    randx = (randx * 1103515245 + 12345) & 0x7fffffffL;
    const double x = static_cast<double>(randx) / static_cast<double>(0x7fffffffL);
    // low is given as a magnitude: Next(256, 255) scales to 0..512, truncates and subtracts 256,
    // so values start at -256.
    return static_cast<long>(x * (high + low + 1)) - low;
  }

private:
  long long randx;
};

struct IdctUnderTest {
  const char *name;
  dct_kernel fn;
  bool available;
};

// Bounds for Ieee1180Random::Next, with low as a positive magnitude: {5, 5} means samples from -5
// to 5.
struct Ieee1180Range {
  long low, high;
};

// Running sums for one kernel, indexed by position in the block. err adds signed errors, so +1 and
// -1 cancel and only bias remains; sq adds squares, so the same pair counts 2.
struct ErrorStats {
  std::vector<double> err = std::vector<double>(64, 0.0), sq = std::vector<double>(64, 0.0);
  int peak = 0;
};

// IEEE 1180 limits: peak 1, per-position mean square 0.06, overall mean
// square 0.02, per-position mean 0.015, overall mean 0.0015.
void check_ieee1180(const std::vector<IdctUnderTest> &idcts, Ieee1180Range range, int sign,
                    int blocks) {
  // The fixed seed makes each call replay the same sequence, so a run with sign -1 sees exactly
  // the negated blocks of the run with sign 1.
  Ieee1180Random rng(1);
  std::vector<ErrorStats> stats(idcts.size());
  for (int b = 0; b < blocks; ++b) {
    int16_t spatial[64];
    for (auto &s : spatial)
      s = static_cast<int16_t>(sign * rng.Next(range.low, range.high));
    double coef[64];
    exact_fdct(spatial, coef);
    int16_t in[64], ref[64];
    for (int i = 0; i < 64; ++i) {
      const double r = std::nearbyint(coef[i]);
      // Limits the coefficients to the 12-bit range; a range of 300 can give a DC of 8 * 300 =
      // 2400, which becomes 2047.
      in[i] = static_cast<int16_t>(std::clamp(r, -2048.0, 2047.0));
    }
    std::copy(in, in + 64, ref);
    // One reference result serves every kernel in this round; in stays untouched because each
    // kernel gets its own copy.
    idct_ref(ref);
    for (size_t t = 0; t < idcts.size(); ++t) {
      int16_t out[64];
      std::copy(in, in + 64, out);
      idcts[t].fn(out);
      for (int i = 0; i < 64; ++i) {
        // Both sides are clipped to 9 bits first, because idct_ref does not clip. A reference of
        // 300 against a kernel's 255 then counts as no error.
        const int e = std::clamp<int>(out[i], -256, 255) - std::clamp<int>(ref[i], -256, 255);
        stats[t].peak = std::max(stats[t].peak, std::abs(e));
        stats[t].err[i] += e;
        stats[t].sq[i] += e * e;
      }
    }
  }
  for (size_t t = 0; t < idcts.size(); ++t) {
    const ErrorStats &st = stats[t];
    const char *name = idcts[t].name;
    // The sums are turned into means only in the checks. With 10000 blocks, one position may drift
    // by a net 150 (0.015) and collect a squared error of 600 (0.06); over the whole block the
    // limits are 960 and 12800.
    double total = 0, total_sq = 0;
    for (int i = 0; i < 64; ++i) {
      EXPECT_LE(std::fabs(st.err[i] / blocks), 0.015) << name << " position " << i;
      EXPECT_LE(st.sq[i] / blocks, 0.06) << name << " position " << i;
      total += st.err[i];
      total_sq += st.sq[i];
    }
    EXPECT_LE(st.peak, 1) << name;
    EXPECT_LE(std::fabs(total / (64.0 * blocks)), 0.0015) << name;
    EXPECT_LE(total_sq / (64.0 * blocks), 0.02) << name;
  }
}

TEST(InverseDctAccuracy, MeetsIeee1180) {
  const bool sse2 = (static_cast<uint32_t>(cpu_accel()) & CPU_MMX) != 0;
  // The portable idct is measured on any machine; the vector versions join only where the
  // processor can run them.
  std::vector<IdctUnderTest> idcts = {{"idct", idct, true}};
  if (sse2) {
    idcts.push_back({"idct_mmx", idct_mmx, true});
    idcts.push_back({"idct_sse", idct_sse, true});
  }
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    idcts.push_back({"idct_avx2", idct_avx2, true});
  // Three ranges, each with both signs, make six runs of 10000 blocks. Sign -1 turns -256..255
  // into -255..256.
  const Ieee1180Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const auto &r : ranges)
    for (int sign : {1, -1}) {
      SCOPED_TRACE("range " + std::to_string(r.low) + " sign " + std::to_string(sign));
      check_ieee1180(idcts, r, sign, 10000);
    }
}

TEST(InverseDctAccuracy, ZeroInputGivesZeroOutput) {
  // IEEE 1180 also requires an all-zero block to reconstruct to zero. So
  // must the block MPEG-2 mismatch control makes of an all-zero one (only
  // the last coefficient odd): the reconstruction skips the inverse
  // transform of blocks that are not coded, as decoders do.
  std::vector<dct_kernel> idcts = {idct_ref, idct, idct_mmx, idct_sse};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    idcts.push_back(idct_avx2);
  for (dct_kernel fn : idcts)
    for (int last : {0, 1, -1}) {
      Block b(64, 0);
      // Position 63 is the highest frequency in both directions. Its weight in any sample is at
      // most 1/4, so a value of 1 or -1 must round to zero everywhere.
      b[63] = static_cast<int16_t>(last);
      fn(b.data());
      EXPECT_EQ(b, Block(64, 0)) << "last coefficient " << last;
    }
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    Block b(64, 0);
    idct_avx2(b.data());
    EXPECT_EQ(b, Block(64, 0));
    // Fused with the reconstruction, a zero block copies the prediction.
    std::vector<uint8_t> pred(8 * 16), rec(8 * 16, 0xAA);
    // Gives neighbouring pixels different values, wrapping modulo 256, so a copy from a wrong row
    // or column shows up.
    for (size_t i = 0; i < pred.size(); ++i) pred[i] = static_cast<uint8_t>(i * 5);
    idct_add_pred_avx2(pred.data(), rec.data(), 16, b.data());
    // The stride is 16 but a block is 8 wide: columns 0 to 7 must equal the prediction and columns
    // 8 to 15 must keep the 0xAA filler, which shows that nothing is written past the block.
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 16; ++c)
        EXPECT_EQ(rec[16 * r + c], c < 8 ? pred[16 * r + c] : 0xAA) << r << "," << c;
    EXPECT_EQ(b, Block(64, 0));
  }
}

struct FdctUnderTest {
  const char *name;
  dct_kernel fn;
  int max_error;  // against fdct_ref on sample differences
};

TEST(ForwardDctAccuracy, StaysWithinRoundingOfTheReference) {
  // Runs before any forward transform is measured here, so the kernels are compared after the
  // module's own setup.
  init_transform();
  std::vector<FdctUnderTest> fdcts = {
      {"fdct", fdct, 6},  // 9-bit truncated matrix: errors up to 5 measured
      {"fdct_daan", fdct_daan, 1},
      {"fdct_daanf", fdct_daanf, 1},
      {"fdct_mmx", fdct_mmx, 1},
      {"fdct_sse", fdct_sse, 1},
  };
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    fdcts.push_back({"fdct_avx2", fdct_avx2, 1});
  // The generator runs on from one kernel to the next, so the kernels see different blocks. Adding
  // or reordering entries changes the data of those that follow.
  std::mt19937 rng(7);
  for (const auto &t : fdcts) {
    int peak = 0;
    // Signed sum that exposes a rounding bias the peak would miss: over 256000 samples the limit
    // of 0.01 allows a net drift of 2560.
    double total = 0;
    for (int b = 0; b < 4000; ++b) {
      // Prediction errors of 8-bit samples, from noise to the full range.
      const int amp = (b % 4 == 0) ? 255 : (b % 4 == 1) ? 20 : (b % 4 == 2) ? 128 : 3;
      std::uniform_int_distribution<int> d(-amp, amp);
      Block in(64);
      for (auto &v : in)
        v = static_cast<int16_t>(d(rng));
      Block ref = in, out = in;
      fdct_ref(ref.data());
      t.fn(out.data());
      for (int i = 0; i < 64; ++i) {
        peak = std::max(peak, std::abs(out[i] - ref[i]));
        total += out[i] - ref[i];
      }
    }
    EXPECT_LE(peak, t.max_error) << t.name;
    EXPECT_LE(std::fabs(total / (4000.0 * 64)), 0.01) << t.name;
  }
}

TEST(ReferenceDct, DcIsEightTimesTheMeanAndRoundTrips) {
  Block b = constant_block(100);
  fdct_ref(b.data());
  EXPECT_EQ(b[0], 800);
  EXPECT_TRUE(std::all_of(b.begin() + 1, b.end(), [](int16_t v) { return v == 0; }));
  idct_ref(b.data());
  EXPECT_EQ(b, constant_block(100));

  std::mt19937 rng(3);
  // Covers the 9-bit sample range. Coefficients are rounded to integers between the two
  // transforms, so a sample may come back one off but no further.
  std::uniform_int_distribution<int> d(-256, 255);
  for (int n = 0; n < 200; ++n) {
    Block in(64);
    for (auto &v : in)
      v = static_cast<int16_t>(d(rng));
    Block t = in;
    fdct_ref(t.data());
    idct_ref(t.data());
    for (int i = 0; i < 64; ++i)
      EXPECT_LE(std::abs(t[i] - in[i]), 1);
  }
}

TEST(ReferenceDct, RoundsHalvesAwayFromZero) {
  struct {
    double value;
    // The result is the low 16 bits of the rounded value, not a saturated one: 40000 - 65536 =
    // -25536.
    int16_t expected;
  } const cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-2.4999, -2}, {0.5, 1},
                     {-0.5, -1}, {0.0, 0}, {-0.49, 0}, {40000.0, -25536}};  // low 16 bits
  for (const auto &c : cases)
    EXPECT_EQ(round_half_away(c.value), c.expected) << c.value;
}

TEST(IntegerIdct, ClipsWhereTheReferenceDoesNot) {
  // A lone DC reconstructs to a flat block of dc / 8. For 2400 that is 300, which idct_ref keeps
  // and idct clips to 255; 800 gives 100 in both.
  struct {
    int dc, ref, clipped;
  } const cases[] = {{2400, 300, 255}, {-2400, -300, -256}, {800, 100, 100}};
  for (const auto &c : cases) {
    Block a(64, 0);
    a[0] = static_cast<int16_t>(c.dc);
    Block b = a;
    idct_ref(a.data());
    idct(b.data());
    EXPECT_EQ(a, constant_block(c.ref)) << c.dc;
    EXPECT_EQ(b, constant_block(c.clipped)) << c.dc;
  }
}

TEST(IntegerIdct, ExtremeCoefficientsStayInRange) {
  // Coefficient sets no encoder produces must not read outside the clip
  // table or overflow.
  for (int16_t v : {int16_t(32767), int16_t(-32768)}) {
    Block b(64, v);
    idct(b.data());
    for (int16_t s : b) {
      EXPECT_GE(s, -256);
      EXPECT_LE(s, 255);
    }
  }
  // The largest coefficients the inverse quantiser passes clip cleanly.
  for (int16_t v : {int16_t(2047), int16_t(-2048)}) {
    Block dc(64, 0);
    // 2047 / 8 rounds to 256, one above the upper limit, so it must come out as 255; -2048 / 8 is
    // exactly -256 and fits.
    dc[0] = v;
    idct(dc.data());
    EXPECT_EQ(dc, constant_block(v > 0 ? 255 : -256));
  }
}

TEST(ForwardDct, FullRangeInputKeepsTheLow16Bits) {
  // 16-bit extremes overflow no intermediate (UBSan watches this test);
  // like the reference, the integer transform stores the low 16 bits.
  Block ref(64, 32767), integer(64, 32767);
  fdct_ref(ref.data());
  fdct(integer.data());
  // 8 * 32767 = 262136, whose low 16 bits are 65528, stored as -8.
  EXPECT_EQ(ref[0], static_cast<int16_t>(8 * 32767 & 0xFFFF));
  // Must be 64-bit: the product below is about 6.9e10, past the range of a 32-bit int. sqrt(1/8) *
  // 512 is about 181.02, so the matrix entry is 181.
  const int64_t c0 = 181;  // trunc(sqrt(1/8) 512 + 1/2)
  // Repeats the integer arithmetic for a flat block, with 1 << 17 as the rounding half of the
  // shift by 18. It gives 262080, whose low 16 bits are 65472, stored as -64; the reference's -8
  // differs because 181 is truncated.
  EXPECT_EQ(integer[0], static_cast<int16_t>(((64 * c0 * c0 * 32767 + (1 << 17)) >> 18) & 0xFFFF));
  for (dct_kernel fn : {fdct_daan, fdct_daanf}) {
    Block b(64, -32768);
    fn(b.data());
    // -8 * 32768 is a multiple of 65536, so the expected DC is 0.
    EXPECT_EQ(b[0], static_cast<int16_t>(-8 * 32768 & 0xFFFF));
  }
}

TEST(SimdTransforms, SaturateInsteadOfWrapping) {
  if (!(static_cast<uint32_t>(cpu_accel()) & CPU_MMX))
    GTEST_SKIP() << "no x86 vector unit";
  // A DC of 32767 (true reconstruction 4096) saturates the fixed-point row
  // pass at 8 * 4096 > 32767, giving 512; single precision reaches 4096.
  // Neither wraps to a negative value.
  struct Inverse {
    dct_kernel fn;
    int dc, expected_sample;
  };
  // These kernels do not clip to 9 bits as idct does: a DC of 2047 gives 255.875, rounded to 256
  // and left there.
  std::vector<Inverse> inverse = {{idct_mmx, 32767, 512}, {idct_sse, 32767, 4096},
                                  {idct_mmx, 2047, 256}, {idct_sse, 2047, 256}};
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    inverse.push_back({idct_avx2, 32767, 4096});
    inverse.push_back({idct_avx2, 2047, 256});
  }
  for (const auto &c : inverse) {
    Block b(64, 0);
    b[0] = static_cast<int16_t>(c.dc);
    c.fn(b.data());
    EXPECT_EQ(b, constant_block(c.expected_sample)) << c.dc;
  }
  // A flat block of 32767 has a DC of 8 * 32767: saturated by the float
  // transform, limited by the saturated column pass in fixed point.
  struct Forward {
    dct_kernel fn;
    int dc;
  };
  // The expected DC differs by arithmetic: the exact value 262136 does not fit 16 bits, so the
  // float versions give 32767 and the fixed-point one 4096.
  std::vector<Forward> forward = {{fdct_sse, 32767}, {fdct_mmx, 4096}};
  if (avx2)
    forward.push_back({fdct_avx2, 32767});
  for (const auto &c : forward) {
    Block b(64, 32767);
    c.fn(b.data());
    EXPECT_EQ(b[0], c.dc);
    EXPECT_TRUE(std::all_of(b.begin() + 1, b.end(), [](int16_t v) { return v == 0; }));
  }
}

TEST(PredictionKernels, DifferenceAndClippedReconstruction) {
  // Wider than the 8-pixel block, so a kernel that ignores the stride or writes past a row is
  // caught.
  constexpr int stride = 24;
  std::vector<uint8_t> pred(8 * stride), cur(8 * stride), rec(8 * stride, 0xAA);
  for (int i = 0; i < 8 * stride; ++i) {
    pred[i] = static_cast<uint8_t>(i * 7);
    cur[i] = static_cast<uint8_t>(255 - i * 3);
  }
  for (auto sub : {sub_pred, sub_pred_mmx}) {
    int16_t block[64];
    sub(pred.data(), cur.data(), stride, block);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        EXPECT_EQ(block[8 * r + c], cur[r * stride + c] - pred[r * stride + c]);
  }
  // Each case adds a flat residual to a flat prediction. 155 + 100 = 255 just fits, and 32760 +
  // 200 = 32960 exceeds int16_t, so an addition that wrapped at 16 bits would give 0 instead of
  // 255.
  struct {
    int16_t coefficient;
    uint8_t prediction, expected;
  } const cases[] = {{-200, 100, 0},  {200, 100, 255},   {-100, 100, 0},    {155, 100, 255},
                     {10, 100, 110},  {32767, 10, 255},  {-32768, 250, 0},  {32760, 200, 255}};
  for (auto add : {add_pred, add_pred_mmx})
    for (const auto &c : cases) {
      int16_t block[64];
      std::fill(block, block + 64, c.coefficient);
      std::fill(pred.begin(), pred.end(), c.prediction);
      std::fill(rec.begin(), rec.end(), 0xAA);
      add(pred.data(), rec.data(), stride, block);
      EXPECT_EQ(rec[0], c.expected) << c.coefficient << " + " << int(c.prediction);
      // Checks the far corner as well as the first pixel, so the kernel must have walked all eight
      // rows at the given stride.
      EXPECT_EQ(rec[7 * stride + 7], c.expected);
      EXPECT_EQ(rec[8], 0xAA);  // outside the block
    }
}

// A 16x16 macroblock of prediction error, with the error of top-field line
// k and bottom-field line k given by two functions.
struct FieldCase {
  const char *what;
  // k is the line within the field, 0 to 7, and i the column, 0 to 15.
  int (*top)(int k, int i);
  int (*bottom)(int k, int i);
  // 1 asks for the field arrangement, 0 for the frame arrangement; a block without error must stay
  // with 0.
  int expected;
};

TEST(FieldDctDecision, PicksTheSmootherLineArrangement) {
  const FieldCase cases[] = {
      {"no error at all", [](int, int) { return 0; }, [](int, int) { return 0; }, 0},
      {"flat, fields at different levels (a comb)", [](int, int) { return 30; },
       [](int, int) { return -30; }, 1},
      {"identical fields", [](int k, int i) { return (k * 5 + i * 3) % 11; },
       [](int k, int i) { return (k * 5 + i * 3) % 11; }, 0},
      {"opposite fields", [](int k, int i) { return (k * 5 + i * 3) % 11; },
       [](int k, int i) { return -((k * 5 + i * 3) % 11); }, 1},
      {"smooth vertical ramp", [](int k, int i) { return 4 * k + i; },
       [](int k, int i) { return 4 * k + 2 + i; }, 0},
      {"fields moved apart horizontally", [](int, int i) { return i < 8 ? 60 : -60; },
       [](int, int i) { return i < 4 ? 60 : -60; }, 1},
      {"interlaced motion", [](int k, int i) { return 40 + k + i; },
       [](int k, int i) { return -40 + k - i; }, 1},
      {"strong frame-line noise, equal fields", [](int k, int i) { return ((k + i) & 1) * 50; },
       [](int k, int i) { return ((k + i) & 1) * 50; }, 0},
  };
  constexpr int stride = 40;
  for (const auto &c : cases) {
    std::vector<uint8_t> cur(16 * stride, 0), pred(16 * stride, 0);
    for (int line = 0; line < 16; ++line)
      for (int i = 0; i < 16; ++i) {
        const int e = (line & 1) ? c.bottom(line / 2, i) : c.top(line / 2, i);
        // A mid-grey prediction makes cur - pred equal to e. The cases reach from -60 to 62, so
        // 128 + e fits a byte without wrapping.
        pred[line * stride + i] = 128;
        cur[line * stride + i] = static_cast<uint8_t>(128 + e);
      }
    for (auto fn : {field_dct_best, field_dct_best_mmx, field_dct_best_avx2}) {
      // Running this kernel on a processor without AVX2 would stop the whole test program with an
      // illegal instruction.
      if (fn == field_dct_best_avx2 && !__builtin_cpu_supports("avx2"))
        continue;
      EXPECT_EQ(fn(cur.data(), pred.data(), stride), c.expected) << c.what;
    }
  }
}

struct SelectionCase {
  const char *env;  // nullptr: unset
  // True where the reference transform must be installed in place of a vector one.
  bool fdct_portable, idct_portable;
  // The info messages expected from init_transform, compared in order and in full.
  std::vector<std::string> lines;
};

TEST(TransformSelection, HonoursDisabledNames) {
  const uint32_t flags = static_cast<uint32_t>(cpu_accel());
  if (!(flags & CPU_MMX) || !(flags & CPU_SSE))
    GTEST_SKIP() << "needs MMX and SSE";
  // The "IDCT" case shows that names match whatever their letter case, and "all" that one word
  // disables both transforms. The SETTING line is expected even then, as the other kernels remain
  // vectorised.
  const SelectionCase cases[] = {
      {nullptr, false, false, {"SETTING SSE and MMX for TRANSFORM!"}},
      {"fdct", true, false, {" Disabling fdct", "SETTING SSE and MMX for TRANSFORM!"}},
      {"IDCT", false, true, {" Disabling idct", "SETTING SSE and MMX for TRANSFORM!"}},
      {"all", true, true, {" Disabling fdct", " Disabling idct", "SETTING SSE and MMX for TRANSFORM!"}},
  };
  for (const auto &c : cases) {
    if (c.env)
      setenv("QUARNKIT_SIMD_DISABLE", c.env, 1);
    else
      unsetenv("QUARNKIT_SIMD_DISABLE");
    // Declared inside the loop and before init_transform, so each case looks at the messages of
    // its own selection.
    LogCapture log;
    init_transform();
    EXPECT_EQ(pfdct == fdct_ref, c.fdct_portable) << (c.env ? c.env : "-");
    EXPECT_EQ(pidct == idct_ref, c.idct_portable) << (c.env ? c.env : "-");
    // The SSE transforms, or their AVX2 twins where the processor has it.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (!c.fdct_portable) {
      EXPECT_EQ(pfdct, avx2 ? fdct_avx2 : fdct_sse);
    }
    if (!c.idct_portable) {
      EXPECT_EQ(pidct, avx2 ? idct_avx2 : idct_sse);
    }
    // A fused kernel only where both kernels it fuses are installed.
    EXPECT_EQ(psub_pred_fdct, avx2 && !c.fdct_portable ? sub_pred_fdct_avx2 : sub_pred_then_fdct)
        << (c.env ? c.env : "-");
    EXPECT_EQ(pidct_add_pred, avx2 && !c.idct_portable ? idct_add_pred_avx2 : idct_then_add_pred)
        << (c.env ? c.env : "-");
    // The prediction kernels are never disabled.
    EXPECT_EQ(psub_pred, sub_pred_mmx);
    EXPECT_EQ(padd_pred, add_pred_mmx);
    // Only the portable version is ruled out, because which vector version is installed depends on
    // the processor.
    EXPECT_NE(pfield_dct_best, field_dct_best);
    std::vector<std::string> infos;
    for (const auto &l : LogCapture::Lines())
      if (l.first == QUARN_LOG_INFO)
        infos.push_back(l.second);
    EXPECT_EQ(infos, c.lines) << (c.env ? c.env : "-");
  }
  // The last case leaves both transforms on the reference versions; clearing the variable and
  // selecting again keeps that from leaking into later tests in this process.
  unsetenv("QUARNKIT_SIMD_DISABLE");
  init_transform();
}

TEST(DctSelfTest, ReportsEvery65536Blocks) {
  dct_test_stats stats{};
  int16_t ref[64] = {}, tested[64] = {};
  tested[5] = 2;       // error +2 at position 5
  tested[63] = 100;    // error 100, and out of bounds for bound 64
  LogCapture log;
  // The table goes to stderr while the summary line goes through the log, so the two are captured
  // separately.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 65536; ++i)
    dct_test_and_print(&stats, 64, ref, tested);
  const std::string table = testing::internal::GetCapturedStderr();
  EXPECT_EQ(stats.count, 65536);
  EXPECT_EQ(stats.max_err, 100);
  EXPECT_EQ(stats.bounds_err, 65536);
  // Errors are summed with their sign as tested minus ref: 2 in each of 65536 blocks makes 131072.
  EXPECT_EQ(stats.sum_err[5], 2 * 65536);
  ASSERT_EQ(LogCapture::Lines().size(), 1u);
  // mean (2 + 100) / 64; mean square (4 + 100^2) / 64.
  EXPECT_EQ(LogCapture::Lines()[0].second,
            "dct_test[65536]: max error=100, mean error=1.59375000, rms error=156.31250000; "
            "bounds err=65536\n");
  // Eight rows of signed means, squared means and a blank line.
  EXPECT_NE(table.find(" 0.000000  2.000000  0.000000"), std::string::npos) << table;
  // 24 line ends are three for each of the eight rows.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 24);
}

TEST(DctSelfTest, IntegerTransformsAgainstTheReference) {
  init_transform();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-255, 255);
  for (int n = 0; n < 100; ++n) {
    int16_t b[64];
    for (auto &v : b)
      v = static_cast<int16_t>(d(rng));
    fdct_test(b);
    // Receives the block as fdct_test leaves it, so the order of the two calls matters.
    idct_test(b);
  }
  // The counts live in fdct_res and idct_res, outside this test, so exactly 100 holds only if both
  // are at zero when the loop starts.
  EXPECT_EQ(fdct_res.count, 100);
  EXPECT_EQ(idct_res.count, 100);
  // The same limit of 6 as fdct has in the forward accuracy test, because of its 9-bit matrix.
  EXPECT_LE(fdct_res.max_err, 6);
  EXPECT_LE(idct_res.max_err, 1);
  EXPECT_EQ(fdct_res.bounds_err, 0);
}

}  // namespace
