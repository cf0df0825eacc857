// Checks of the encoder's processor-specific quantiser kernels (non-intra
// quantisation, weighted coefficient sums, non-intra inverse quantisation)
// against the portable ones, and of their selection.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checkasm.h"
#include "encoder_check_support.h"
#include "quant_dead_zone.h"
#include "quantize.h"

using namespace quarnkit;

using checkasm::Isa;
using checkasm::Random;
using checkasm::Values;
using encoder_checks::Variant;

namespace {

// Quantiser tables of the matrices the vector kernels must agree on: flat,
// a ramp, random entries, the smallest and largest entries the fast
// quantiser takes, and entries of 1 to 3, whose 16-bit weights are 0 and
// 32768 (the weighted sums' extremes) and which the fast quantiser refuses.
class MatrixSet {
 public:
  // Each matrix goes to init_quantizer as both the intra and the non-intra matrix, so one table
  // serves the checks of either kind. The random entries are drawn first, ahead of the
  // coefficients the families later take from the same generator.
  explicit MatrixSet(Random &rng) {
    std::vector<uint16_t> ramp(64), random(64), small(64);
    for (int i = 0; i < 64; ++i) {
      // Row plus column times three on top of 16: entry 0 is 16, entry 9 (row 1, column 1) is 22
      // and entry 63 is 58.
      ramp[i] = static_cast<uint16_t>(16 + (i / 8 + i % 8) * 3);
      random[i] = static_cast<uint16_t>(rng.range(3, 255));
      small[i] = static_cast<uint16_t>(1 + i % 3);
    }
    // Declared outside the loop so that it spans all the init_quantizer calls of the constructor.
    encoder_checks::ErrorsOnlyLog quiet;
    // The order matters to callers: the benchmarks take tables[0] as the flat matrix and tables[1]
    // as the ramp.
    for (const auto &m : {std::vector<uint16_t>(64, 16), ramp, random, std::vector<uint16_t>(64, 3),
                          std::vector<uint16_t>(64, 255), small}) {
      // The kernel pointers chosen here are dropped at the end of the iteration. The checks call
      // the kernels by name and need just the tables.
      QuantizerCalls calls;
      QuantTables *t = nullptr;
      init_quantizer(&calls, &t, 0, m.data(), m.data());
      tables.push_back(t);
    }
  }
  // The loop variable is a copy of the stored pointer, so shutdown_quantizer gets the address of
  // that copy and the vector keeps its old values. That does no harm here because the vector dies
  // with the object.
  ~MatrixSet() {
    for (auto *t : tables) shutdown_quantizer(&t);
  }
  // The set owns its tables. A copy would hold the same pointers, and both destructors would shut
  // the same tables down.
  MatrixSet(const MatrixSet &) = delete;
  MatrixSet &operator=(const MatrixSet &) = delete;

  // Owned by the set; a family's MatrixSet must outlive each use of these pointers.
  std::vector<QuantTables *> tables;
};

// Coefficients of a macroblock: mostly small, sometimes at the limits the
// saturation and the exact-arithmetic fallback must handle.
void fill_coefficients(Random &rng, int16_t *c, int count, int pattern) {
  // The pattern must not be negative, since it picks the amplitude by remainder. Pattern 0 gives
  // values within 20 of zero, pattern 1 within 300, and pattern 4 nearly the whole 16-bit range.
  const int amplitudes[] = {20, 300, 2040, 4095, 32767};
  const int a = amplitudes[pattern % 5];
  for (int i = 0; i < count; ++i) {
    // Zero comes up in one draw of four, so about a quarter of the coefficients are forced to zero
    // whatever the amplitude.
    const int keep = rng.range(0, 3);
    c[i] = keep ? static_cast<int16_t>(rng.range(-a, a)) : 0;
  }
  // The draw above is symmetric and stops at -32767, so the one value without a positive
  // counterpart is planted here. Because 5 and 7 share no factor, 35 consecutive patterns combine
  // it with each amplitude once.
  if (pattern % 7 == 0) c[rng.range(0, count - 1)] = -32768;
}

}  // namespace

// Runs the portable kernel and the variant on the same source and compares all they hand back: the
// return value, the scale they ended with and the levels of all six blocks.
CHECKASM_FAMILY(encoder_quant_non_intra) {
  MatrixSet matrices(check.rng());
  const Variant<quant_non_intra_kernel> variants[] = {
      {"quant_non_intra_mmx", quant_non_intra_mmx, Isa::sse2},
      {"quant_non_intra_avx2", quant_non_intra_avx2, Isa::avx2}};
  // A macroblock of six blocks with 64 coefficients each, 384 in all.
  constexpr int kCount = 6 * 64;
  for (const auto &v : variants) {
    if (!check.variant("quant_non_intra", v.name, v.isa)) continue;
    // Counts the cases across all the matrices of a variant. It chooses both the fill pattern and
    // the buffer placement, so neither starts over with a new table.
    int n = 0;
    for (QuantTables *t : matrices.tables) {
      if (!quant_non_intra_can_use_mmx(t)) continue;  // the selection keeps the portable kernel
      // Type 0 walks the even scales 2 to 62, type 1 the scales 1, 4, 7 up to 112. That makes 31
      // and 38 scales, each tried with two limits, or 138 cases a matrix.
      for (int q_scale_type : {0, 1})
        for (int scale = q_scale_type ? 1 : 2; scale <= (q_scale_type ? 112 : 62);
             scale += q_scale_type ? 3 : 2)
          for (int satlim : {255, 2047}) {
            // Source and levels at every 2-byte step from 16-byte alignment.
            Values<int16_t> src(kCount, n % 8), expected(kCount, 0), actual(kCount, (n / 8) % 8);
            // The counter moves on after the buffers above have used it for their offsets. Case 9,
            // for example, has source and output both displaced by one element and amplitude
            // 32767.
            fill_coefficients(check.rng(), src.data(), kCount, n++);
            // The scale is passed by address and a kernel may change it. With a shared variable
            // the second kernel would start from the first one's result.
            int expected_scale = scale, actual_scale = scale;
            const int expected_cbp = quant_non_intra(t, src.data(), expected.data(), q_scale_type,
                                                     satlim, &expected_scale);
            const int actual_cbp =
                v.fn(t, src.data(), actual.data(), q_scale_type, satlim, &actual_scale);
            const std::string what = "q_scale_type " + std::to_string(q_scale_type) + " scale " +
                                     std::to_string(scale) + " limit " + std::to_string(satlim);
            // Three separate comparisons, so that a failure tells whether the pattern, the scale
            // or a level went wrong.
            check.equal(expected_cbp, actual_cbp, what + " coded-block pattern");
            check.equal(expected_scale, actual_scale, what + " scale used");
            check.equal_values(expected.data(), actual.data(), kCount, what + " levels");
          }
    }
    // The benchmark uses aligned buffers, the flat matrix and pattern 1, whose coefficients stay
    // within 300.
    Values<int16_t> src(kCount, 0), dst(kCount, 0);
    fill_coefficients(check.rng(), src.data(), kCount, 1);
    const QuantTables *t = matrices.tables[0];
    check.bench(
        [&] {
          // Set anew on each run, because the kernel may write another scale back and later runs
          // would then measure different work.
          int s = 8;
          return quant_non_intra(t, src.data(), dst.data(), 0, 2047, &s);
        },
        [&] {
          int s = 8;
          return v.fn(t, src.data(), dst.data(), 0, 2047, &s);
        });
  }
}

// Every matrix (the smallest entries included: no table is refused), both
// scale types, DC precisions and limits low enough to make the portable
// kernel raise the scale, and a negative one.
CHECKASM_FAMILY(encoder_quant_intra) {
  MatrixSet matrices(check.rng());
  const Variant<quant_intra_kernel> v = {"quant_intra_avx2", quant_intra_avx2, Isa::avx2};
  constexpr int kCount = 6 * 64;
  if (check.variant("quant_intra", v.name, v.isa)) {
    int n = 0;
    // Steps of 4 and 5 give the scales 2, 6 up to 62 and 1, 6 up to 111. With five limits that is
    // 195 cases a matrix.
    for (QuantTables *t : matrices.tables)
      for (int q_scale_type : {0, 1})
        for (int scale = q_scale_type ? 1 : 2; scale <= (q_scale_type ? 112 : 62);
             scale += q_scale_type ? 5 : 4)
          for (int satlim : {-1, 40, 255, 2047, 40000}) {
            // Taken from the case counter rather than from a loop of its own. The five limits and
            // four precisions share no factor, so 20 consecutive cases bring each limit together
            // with each precision.
            const int dc_prec = n % 4;
            Values<int16_t> src(kCount, n % 8), expected(kCount, 0), actual(kCount, (n / 8) % 8);
            fill_coefficients(check.rng(), src.data(), kCount, n++);
            int expected_scale = scale, actual_scale = scale;
            quant_intra(t, src.data(), expected.data(), q_scale_type, dc_prec, satlim,
                        &expected_scale);
            v.fn(t, src.data(), actual.data(), q_scale_type, dc_prec, satlim, &actual_scale);
            const std::string what = "q_scale_type " + std::to_string(q_scale_type) + " scale " +
                                     std::to_string(scale) + " limit " + std::to_string(satlim) +
                                     " dc precision " + std::to_string(dc_prec);
            // A kernel that raises the scale must raise it to the same value as the portable one,
            // as the levels are meaningful just with the scale they were divided by.
            check.equal(expected_scale, actual_scale, what + " scale used");
            check.equal_values(expected.data(), actual.data(), kCount, what + " levels");
          }
    Values<int16_t> src(kCount, 0), dst(kCount, 0);
    fill_coefficients(check.rng(), src.data(), kCount, 1);
    const QuantTables *t = matrices.tables[0];
    check.bench(
        [&] {
          // A fresh scale for each run, as the kernel may overwrite it.
          int s = 8;
          quant_intra(t, src.data(), dst.data(), 0, 0, 2047, &s);
          return dst[1];
        },
        [&] {
          int s = 8;
          v.fn(t, src.data(), dst.data(), 0, 0, 2047, &s);
          return dst[1];
        });
  }
}

CHECKASM_FAMILY(encoder_quant_weight) {
  MatrixSet matrices(check.rng());
  // Ties a variant to its own portable kernel, since intra and inter sums have different
  // references and cannot share one.
  struct Case {
    const char *kernel;
    quant_weight_kernel reference;
    Variant<quant_weight_kernel> variant;
  };
  const Case cases[] = {
      {"quant_weight_coeff_intra",
       quant_weight_coeff_intra,
       {"quant_weight_coeff_x86_intra", quant_weight_coeff_x86_intra, Isa::sse2}},
      {"quant_weight_coeff_intra",
       quant_weight_coeff_intra,
       {"quant_weight_coeff_avx2_intra", quant_weight_coeff_avx2_intra, Isa::avx2}},
      {"quant_weight_coeff_inter",
       quant_weight_coeff_inter,
       {"quant_weight_coeff_x86_inter", quant_weight_coeff_x86_inter, Isa::sse2}},
      {"quant_weight_coeff_inter",
       quant_weight_coeff_inter,
       {"quant_weight_coeff_avx2_inter", quant_weight_coeff_avx2_inter, Isa::avx2}},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa)) continue;
    int n = 0;
    // 200 blocks for each of the six matrices, which puts 25 blocks of each matrix at each of the
    // eight 2-byte offsets.
    for (const QuantTables *t : matrices.tables)
      for (int rep = 0; rep < 200; ++rep) {
        Values<int16_t> block(64, rep % 8);
        // The counter is advanced before the label below is built, so a failure reported as case 1
        // used fill pattern 0.
        fill_coefficients(check.rng(), block.data(), 64, n++);
        check.equal(c.reference(t, block.data()), c.variant.fn(t, block.data()),
                    "case " + std::to_string(n) + " offset " + std::to_string(rep % 8));
      }
    // Timed on the ramp matrix with coefficients within 300.
    Values<int16_t> block(64, 0);
    fill_coefficients(check.rng(), block.data(), 64, 1);
    const QuantTables *t = matrices.tables[1];
    check.bench([&] { return c.reference(t, block.data()); },
                [&] { return c.variant.fn(t, block.data()); });
  }
}

CHECKASM_FAMILY(encoder_iquant_non_intra) {
  MatrixSet matrices(check.rng());
  struct Case {
    const char *kernel;
    iquant_non_intra_kernel reference;
    Variant<iquant_non_intra_kernel> variant;
  };
  // Each variant is compared with the portable kernel of the same suffix; m1 and m2 results are
  // not compared with each other.
  const Case cases[] = {
      {"iquant_non_intra_m1",
       iquant_non_intra_m1,
       {"iquant_non_intra_m1_mmx", iquant_non_intra_m1_mmx, Isa::sse2}},
      {"iquant_non_intra_m2",
       iquant_non_intra_m2,
       {"iquant_non_intra_m2_mmx", iquant_non_intra_m2_mmx, Isa::sse2}},
  };
  for (const auto &c : cases) {
    if (!check.variant(c.kernel, c.variant.name, c.variant.isa)) continue;
    int n = 0;
    for (const QuantTables *t : matrices.tables)
      for (int scale = 1; scale <= kMaxQuantScale; ++scale) {
        // Just the variant's buffer is displaced. It is input and output at once, so its offset
        // covers loads and stores together.
        Values<int16_t> levels(64, 0), expected(64, 0), actual(64, scale % 8);
        // The test below sees the counter already advanced, so the first two of each three cases
        // are divided by 64 and the third keeps its full range. The division truncates: 32767
        // becomes 511, and pattern 0 keeps nothing but its -32768, as -512.
        fill_coefficients(check.rng(), levels.data(), 64, n++);
        // Levels are small in practice; the extremes must agree as well.
        if (n % 3)
          for (auto &x : levels) x = static_cast<int16_t>(x / 64);
        // Writes to a separate buffer, because the levels are copied for the variant afterwards
        // and must still be the input then.
        c.reference(t, levels.data(), expected.data(), scale);
        std::copy(levels.begin(), levels.end(), actual.begin());
        c.variant.fn(t, actual.data(), actual.data(), scale);  // in place, as the encoder uses it
        check.equal_values(expected.data(), actual.data(), 64,
                           "scale " + std::to_string(scale) + " case " + std::to_string(n));
      }
    Values<int16_t> levels(64, 0), out(64, 0);
    // Pattern 0 gives levels within 20 of zero, plus one at -32768.
    fill_coefficients(check.rng(), levels.data(), 64, 0);
    const QuantTables *t = matrices.tables[1];
    check.bench(
        [&] {
          c.reference(t, levels.data(), out.data(), 8);
          return out[0];
        },
        [&] {
          c.variant.fn(t, levels.data(), out.data(), 8);
          return out[0];
        });
  }
}

CHECKASM_FAMILY(encoder_iquant_intra) {
  MatrixSet matrices(check.rng());
  const Variant<iquant_intra_kernel> v = {"iquant_intra_m2_avx2", iquant_intra_m2_avx2, Isa::avx2};
  if (check.variant("iquant_intra_m2", v.name, v.isa)) {
    int n = 0;
    for (const QuantTables *t : matrices.tables)
      for (int scale = 1; scale <= kMaxQuantScale; ++scale) {
        // Precision and buffer offset both follow the scale: scale 5 runs with precision 1 at
        // offset 5, and any four consecutive scales cover all four precisions.
        const int dc_prec = scale % 4;
        Values<int16_t> levels(64, 0), expected(64, 0), actual(64, scale % 8);
        fill_coefficients(check.rng(), levels.data(), 64, n++);
        // As above for the non-intra kernels, the advanced counter leaves each third case at full
        // range and shrinks the other two.
        if (n % 3)
          for (auto &x : levels) x = static_cast<int16_t>(x / 64);
        iquant_intra_m2(t, levels.data(), expected.data(), dc_prec, scale);
        // The copy has to precede the variant's call, which overwrites its own input.
        std::copy(levels.begin(), levels.end(), actual.begin());
        v.fn(t, actual.data(), actual.data(), dc_prec, scale);  // in place, as the encoder uses it
        check.equal_values(expected.data(), actual.data(), 64,
                           "scale " + std::to_string(scale) + " case " + std::to_string(n));
      }
    Values<int16_t> levels(64, 0), out(64, 0);
    fill_coefficients(check.rng(), levels.data(), 64, 0);
    const QuantTables *t = matrices.tables[1];
    check.bench(
        [&] {
          iquant_intra_m2(t, levels.data(), out.data(), 0, 8);
          return out[0];
        },
        [&] {
          v.fn(t, levels.data(), out.data(), 0, 8);
          return out[0];
        });
  }
}

// Blocks of levels as the coder meets them (sparse, or dense, with levels
// whose low byte is zero such as 256 and -32768) and each single position.
CHECKASM_FAMILY(encoder_block_nonzero_mask) {
  const Variant<block_nonzero_mask_kernel> v = {"block_nonzero_mask_sse2", block_nonzero_mask_sse2,
                                                Isa::sse2};
  if (!check.variant("block_nonzero_mask", v.name, v.isa)) return;
  // 256 is 0x0100 and -32768 is 0x8000, so a test of the low byte alone would take them for zero.
  // The 1 and -1 add the smallest levels of either sign.
  const int16_t byte_zero_levels[] = {256, -256, -32768, 512, 1, -1};
  for (int offset = 0; offset < 8; ++offset) {
    // The density is the number of eighths that are non-zero: 0 gives an empty block, 3 about 24
    // levels, and 8 a block without a single zero.
    for (int density = 0; density <= 8; ++density)
      for (int rep = 0; rep < 50; ++rep) {
        Values<int16_t> block(64, offset);
        for (int i = 0; i < 64; ++i) {
          const bool nonzero = check.rng().range(1, 8) <= density;
          // Half of the non-zero levels come from the list. The others have their lowest bit set,
          // which turns a drawn 0 into 1, so a position meant to be non-zero never ends up zero.
          block[i] = !nonzero ? 0
                     : check.rng().range(0, 1) ? byte_zero_levels[check.rng().range(0, 5)]
                                               : static_cast<int16_t>(check.rng().range(-2047, 2047) | 1);
        }
        check.equal(block_nonzero_mask(block.data()), v.fn(block.data()),
                    "density " + std::to_string(density) + "/8 offset " + std::to_string(offset));
      }
    // One level at a time ties each position to its own place in the mask; a swap of positions
    // could go unseen in a full block. The value cycles through the list, so position 2 holds
    // -32768.
    for (int i = 0; i < 64; ++i) {
      Values<int16_t> block(64, offset);
      std::fill(block.begin(), block.end(), 0);
      block[i] = byte_zero_levels[i % 6];
      check.equal(block_nonzero_mask(block.data()), v.fn(block.data()),
                  "single level at " + std::to_string(i) + " offset " + std::to_string(offset));
    }
  }
  Values<int16_t> block(64, 0);
  fill_coefficients(check.rng(), block.data(), 64, 0);
  check.bench([&] { return block_nonzero_mask(block.data()); }, [&] { return v.fn(block.data()); });
}

// The dead zone's shifts of a real matrix and of random and extreme steps,
// on coefficients up to the 16-bit limits, intra (the DC kept) and not.
CHECKASM_FAMILY(encoder_dead_zone) {
  const Variant<dead_zone_kernel> v = {"shrink_to_dead_zone_sse2", shrink_to_dead_zone_sse2, Isa::sse2};
  if (!check.variant("shrink_to_dead_zone", v.name, v.isa)) return;
  constexpr int kCount = 6 * 64;
  for (int n = 0; n < 400; ++n) {
    Values<uint16_t> shifts(64, n % 8);
    // Steps up to 8, 2048 or 65535 in turn. Those above 32767 would turn negative if a kernel read
    // them as signed.
    const int largest = n % 3 == 0 ? 8 : n % 3 == 1 ? 2048 : 65535;
    for (int i = 0; i < 64; ++i)
      shifts[i] = static_cast<uint16_t>(check.rng().range(0, largest));
    Values<int16_t> src(kCount, (n / 8) % 8), expected(kCount, 0), actual(kCount, (n / 3) % 8);
    fill_coefficients(check.rng(), src.data(), kCount, n);
    // Alternates with the case number while the step range cycles in threes, so six consecutive
    // cases cover each range both with and without intra.
    const bool intra = n % 2 == 0;
    shrink_to_dead_zone_c(shifts.data(), intra, src.data(), expected.data());
    v.fn(shifts.data(), intra, src.data(), actual.data());
    check.equal_values(expected.data(), actual.data(), kCount,
                       "case " + std::to_string(n) + (intra ? " intra" : " non-intra"));
  }
  Values<uint16_t> shifts(64, 0);
  // Steps of 2 to 6 against coefficients within 300 for the benchmark.
  for (int i = 0; i < 64; ++i) shifts[i] = static_cast<uint16_t>(2 + i % 5);
  Values<int16_t> src(kCount, 0), dst(kCount, 0);
  fill_coefficients(check.rng(), src.data(), kCount, 1);
  check.bench(
      [&] {
        shrink_to_dead_zone_c(shifts.data(), false, src.data(), dst.data());
        return dst[1];
      },
      [&] {
        v.fn(shifts.data(), false, src.data(), dst.data());
        return dst[1];
      });
  if (check.variant("selection", "select_shrink_to_dead_zone", Isa::sse2)) {
    // The selection returns its choice instead of storing it, so it can be compared directly.
    const dead_zone_kernel chosen = select_shrink_to_dead_zone();
    check.expect(chosen == shrink_to_dead_zone_c || chosen == shrink_to_dead_zone_sse2,
                 "select_shrink_to_dead_zone returned a kernel the checker does not know");
  }
}

// Whatever init_quantizer installs on this processor is one of the variants
// checked above, or a portable kernel; and a matrix the fast quantiser
// cannot take (the checks above skip those) keeps the portable quantiser.
CHECKASM_FAMILY(encoder_quantize_selection) {
  using encoder_checks::address;
  using encoder_checks::known;
  // Kernels of different signatures are brought to one pointer type so that a single list can hold
  // them. A new kernel that init_quantizer may install has to be added here, or this family fails.
  const std::vector<const void *> kernels = {address(quant_non_intra_mmx),
                                             address(quant_non_intra_avx2),
                                             address(quant_weight_coeff_x86_intra),
                                             address(quant_weight_coeff_avx2_intra),
                                             address(quant_weight_coeff_x86_inter),
                                             address(quant_weight_coeff_avx2_inter),
                                             address(iquant_non_intra_m1_mmx),
                                             address(iquant_non_intra_m2_mmx),
                                             address(quant_intra_avx2),
                                             address(iquant_intra_m2_avx2),
                                             address(quant_intra),
                                             address(quant_non_intra),
                                             address(quant_weight_coeff_intra),
                                             address(quant_weight_coeff_inter),
                                             address(iquant_intra_m1),
                                             address(iquant_intra_m2),
                                             address(iquant_non_intra_m1),
                                             address(iquant_non_intra_m2)};
  if (check.variant("selection", "select_block_nonzero_mask", Isa::sse2)) {
    const void *chosen = address(select_block_nonzero_mask());
    check.expect(chosen == address(block_nonzero_mask) || chosen == address(block_nonzero_mask_sse2),
                 "select_block_nonzero_mask returned a kernel the checker does not know");
  }
  MatrixSet matrices(check.rng());
  // The selection is tried with both values of the flag and with each matrix, because the choice
  // of kernels can depend on the matrix.
  for (int mpeg1 : {0, 1}) {
    if (!check.variant("selection", mpeg1 ? "init_quantizer MPEG-1" : "init_quantizer MPEG-2",
                       Isa::sse2))
      continue;
    for (size_t i = 0; i < matrices.tables.size(); ++i) {
      const QuantTables *m = matrices.tables[i];
      QuantizerCalls calls;
      QuantTables *t = nullptr;
      {
        encoder_checks::ErrorsOnlyLog quiet;
        // Builds a second, separate table from the matrices kept in the first; m remains the
        // property of the set.
        init_quantizer(&calls, &t, mpeg1, m->intra_matrix, m->non_intra_matrix);
      }
      // Numbers follow the order in MatrixSet: 0 is the flat matrix and 5 the one with entries 1
      // to 3.
      const std::string matrix = " (matrix " + std::to_string(i) + ")";
      const std::pair<const char *, const void *> installed[] = {
          {"non_intra_quant", address(calls.non_intra_quant)},
          {"intra_weight_sum", address(calls.intra_weight_sum)},
          {"non_intra_weight_sum", address(calls.non_intra_weight_sum)},
          {"non_intra_iquant", address(calls.non_intra_iquant)},
          {"intra_iquant", address(calls.intra_iquant)},
          {"intra_quant", address(calls.intra_quant)}};
      for (const auto &[name, fn] : installed)
        check.expect(known(kernels, fn),
                     std::string(name) + " holds a kernel the checker does not know" + matrix);
      if (!quant_non_intra_can_use_mmx(t))
        check.expect(calls.non_intra_quant == quant_non_intra,
                     "non_intra_quant is not the portable kernel for a matrix out of range" +
                         matrix);
      // Comes after the checks because quant_non_intra_can_use_mmx still reads this table.
      shutdown_quantizer(&t);
    }
  }
}
