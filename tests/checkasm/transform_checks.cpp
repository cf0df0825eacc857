// Checks of the encoder's processor-specific transform kernels (the DCT
// pair, prediction error and reconstruction, the frame/field decision)
// against the portable ones, and of their selection.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checkasm.h"
#include "encoder_check_support.h"
#include "transform.h"

using namespace quarnkit;

using checkasm::Block;
using checkasm::Buffer;
using checkasm::Fill;
using checkasm::Isa;
using checkasm::Random;
using checkasm::Values;
using encoder_checks::Variant;

namespace {

// --- the DCT pair -----------------------------------------------------------

// Prediction errors of 8-bit samples: noise, small noise, a full-range
// checkerboard, a flat extreme, an impulse, a vertical edge.
void fill_sample_difference_block(Random &rng, int16_t *b, int pattern) {
  // Any non-negative number will do as pattern; callers pass a running case number or a quotient
  // of one.
  switch (pattern % 6) {
    case 0:
      // The difference of two samples from 0 to 255 lies within -255 and 255.
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(rng.range(-255, 255));
      break;
    case 1:
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(rng.range(-8, 8));
      break;
    case 2:
      // Adding the row number shifts each row by one: positions 0 and 1 hold -255 and 255, while
      // position 8, below the first, holds 255.
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(((i + i / 8) & 1) ? 255 : -255);
      break;
    case 3:
      // The sign is drawn once for the whole block, which leaves a constant block with nothing but
      // a DC component.
      std::fill(b, b + 64, static_cast<int16_t>(rng.range(0, 1) ? 255 : -255));
      break;
    case 4:
      std::fill(b, b + 64, 0);
      b[rng.range(0, 63)] = static_cast<int16_t>(rng.range(-255, 255));
      break;
    default: {
      // From 1 to 7, so both sides of the edge have at least one column. The step from 200 to -55
      // is 255 high.
      const int edge = rng.range(1, 7);
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>((i % 8) < edge ? 200 : -55);
    }
  }
}

// Coefficients as the inverse quantiser delivers them: transforms of real
// blocks, or a few scattered levels, within [-2048, 2047].
void fill_coefficient_block(Random &rng, int16_t *b, int pattern) {
  // Halving the even pattern lets it run through all six sample fills in twelve cases. Pattern 2,
  // for instance, is the transform of small noise.
  if (pattern % 2 == 0) {
    fill_sample_difference_block(rng, b, pattern / 2);
    fdct_ref(b);
    return;
  }
  std::fill(b, b + 64, 0);
  const int n = rng.range(1, 4);
  // Positions may repeat, in which case the later level replaces the earlier one, so the block can
  // hold fewer than n levels.
  for (int k = 0; k < n; ++k) b[rng.range(0, 63)] = static_cast<int16_t>(rng.range(-512, 512));
}

using BlockFill = void (*)(Random &, int16_t *, int);

// The variants may differ from the double-precision reference by rounding:
// by one at most, at every position.
template <size_t N>
void check_dct(checkasm::Check &check, const char *kernel, dct_kernel reference,
               const Variant<dct_kernel> (&variants)[N], BlockFill fill) {
  // A multiple of the pattern cycles of both fills, so each kind of block comes up equally often:
  // 500 times each for the six sample fills.
  constexpr int kCases = 3000;
  for (const auto &v : variants) {
    if (!check.variant(kernel, v.name, v.isa)) continue;
    for (int n = 0; n < kCases; ++n) {
      const int offset = n % 8;  // 16-byte alignment and every 2-byte step
      // The reference works on an aligned block while the variant's block takes the offset under
      // test.
      Values<int16_t> expected(64, 0), actual(64, offset);
      fill(check.rng(), expected.data(), n);
      // The transforms work in place, so the variant needs its copy before the reference
      // overwrites the input.
      std::copy(expected.begin(), expected.end(), actual.begin());
      reference(expected.data());
      v.fn(actual.data());
      // The final argument is the largest difference accepted at any position.
      check.equal_values(expected.data(), actual.data(), 64,
                         "case " + std::to_string(n) + " offset " + std::to_string(offset), 1);
    }
    int16_t input[64], work[64];
    fill(check.rng(), input, 0);
    check.bench(
        [&] {
          // Restores the input on each run, since the transform would otherwise be fed its own
          // output. Both sides pay for the same copy.
          std::copy(input, input + 64, work);
          reference(work);
          return work[0];
        },
        [&] {
          std::copy(input, input + 64, work);
          v.fn(work);
          return work[0];
        });
  }
}

// --- prediction kernels ------------------------------------------------------

const int kStrides[] = {8, 16, 17, 24, 33, 720, 1440};
const int kOffsets = 16;  // every placement of a row within 16 bytes
const Fill kSampleFills[] = {Fill::random, Fill::extremes, Fill::grey, Fill::max, Fill::zeros};

// Names the case in a failure message, enough to tell which loop values produced it.
std::string describe(int stride, int offset, Fill a, Fill b) {
  return "stride " + std::to_string(stride) + " offset " + std::to_string(offset) + " fills " +
         checkasm::fill_name(a) + "/" + checkasm::fill_name(b);
}

}  // namespace

// Input is limited to sample differences, the range a forward transform meets in the encoder;
// wider input is left to the bit-exact comparison below.
CHECKASM_FAMILY(encoder_fdct) {
  const Variant<dct_kernel> variants[] = {{"fdct_mmx", fdct_mmx, Isa::sse2},
                                          {"fdct_sse", fdct_sse, Isa::sse2},
                                          {"fdct_avx2", fdct_avx2, Isa::avx2}};
  check_dct(check, "fdct_ref", fdct_ref, variants, fill_sample_difference_block);
}

// The one-step tolerance is asked for on coefficients a forward transform can deliver or on sparse
// levels, not on arbitrary 16-bit input.
CHECKASM_FAMILY(encoder_idct) {
  const Variant<dct_kernel> variants[] = {{"idct_mmx", idct_mmx, Isa::sse2},
                                          {"idct_sse", idct_sse, Isa::sse2},
                                          {"idct_avx2", idct_avx2, Isa::avx2}};
  check_dct(check, "idct_ref", idct_ref, variants, fill_coefficient_block);
}

namespace {

// Any 16-bit input, for variants that must equal another variant exactly:
// uniform values, the two extremes alone or mixed (where the float
// saturation shows), large values of one sign, sparse blocks, an all-zero
// block, and the encoder's own kinds of block.
void fill_full_range_block(Random &rng, int16_t *b, int pattern) {
  switch (pattern % 8) {
    case 0:
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(rng.range(-32768, 32767));
      break;
    case 1:
      // A fresh draw for each position mixes both extremes in a block, whereas the next case draws
      // once and fills the block with one of them.
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(rng.range(0, 1) ? 32767 : -32768);
      break;
    case 2:
      std::fill(b, b + 64, static_cast<int16_t>(rng.range(0, 1) ? 32767 : -32768));
      break;
    case 3:
      // Any two of these values add up to at least 32768, one more than a 16-bit integer holds.
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(rng.range(16384, 32767));
      break;
    case 4:
      std::fill(b, b + 64, 0);
      for (int k = rng.range(1, 3); k > 0; --k)
        b[rng.range(0, 63)] = static_cast<int16_t>(rng.range(-32768, 32767));
      break;
    case 5:
      std::fill(b, b + 64, 0);
      break;
    case 6:
      // The quotient is passed because a pattern that arrives here is always even, and its
      // remainder by 6 could be just 0, 2 or 4. Pattern 14 passes 1 and gets small noise.
      fill_sample_difference_block(rng, b, pattern / 8);
      break;
    default:
      // Patterns that arrive here are always odd, so passing them on unchanged would never reach
      // the transformed blocks. With the quotient, 7 gives such a block and 15 scattered levels.
      fill_coefficient_block(rng, b, pattern / 8);
  }
}

}  // namespace

// The AVX2 transforms compute what the SSE ones compute, to the bit.
CHECKASM_FAMILY(encoder_dct_avx2) {
  // Here the reference is itself a processor-specific kernel, which is why its result can be
  // demanded exactly.
  const struct {
    const char *kernel;
    dct_kernel reference;
    Variant<dct_kernel> variant;
  } twins[] = {{"fdct_sse", fdct_sse, {"fdct_avx2", fdct_avx2, Isa::avx2}},
               {"idct_sse", idct_sse, {"idct_avx2", idct_avx2, Isa::avx2}}};
  // 500 blocks for each of the eight kinds of input.
  constexpr int kCases = 4000;
  for (const auto &t : twins) {
    if (!check.variant(t.kernel, t.variant.name, t.variant.isa)) continue;
    for (int n = 0; n < kCases; ++n) {
      const int offset = n % 8;
      // The two offsets advance at different speeds, so 64 consecutive cases pair each reference
      // offset with each variant offset.
      Values<int16_t> expected(64, (n / 8) % 8), actual(64, offset);
      fill_full_range_block(check.rng(), expected.data(), n);
      std::copy(expected.begin(), expected.end(), actual.begin());
      t.reference(expected.data());
      t.variant.fn(actual.data());
      // No tolerance is given, unlike in check_dct, so a difference of one is a failure.
      check.equal_values(expected.data(), actual.data(), 64,
                         "case " + std::to_string(n) + " offset " + std::to_string(offset));
    }
    int16_t input[64], work[64];
    fill_coefficient_block(check.rng(), input, 0);
    check.bench(
        [&] {
          std::copy(input, input + 64, work);
          t.reference(work);
          return work[0];
        },
        [&] {
          std::copy(input, input + 64, work);
          t.variant.fn(work);
          return work[0];
        });
  }
}

namespace {

// Kernels that turn a prediction and the current samples into one block of
// 64 values (sub_pred, and sub_pred fused with the forward transform),
// against their reference over every stride, offset and pair of fills.
void check_prediction_error_kernels(checkasm::Check &check, const char *reference_name,
                                    sub_pred_kernel reference,
                                    const std::vector<Variant<sub_pred_kernel>> &variants) {
  for (const auto &v : variants) {
    if (!check.variant(reference_name, v.name, v.isa)) continue;
    // Seven strides, 16 offsets and 25 pairs of fills make 2800 cases for each variant.
    for (int stride : kStrides)
      for (int offset = 0; offset < kOffsets; ++offset)
        for (Fill pred_fill : kSampleFills)
          for (Fill cur_fill : kSampleFills) {
            Block pred(stride, 8, 8, offset), cur(stride, 8, 8, offset);
            pred.fill(pred_fill, check.rng());
            cur.fill(cur_fill, check.rng());
            // The sample offset counts bytes from 0 to 15, this one 16-bit elements. The remainder
            // takes the output through its eight placements twice for each stride and fill pair.
            Values<int16_t> expected(64, 0), actual(64, offset % 8);
            reference(pred.ptr(), cur.ptr(), stride, expected.data());
            v.fn(pred.ptr(), cur.ptr(), stride, actual.data());
            check.equal_values(expected.data(), actual.data(), 64,
                               describe(stride, offset, pred_fill, cur_fill));
          }
    Block pred(720, 8, 8, 0), cur(720, 8, 8, 0);
    pred.fill(Fill::random, check.rng());
    cur.fill(Fill::random, check.rng());
    int16_t block[64];
    check.bench(
        [&] {
          reference(pred.ptr(), cur.ptr(), 720, block);
          return block[0];
        },
        [&] {
          v.fn(pred.ptr(), cur.ptr(), 720, block);
          return block[0];
        });
  }
}

// Gives the two steps the signature of one kernel, so they can serve as the reference of a fused
// one. It uses fdct_sse and not fdct_ref because the comparison is exact, and fdct_ref may differ
// from the fast transforms by rounding.
void sub_pred_then_fdct_sse(const uint8_t *pred, const uint8_t *cur, int stride, int16_t *block) {
  sub_pred(pred, cur, stride, block);
  fdct_sse(block);
}

}  // namespace

// No transform is involved, so the reference is the portable sub_pred itself.
CHECKASM_FAMILY(encoder_sub_pred) {
  check_prediction_error_kernels(check, "sub_pred", sub_pred,
                                 {{"sub_pred_mmx", sub_pred_mmx, Isa::sse2}});
}

// The fused kernel equals sub_pred followed by the transform it fuses.
CHECKASM_FAMILY(encoder_sub_pred_fdct) {
  check_prediction_error_kernels(check, "sub_pred+fdct_sse", sub_pred_then_fdct_sse,
                                 {{"sub_pred_fdct_avx2", sub_pred_fdct_avx2, Isa::avx2}});
}

// The fused kernel equals the transform it fuses followed by add_pred, on
// the block left in place as well as on the picture.
CHECKASM_FAMILY(encoder_idct_add_pred) {
  const Variant<idct_add_pred_kernel> variants[] = {
      {"idct_add_pred_avx2", idct_add_pred_avx2, Isa::avx2}};
  // The order is fixed: the inverse transform turns the block into prediction errors in place, and
  // add_pred then adds those. The block therefore ends up holding the errors, which is what the
  // variant must leave too.
  const auto reference = [](const uint8_t *pred, uint8_t *rec, int stride, int16_t *block) {
    idct_sse(block);
    add_pred(pred, rec, stride, block);
  };
  for (const auto &v : variants) {
    if (!check.variant("idct_sse+add_pred", v.name, v.isa)) continue;
    int n = 0;
    for (int stride : kStrides)
      for (int offset = 0; offset < kOffsets; ++offset)
        for (Fill pred_fill : kSampleFills) {
          Block pred(stride, 8, 8, offset);
          pred.fill(pred_fill, check.rng());
          // The last of the eight rows starts seven strides in and has 8 samples. Offset 3 and
          // stride 16 give 3 + 112 + 8 = 123 bytes, with nothing behind the final sample.
          const size_t size = static_cast<size_t>(offset) + 7 * stride + 8;
          Buffer expected(size), actual(size);
          expected.fill(Fill::random, check.rng());
          // Both pictures start with the same random bytes, so bytes between the rows stay equal
          // unless a kernel writes there.
          std::memcpy(actual.data(), expected.data(), size);
          Values<int16_t> expected_block(64, (n / 8) % 8), actual_block(64, n % 8);
          // Seven strides, 16 offsets and five fills make 560 cases, or 70 of each kind of block.
          fill_full_range_block(check.rng(), expected_block.data(), n++);
          // Must come before the reference, which overwrites its block.
          std::copy(expected_block.begin(), expected_block.end(), actual_block.begin());
          reference(pred.ptr(), expected.data() + offset, stride, expected_block.data());
          v.fn(pred.ptr(), actual.data() + offset, stride, actual_block.data());
          // The counter has already moved on, so one is taken off to name the pattern that was
          // used.
          const std::string what = describe(stride, offset, pred_fill, Fill::random) + " block " +
                                   std::to_string(n - 1);
          // Compares the bytes before the first row and between the rows as well as the samples.
          check.equal_values(expected.data(), actual.data(), size, what);
          check.equal_values(expected_block.data(), actual_block.data(), 64, what + " coefficients");
        }
    Block pred(720, 8, 8, 0), rec(720, 8, 8, 0);
    pred.fill(Fill::random, check.rng());
    int16_t input[64], work[64];
    fill_coefficient_block(check.rng(), input, 0);
    check.bench(
        [&] {
          // The block is transformed in place and has to be restored for each run.
          std::copy(input, input + 64, work);
          reference(pred.ptr(), rec.ptr(), 720, work);
          return rec.ptr()[0];
        },
        [&] {
          std::copy(input, input + 64, work);
          v.fn(pred.ptr(), rec.ptr(), 720, work);
          return rec.ptr()[0];
        });
  }
}

CHECKASM_FAMILY(encoder_add_pred) {
  const Variant<add_pred_kernel> variants[] = {{"add_pred_mmx", add_pred_mmx, Isa::sse2}};
  for (const auto &v : variants) {
    if (!check.variant("add_pred", v.name, v.isa)) continue;
    for (int stride : kStrides)
      for (int offset = 0; offset < kOffsets; ++offset)
        for (Fill pred_fill : kSampleFills)
          // Prediction errors as reconstructed, and far beyond the clip.
          for (int range : {300, 40000}) {
            Block pred(stride, 8, 8, offset);
            pred.fill(pred_fill, check.rng());
            // The whole picture area, compared entire: a write between the
            // rows shows as a difference, one past the end to the sanitizer.
            const size_t size = static_cast<size_t>(offset) + 7 * stride + 8;
            Buffer expected(size), actual(size);
            expected.fill(Fill::random, check.rng());
            std::memcpy(actual.data(), expected.data(), size);
            // Both kernels read this one block, so the comparison depends on the first call
            // leaving it unchanged.
            Values<int16_t> block(64, offset % 8);
            // With range 40000 nearly one draw in five falls outside 16 bits and is clamped to an
            // extreme before the cast, which could otherwise wrap it to the other sign. With range
            // 300 the clamp does nothing.
            for (auto &x : block)
              x = static_cast<int16_t>(std::clamp(check.rng().range(-range, range), -32768, 32767));
            add_pred(pred.ptr(), expected.data() + offset, stride, block.data());
            v.fn(pred.ptr(), actual.data() + offset, stride, block.data());
            check.equal_values(expected.data(), actual.data(), size,
                               describe(stride, offset, pred_fill, Fill::random) + " range " +
                                   std::to_string(range));
          }
    Block pred(720, 8, 8, 0), rec(720, 8, 8, 0);
    pred.fill(Fill::random, check.rng());
    int16_t block[64];
    // Moderate errors for the benchmark, in place of the extremes used above.
    for (auto &x : block) x = static_cast<int16_t>(check.rng().range(-60, 60));
    check.bench(
        [&] {
          add_pred(pred.ptr(), rec.ptr(), 720, block);
          return rec.ptr()[0];
        },
        [&] {
          v.fn(pred.ptr(), rec.ptr(), 720, block);
          return rec.ptr()[0];
        });
  }
}

namespace {

// Field structure of the current block: its bottom-field lines as filled,
// or copying, mirroring or halving the top-field line above, or equal to
// the prediction (no bottom-field error).
enum class Fields { as_filled, copy, mirror, predicted, halved };
const Fields kFields[] = {Fields::as_filled, Fields::copy, Fields::mirror, Fields::predicted,
                          Fields::halved};
// Indexed together with kFields, so both arrays must keep the same order and length.
const char *const kFieldNames[] = {"as filled", "copied", "mirrored", "predicted", "halved"};

// Changes the current block alone and needs both blocks filled beforehand, as the new lines are
// derived from their samples.
void shape_fields(uint8_t *cur, const uint8_t *pred, int stride, Fields fields) {
  if (fields == Fields::as_filled) return;
  // Visits the odd lines. The line above is always an even one, which this function never changes,
  // so each result rests on the original fill.
  for (int line = 1; line < 16; line += 2)
    for (int i = 0; i < 16; ++i) {
      uint8_t &s = cur[line * stride + i];
      const uint8_t above = cur[(line - 1) * stride + i];
      switch (fields) {
        case Fields::copy:
          s = above;
          break;
        case Fields::mirror:
          // A sample of 10 becomes 245. The top and bottom lines then run in opposite directions
          // around mid-grey.
          s = static_cast<uint8_t>(255 - above);
          break;
        case Fields::predicted:
          s = pred[line * stride + i];
          break;
        default:
          // Handles Fields::halved. The result runs from 3 for a sample of 0 to 130 for 255, so
          // the cast loses nothing.
          s = static_cast<uint8_t>(above / 2 + 3);
      }
    }
}

}  // namespace

CHECKASM_FAMILY(encoder_field_dct_best) {
  const Variant<field_dct_best_kernel> variants[] = {
      {"field_dct_best_mmx", field_dct_best_mmx, Isa::sse2},
      {"field_dct_best_avx2", field_dct_best_avx2, Isa::avx2}};
  // Current and prediction samples: pairs of every fill with its successor,
  // and each fill against itself or its opposite.
  const Fill fill_pairs[][2] = {
      {Fill::random, Fill::extremes}, {Fill::extremes, Fill::grey}, {Fill::grey, Fill::max},
      {Fill::max, Fill::random},      {Fill::random, Fill::random}, {Fill::grey, Fill::grey},
      {Fill::zeros, Fill::max},       {Fill::max, Fill::zeros},
  };
  for (const auto &v : variants) {
    if (!check.variant("field_dct_best", v.name, v.isa)) continue;
    // The strides start at 16, the width of the block, so rows never overlap. With 16 offsets,
    // eight fill pairs and five field shapes this makes 2560 cases a variant.
    for (int stride : {16, 17, 32, 720})
      for (int offset = 0; offset < kOffsets; ++offset)
        for (const auto &fills : fill_pairs)
          for (size_t f = 0; f < sizeof kFields / sizeof kFields[0]; ++f) {
            Block cur(stride, 16, 16, offset), pred(stride, 16, 16, offset);
            cur.fill(fills[0], check.rng());
            pred.fill(fills[1], check.rng());
            // Has to follow both fills: it reads the current block, and for Fields::predicted the
            // prediction as well.
            shape_fields(cur.ptr(), pred.ptr(), stride, kFields[f]);
            check.equal(field_dct_best(cur.ptr(), pred.ptr(), stride),
                        v.fn(cur.ptr(), pred.ptr(), stride),
                        describe(stride, offset, fills[0], fills[1]) + " bottom field " +
                            kFieldNames[f]);
          }
    // Benchmarked on random samples without any field shaping.
    Block cur(720, 16, 16, 0), pred(720, 16, 16, 0);
    cur.fill(Fill::random, check.rng());
    pred.fill(Fill::random, check.rng());
    check.bench([&] { return field_dct_best(cur.ptr(), pred.ptr(), 720); },
                [&] { return v.fn(cur.ptr(), pred.ptr(), 720); });
  }
}

// Whatever the start-up selection installs on this processor is one of the
// variants checked above, or a portable kernel.
CHECKASM_FAMILY(encoder_transform_selection) {
  using encoder_checks::address;
  using encoder_checks::known;
  if (!check.variant("selection", "init_transform", Isa::sse2)) return;
  // Portable kernels and the two-step combinations count as known too. A kernel newly offered by
  // init_transform must be listed here, or the check below fails.
  const std::vector<const void *> kernels = {
      address(fdct_mmx),           address(fdct_sse),
      address(idct_mmx),           address(idct_sse),
      address(fdct_avx2),          address(idct_avx2),
      address(sub_pred_fdct_avx2), address(sub_pred_then_fdct),
      address(idct_add_pred_avx2), address(idct_then_add_pred),
      address(sub_pred_mmx),       address(add_pred_mmx),
      address(field_dct_best_mmx), address(field_dct_best_avx2),
      address(fdct_ref),           address(idct_ref),
      address(fdct),               address(idct),
      address(fdct_daan),          address(fdct_daanf),
      address(sub_pred),           address(add_pred),
      address(field_dct_best)};
  {
    encoder_checks::ErrorsOnlyLog quiet;
    // Sets the global kernel pointers read below; they are not put back afterwards.
    init_transform();
  }
  // Built after init_transform because it copies the pointers' current values.
  const std::pair<const char *, const void *> installed[] = {
      {"pfdct", address(pfdct)},
      {"pidct", address(pidct)},
      {"psub_pred", address(psub_pred)},
      {"padd_pred", address(padd_pred)},
      {"pfield_dct_best", address(pfield_dct_best)},
      {"psub_pred_fdct", address(psub_pred_fdct)},
      {"pidct_add_pred", address(pidct_add_pred)}};
  for (const auto &[name, fn] : installed)
    check.expect(known(kernels, fn),
                 std::string(name) + " holds a kernel the checker does not know");
  // The fused kernel only ever replaces the pair it equals.
  check.expect(psub_pred_fdct == sub_pred_then_fdct ||
                   (psub_pred_fdct == sub_pred_fdct_avx2 && pfdct == fdct_avx2 &&
                    psub_pred == sub_pred_mmx),
               "psub_pred_fdct is not psub_pred followed by pfdct");
  // The fused kernel was compared with idct_sse followed by add_pred. It may stand in for
  // idct_avx2 and add_pred_mmx because idct_avx2 is required to match idct_sse to the bit and
  // add_pred_mmx to match add_pred. With any other pair selected, the two-step version must stay.
  check.expect(pidct_add_pred == idct_then_add_pred ||
                   (pidct_add_pred == idct_add_pred_avx2 && pidct == idct_avx2 &&
                    padd_pred == add_pred_mmx),
               "pidct_add_pred is not pidct followed by padd_pred");
}
