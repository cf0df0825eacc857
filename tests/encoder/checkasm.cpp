// Checks every processor-specific kernel of the encoder against its
// portable reference on the same randomised inputs, over the strides,
// alignments and value ranges the kernel supports, and prints how much
// faster each variant runs (never asserted: the figures depend on the
// machine and its load).
//
// Adding a kernel means adding one check function to kChecks.
//
//   checkasm [--seed N] [--bench-iterations N] [--no-bench] [kernel...]
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_accel.h"
#include "quarn_logging.h"
#include "quantize.h"
#include "simd/x86_features.h"
#include "transform.h"

namespace {

// Carries the random generator, the benchmark setting and the tallies through all checks. For each
// variant a check calls Begin, then Expect once per compared case, then End; when Begin returns
// false the other two must be left out. Begin clears the per-variant counters but not failures,
// which adds up over the whole run and decides the exit status.
class CheckContext {
public:
  explicit CheckContext(uint32_t seed) : rng(seed) {}

  // Starts the checks of one variant; false when the processor lacks it.
  bool Begin(const char *kernel, const char *variant, bool available) {
    // Only the pointers are kept, so both names must live until End has printed them; the checks
    // pass string literals.
    current_kernel = kernel;
    current_variant = variant;
    variant_failures = 0;
    cases = 0;
    // A skipped variant adds nothing to failures, so a machine without AVX2 can still finish with
    // a passing result.
    if (!available)
      printf("  %-22s %-8s skipped (not supported here)\n", kernel, variant);
    return available;
  }
  // One compared case; reports the first few mismatches of a variant.
  bool Expect(bool ok, const char *fmt, ...) __attribute__((format(printf, 3, 4))) {
    ++cases;
    if (ok)
      return true;
    // Every mismatch counts in both tallies, but only the first five of a variant are printed; a
    // sixth still makes the variant and the run fail.
    ++failures;
    if (++variant_failures <= 5) {
      printf("  %-22s %-8s MISMATCH: ", current_kernel, current_variant);
      va_list ap;
      va_start(ap, fmt);
      vprintf(fmt, ap);
      va_end(ap);
      printf("\n");
    }
    return false;
  }
  // Ends the variant: result line and, when benchmarking, the speed-up of
  // the variant over the reference, each run on the same input.
  template <typename Ref, typename Var>
  void End(Ref &&reference, Var &&variant) {
    printf("  %-22s %-8s %s (%d cases)", current_kernel, current_variant,
           variant_failures ? "FAILED" : "ok", cases);
    // With 0 iterations the timing is left out altogether, which also keeps TimePerCall from
    // dividing by zero.
    if (bench_iterations > 0) {
      const double ref_ns = TimePerCall(reference), var_ns = TimePerCall(variant);
      printf("  ref %8.1f ns  simd %8.1f ns  speed-up x%.2f", ref_ns, var_ns,
             var_ns > 0 ? ref_ns / var_ns : 0.0);
    }
    printf("\n");
  }

  // Both ends are included. All inputs come from this one generator, so they depend on the order
  // of the draws: naming fewer kernels, or lacking a processor feature, changes what later checks
  // receive even with the same seed. To repeat a mismatch, use the same seed and the same kernel
  // list on a similar machine.
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  std::mt19937 rng;
  int failures = 0;
  int bench_iterations = 20000;

private:
  template <typename F>
  double TimePerCall(F &&f) {
    f();  // warm the caches
    const auto t0 = std::chrono::steady_clock::now();
    // The mean includes the loop and whatever else the callable does, such as the block copy in
    // check_dct. That share is the same for reference and variant, so it pulls the printed
    // speed-up towards 1.
    for (int i = 0; i < bench_iterations; ++i)
      f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / bench_iterations;
  }

  const char *current_kernel = "";
  const char *current_variant = "";
  int variant_failures = 0;
  int cases = 0;
};


bool have_sse2() { return (static_cast<uint32_t>(cpu_accel()) & CPU_MMX) != 0; }
bool have_sse() { return (static_cast<uint32_t>(cpu_accel()) & CPU_SSE) != 0; }
// AVX2 has its own query instead of a bit in the cpu_accel() word, which is why main prints it
// separately from the feature flags.
bool have_avx2() { return x86_has_avx2() != 0; }

// Fn is the function pointer type of the kernel. fn may be called only after Begin has accepted
// available, since the processor could otherwise meet instructions it does not have.
template <typename Fn>
struct Variant {
  const char *name;
  Fn fn;
  bool available;
};

// A block placed at a chosen 16-bit offset in a buffer, so that kernels
// meet every alignment of their data.
struct OffsetBlock {
  // Storage starts on a 64-byte boundary and each offset step adds 2 bytes, so At(3) lies 6 bytes
  // past it. The 32 spare values leave room for a whole block at offsets up to 32; the checks go
  // up to 7. At(64) is also used as the end of a block that starts at At(0).
  alignas(64) int16_t storage[64 + 32];
  int16_t *At(int offset) { return storage + offset; }
};

// --- transforms ----------------------------------------------------------

// Prediction errors of 8-bit samples: noise, full range, impulses, edges.
void fill_sample_difference_block(CheckContext &ctx, int16_t *b, int pattern) {
  switch (pattern % 6) {
    case 0:
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(ctx.Uniform(-255, 255));
      break;
    case 1:
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(ctx.Uniform(-8, 8));
      break;
    case 2:
      // Adding the row number to the index shifts the signs by one on each row, giving a
      // checkerboard: position 0 is -255, while position 1 beside it and position 8 below it are
      // 255.
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(((i + i / 8) & 1) ? 255 : -255);
      break;
    case 3:
      std::fill(b, b + 64, static_cast<int16_t>(ctx.Uniform(0, 1) ? 255 : -255));
      break;
    case 4:
      std::fill(b, b + 64, 0);
      b[ctx.Uniform(0, 63)] = static_cast<int16_t>(ctx.Uniform(-255, 255));
      break;
    default: {
      // An edge between 1 and 7 leaves at least one column on either side, so each row has a step
      // of 255, from 200 down to -55.
      const int edge = ctx.Uniform(1, 7);
      for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>((i % 8) < edge ? 200 : -55);
    }
  }
}

// Coefficients as the inverse quantiser delivers them: transforms of real
// blocks, or a few scattered levels, within [-2048, 2047].
void fill_coefficient_block(CheckContext &ctx, int16_t *b, int pattern) {
  if (pattern % 2 == 0) {
    // Only even patterns get here, so halving them lets patterns 0, 2, 4, 6, 8 and 10 reach all
    // six kinds of sample block. fdct_ref then turns the block into coefficients in place.
    fill_sample_difference_block(ctx, b, pattern / 2);
    fdct_ref(b);
    return;
  }
  std::fill(b, b + 64, 0);
  // The positions are drawn independently and may coincide, in which case the later value replaces
  // the earlier one and fewer than n remain.
  const int n = ctx.Uniform(1, 4);
  for (int k = 0; k < n; ++k)
    b[ctx.Uniform(0, 63)] = static_cast<int16_t>(ctx.Uniform(-512, 512));
}

// Variants whose results may differ from the reference by rounding: the
// largest difference allowed is one.
void check_dct(CheckContext &ctx, const char *kernel, dct_kernel reference,
               const std::vector<Variant<dct_kernel>> &variants,
               void (*fill)(CheckContext &, int16_t *, int)) {
  for (const auto &v : variants) {
    if (!ctx.Begin(kernel, v.name, v.available))
      continue;
    OffsetBlock a, b;
    for (int n = 0; n < 3000; ++n) {
      const int offset = n % 8;  // 16-byte alignment and every 2-byte step
      int16_t in[64];
      fill(ctx, in, n);
      int16_t *ref = a.At(0), *out = b.At(offset);
      // The transforms overwrite their input, so reference and variant each need their own copy.
      // The reference stays at the aligned position while the variant moves through the offsets.
      std::copy(in, in + 64, ref);
      std::copy(in, in + 64, out);
      reference(ref);
      v.fn(out);
      // The strict comparison keeps the first position with the largest difference, and that is
      // the one a mismatch reports. When the blocks are equal, both values stay 0.
      int worst = 0, at = 0;
      for (int i = 0; i < 64; ++i)
        if (std::abs(out[i] - ref[i]) > worst) {
          worst = std::abs(out[i] - ref[i]);
          at = i;
        }
      ctx.Expect(worst <= 1, "case %d offset %d: position %d is %d, reference %d", n, offset, at,
                 out[at], ref[at]);
    }
    int16_t bench_block[64];
    fill(ctx, bench_block, 0);
    int16_t work[64];
    // The block is restored before each timed call; otherwise every run after the first would
    // transform the output of the previous one.
    ctx.End([&] { std::copy(bench_block, bench_block + 64, work); reference(work); },
            [&] { std::copy(bench_block, bench_block + 64, work); v.fn(work); });
  }
}

void check_fdct(CheckContext &ctx) {
  check_dct(ctx, "fdct", fdct_ref,
            {{"sse2", fdct_mmx, have_sse2()}, {"sse", fdct_sse, have_sse()}},
            fill_sample_difference_block);
}

void check_idct(CheckContext &ctx) {
  check_dct(ctx, "idct", idct_ref,
            {{"sse2", idct_mmx, have_sse2()}, {"sse", idct_sse, have_sse()}},
            fill_coefficient_block);
}

// --- prediction kernels -------------------------------------------------

const int kStrides[] = {8, 16, 17, 24, 33, 720, 1440};

// A picture area for one 8x8 (or 16x16) block at every alignment.
struct SampleArea {
  std::vector<uint8_t> bytes;
  // The 64 extra bytes take up the starting offset and the width of the last row. With stride 16,
  // 16 lines and offset 15, a 16-byte row ends at 15 + 15 * 16 + 16 = 271, within the 256 + 64 =
  // 320 bytes. The vector starts out zeroed.
  SampleArea(int stride, int lines) : bytes(static_cast<size_t>(stride) * lines + 64) {}
  uint8_t *At(int offset) { return bytes.data() + offset; }
};

void fill_samples(CheckContext &ctx, std::vector<uint8_t> &v, int pattern) {
  // The spare bytes are filled along with the picture area, so a kernel that reads beyond its
  // block meets sample-like values too.
  for (auto &s : v) {
    switch (pattern % 4) {
      case 0: s = static_cast<uint8_t>(ctx.Uniform(0, 255)); break;
      case 1: s = static_cast<uint8_t>(ctx.Uniform(0, 1) ? 255 : 0); break;
      case 2: s = static_cast<uint8_t>(ctx.Uniform(120, 136)); break;
      default: s = 255;
    }
  }
}

void check_sub_pred(CheckContext &ctx) {
  for (const auto &v : std::vector<Variant<sub_pred_kernel>>{{"sse2", sub_pred_mmx, have_sse2()}}) {
    if (!ctx.Begin("sub_pred", v.name, v.available))
      continue;
    for (int stride : kStrides)
      for (int offset = 0; offset < 16; ++offset) {
        SampleArea pred(stride, 8), cur(stride, 8);
        // The pattern follows the offset, and the current picture is one pattern ahead of the
        // prediction. At offset 0, for instance, noise is subtracted from samples of 0 or 255; at
        // offset 3, a flat 255 from noise.
        fill_samples(ctx, pred.bytes, offset);
        fill_samples(ctx, cur.bytes, offset + 1);
        OffsetBlock a, b;
        sub_pred(pred.At(offset), cur.At(offset), stride, a.At(0));
        v.fn(pred.At(offset), cur.At(offset), stride, b.At(offset % 8));
        // Unlike the transforms, subtraction involves no rounding, so all 64 differences have to
        // match exactly.
        ctx.Expect(std::equal(a.At(0), a.At(64), b.At(offset % 8)), "stride %d offset %d", stride,
                   offset);
      }
    SampleArea pred(720, 8), cur(720, 8);
    fill_samples(ctx, pred.bytes, 0);
    fill_samples(ctx, cur.bytes, 0);
    int16_t block[64];
    ctx.End([&] { sub_pred(pred.At(0), cur.At(0), 720, block); },
            [&] { v.fn(pred.At(0), cur.At(0), 720, block); });
  }
}

void check_add_pred(CheckContext &ctx) {
  for (const auto &v : std::vector<Variant<add_pred_kernel>>{{"sse2", add_pred_mmx, have_sse2()}}) {
    if (!ctx.Begin("add_pred", v.name, v.available))
      continue;
    for (int stride : kStrides)
      for (int offset = 0; offset < 16; ++offset)
        for (int range : {300, 40000}) {
          SampleArea pred(stride, 8), rec_a(stride, 8), rec_b(stride, 8);
          fill_samples(ctx, pred.bytes, offset);
          fill_samples(ctx, rec_a.bytes, 0);
          rec_b.bytes = rec_a.bytes;  // also shows writes outside the block
          int16_t block[64];
          // Range 300 goes just past what 8-bit samples can absorb. Range 40000 is cut to 16 bits,
          // which puts about 9 percent of the values at each of -32768 and 32767, where an
          // addition that wraps instead of saturating would show.
          for (auto &x : block)
            x = static_cast<int16_t>(std::clamp(ctx.Uniform(-range, range), -32768, 32767));
          add_pred(pred.At(offset), rec_a.At(offset), stride, block);
          v.fn(pred.At(offset), rec_b.At(offset), stride, block);
          ctx.Expect(rec_a.bytes == rec_b.bytes, "stride %d offset %d range %d", stride, offset,
                     range);
        }
    SampleArea pred(720, 8), rec(720, 8);
    fill_samples(ctx, pred.bytes, 0);
    int16_t block[64];
    for (auto &x : block)
      x = static_cast<int16_t>(ctx.Uniform(-60, 60));
    ctx.End([&] { add_pred(pred.At(0), rec.At(0), 720, block); },
            [&] { v.fn(pred.At(0), rec.At(0), 720, block); });
  }
}

void check_field_dct_best(CheckContext &ctx) {
  const std::vector<Variant<field_dct_best_kernel>> variants = {
      {"sse2", field_dct_best_mmx, have_sse2()}, {"avx2", field_dct_best_avx2, have_avx2()}};
  for (const auto &v : variants) {
    if (!ctx.Begin("field_dct_best", v.name, v.available))
      continue;
    for (int stride : {16, 17, 32, 720})
      for (int offset = 0; offset < 16; ++offset)
        for (int pattern = 0; pattern < 8; ++pattern) {
          SampleArea cur(stride, 16), pred(stride, 16);
          fill_samples(ctx, cur.bytes, pattern);
          fill_samples(ctx, pred.bytes, pattern + 1);
          // Patterns 4 to 7 reuse the fills of 0 to 3 and then rewrite the odd lines from the even
          // ones, which stay as they are. Pattern 5 swaps 0 and 255, pattern 6 makes the bottom
          // lines equal to the prediction so that their difference is 0, and pattern 7 turns 255
          // into 255 / 2 + 3 = 130.
          if (pattern >= 4) {
            // Structured fields: bottom lines copy, mirror or flatten the top.
            for (int line = 1; line < 16; line += 2)
              for (int i = 0; i < 16; ++i) {
                uint8_t &s = cur.At(offset)[line * stride + i];
                const uint8_t above = cur.At(offset)[(line - 1) * stride + i];
                const uint8_t p = pred.At(offset)[line * stride + i];
                s = pattern == 4 ? above : pattern == 5 ? static_cast<uint8_t>(255 - above)
                                       : pattern == 6 ? p : static_cast<uint8_t>(above / 2 + 3);
              }
          }
          const int a = field_dct_best(cur.At(offset), pred.At(offset), stride);
          const int b = v.fn(cur.At(offset), pred.At(offset), stride);
          ctx.Expect(a == b, "stride %d offset %d pattern %d: %d, reference %d", stride, offset,
                     pattern, b, a);
        }
    SampleArea cur(720, 16), pred(720, 16);
    fill_samples(ctx, cur.bytes, 0);
    fill_samples(ctx, pred.bytes, 0);
    // These kernels only return a number. Folding it into a volatile keeps the compiler from
    // dropping the timed calls as unused.
    volatile int sink = 0;
    ctx.End([&] { sink = sink ^ field_dct_best(cur.At(0), pred.At(0), 720); },
            [&] { sink = sink ^ v.fn(cur.At(0), pred.At(0), 720); });
  }
}

// --- quantiser ------------------------------------------------------------

// Quantiser tables for a set of matrices the vector kernels must agree on.
class MatrixSet {
public:
  // The order of the tables matters, since the benchmarks pick them by index: 0 is flat 16 and 1
  // is the ramp, which runs from 16 to 16 + 14 * 3 = 58. The random matrix takes 64 draws from the
  // shared generator, so each MatrixSet gets a different one.
  explicit MatrixSet(CheckContext &ctx) {
    std::vector<uint16_t> ramp(64), random(64);
    for (int i = 0; i < 64; ++i) {
      ramp[i] = static_cast<uint16_t>(16 + (i / 8 + i % 8) * 3);
      random[i] = static_cast<uint16_t>(ctx.Uniform(3, 255));
    }
    for (const auto &m : {std::vector<uint16_t>(64, 16), ramp, random,
                          std::vector<uint16_t>(64, 3), std::vector<uint16_t>(64, 255)})
      Add(m, m);
    // Weights of 0 and 32768 (entries 1 and 2) for the weighted sums.
    std::vector<uint16_t> small(64);
    for (int i = 0; i < 64; ++i)
      small[i] = static_cast<uint16_t>(1 + i % 3);
    Add(small, small);
  }
  ~MatrixSet() {
    // The set owns the tables it made and releases them here, so it must not be copied: two sets
    // would release the same pointers.
    for (auto *t : tables)
      shutdown_quantizer(&t);
  }
  std::vector<QuantTables *> tables;

private:
  void Add(const std::vector<uint16_t> &intra, const std::vector<uint16_t> &non_intra) {
    // The selected calls are dropped, because the checks call each kernel by name and need only
    // the tables.
    QuantizerCalls calls;
    QuantTables *t = nullptr;
    init_quantizer(&calls, &t, 0, intra.data(), non_intra.data());
    tables.push_back(t);
  }
};

// Coefficients of a macroblock: mostly small, sometimes at the limits the
// saturation and the exact-arithmetic fallback must handle.
void fill_coefficients(CheckContext &ctx, int16_t *c, int count, int pattern) {
  const int amp[] = {20, 300, 2040, 4095, 32767};
  const int a = amp[pattern % 5];
  for (int i = 0; i < count; ++i) {
    // One value in four is forced to zero, on top of zeros that the range itself yields.
    const int keep = ctx.Uniform(0, 3);
    c[i] = keep ? static_cast<int16_t>(ctx.Uniform(-a, a)) : 0;
  }
  // The range stops at -32767, so -32768 has to be placed by hand. Its magnitude does not fit in
  // 16 bits, which makes it the hard case for code that takes absolute values.
  if (pattern % 7 == 0)
    c[ctx.Uniform(0, count - 1)] = -32768;
}

void check_quant_non_intra(CheckContext &ctx) {
  MatrixSet matrices(ctx);
  const std::vector<Variant<quant_non_intra_kernel>> variants = {
      {"sse2", quant_non_intra_mmx, have_sse2()}, {"avx2", quant_non_intra_avx2, have_avx2()}};
  for (const auto &v : variants) {
    if (!ctx.Begin("quant_non_intra", v.name, v.available))
      continue;
    // The counter runs on across matrices, scales and limits, so the amplitudes and the -32768
    // cases fall on different settings instead of restarting with each table.
    int n = 0;
    for (QuantTables *t : matrices.tables) {
      if (!quant_non_intra_can_use_mmx(t))
        continue;  // the selection keeps the portable kernel for these
      for (int q_scale_type : {0, 1})
        for (int scale = q_scale_type ? 1 : 2; scale <= (q_scale_type ? 112 : 62);
             scale += q_scale_type ? 3 : 2)
          for (int satlim : {255, 2047}) {
            alignas(64) int16_t src[384];
            alignas(64) int16_t a[384], b[384];
            fill_coefficients(ctx, src, 384, n++);
            // The kernels receive the scale by pointer and may change it, so each has its own
            // copy. The final scales must agree as well as the return values and all 384 levels.
            int sa = scale, sb = scale;
            const int pa = quant_non_intra(t, src, a, q_scale_type, satlim, &sa);
            const int pb = v.fn(t, src, b, q_scale_type, satlim, &sb);
            ctx.Expect(pa == pb && sa == sb && std::equal(a, a + 384, b),
                       "q_scale_type %d scale %d limit %d: cbp %d/%d, scale %d/%d", q_scale_type,
                       scale, satlim, pb, pa, sb, sa);
          }
    }
    alignas(64) int16_t src[384], dst[384];
    fill_coefficients(ctx, src, 384, 1);
    QuantTables *t = matrices.tables[0];
    // The scale is set again on every call, so a change made by one run cannot alter the work of
    // the next.
    ctx.End([&] { int s = 8; quant_non_intra(t, src, dst, 0, 2047, &s); },
            [&] { int s = 8; v.fn(t, src, dst, 0, 2047, &s); });
  }
}

void check_quant_weight(CheckContext &ctx) {
  MatrixSet matrices(ctx);
  // Each row names its own reference, because the intra and inter sums are different functions
  // while the loop below treats them alike.
  struct WeightVariant {
    const char *kernel, *variant;
    quant_weight_kernel reference, fn;
    bool available;
  } const kernels[] = {
      {"quant_weight_intra", "sse2", quant_weight_coeff_intra, quant_weight_coeff_x86_intra,
       have_sse2()},
      {"quant_weight_intra", "avx2", quant_weight_coeff_intra, quant_weight_coeff_avx2_intra,
       have_avx2()},
      {"quant_weight_inter", "sse2", quant_weight_coeff_inter, quant_weight_coeff_x86_inter,
       have_sse2()},
      {"quant_weight_inter", "avx2", quant_weight_coeff_inter, quant_weight_coeff_avx2_inter,
       have_avx2()},
  };
  for (const auto &k : kernels) {
    if (!ctx.Begin(k.kernel, k.variant, k.available))
      continue;
    int n = 0;
    for (QuantTables *t : matrices.tables)
      for (int rep = 0; rep < 200; ++rep) {
        OffsetBlock block;
        int16_t *b = block.At(rep % 8);
        fill_coefficients(ctx, b, 64, n++);
        // Both kernels get the same block, so the comparison relies on neither of them writing to
        // it. The sums have to be equal, with no rounding allowed.
        const int a = k.reference(t, b), c = k.fn(t, b);
        ctx.Expect(a == c, "case %d: %d, reference %d", n, c, a);
      }
    int16_t b[64];
    fill_coefficients(ctx, b, 64, 1);
    QuantTables *t = matrices.tables[1];
    volatile int sink = 0;
    ctx.End([&] { sink = sink ^ k.reference(t, b); }, [&] { sink = sink ^ k.fn(t, b); });
  }
}

void check_iquant_non_intra(CheckContext &ctx) {
  MatrixSet matrices(ctx);
  struct IquantVariant {
    const char *kernel;
    iquant_non_intra_kernel reference, fn;
  } const kernels[] = {
      {"iquant_non_intra_m1", iquant_non_intra_m1, iquant_non_intra_m1_mmx},
      {"iquant_non_intra_m2", iquant_non_intra_m2, iquant_non_intra_m2_mmx},
  };
  for (const auto &k : kernels) {
    if (!ctx.Begin(k.kernel, "sse2", have_sse2()))
      continue;
    int n = 0;
    for (QuantTables *t : matrices.tables)
      for (int scale = 1; scale <= 112; ++scale) {
        OffsetBlock in, a, b;
        // n has already moved on when it is tested below, so every third block keeps its full
        // range and the others are divided by 64: an amplitude of 32767 drops to 511 and one of 20
        // to 0.
        fill_coefficients(ctx, in.At(0), 64, n++);
        // Levels are small in practice; the extremes must agree as well.
        if (n % 3)
          for (int i = 0; i < 64; ++i)
            in.At(0)[i] = static_cast<int16_t>(in.At(0)[i] / 64);
        // The reference writes to a separate block and leaves the input intact, so the variant can
        // start from the same levels.
        k.reference(t, in.At(0), a.At(0), scale);
        std::copy(in.At(0), in.At(64), b.At(scale % 8));
        k.fn(t, b.At(scale % 8), b.At(scale % 8), scale);  // in place, as used
        ctx.Expect(std::equal(a.At(0), a.At(64), b.At(scale % 8)), "scale %d case %d", scale, n);
      }
    int16_t in[64], out[64];
    fill_coefficients(ctx, in, 64, 0);
    QuantTables *t = matrices.tables[1];
    // Here the output goes to another array, unlike in the check above, so the input stays the
    // same for each timed run.
    ctx.End([&] { k.reference(t, in, out, 8); }, [&] { k.fn(t, in, out, 8); });
  }
}

// The selection lines of every table set-up would drown the report.
void errors_only(int level, const char *message) {
  // Once installed, this handler replaces the usual output: messages below the error level are
  // dropped and the rest go to standard error, apart from the report on standard output.
  if (level >= QUARN_LOG_ERROR)
    fprintf(stderr, "%s\n", message);
}

struct KernelCheck {
  const char *name;
  void (*run)(CheckContext &);
};

// These names are what the command line is matched against, and one name covers all variants of
// its check: quant_weight runs intra and inter. Checks run in this order whatever the order of the
// arguments, and moving an entry changes the random inputs of those after it.
const KernelCheck kChecks[] = {
    {"fdct", check_fdct},
    {"idct", check_idct},
    {"sub_pred", check_sub_pred},
    {"add_pred", check_add_pred},
    {"field_dct_best", check_field_dct_best},
    {"quant_non_intra", check_quant_non_intra},
    {"quant_weight", check_quant_weight},
    {"iquant_non_intra", check_iquant_non_intra},
};

}  // namespace

int main(int argc, char **argv) {
  uint32_t seed = 20261221;
  int iterations = 20000;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    // An option that lacks its value fails the second test and falls through to the usage message.
    // Base 0 lets the seed be given in decimal or as 0x hexadecimal.
    if (!strcmp(argv[i], "--seed") && i + 1 < argc)
      seed = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
    else if (!strcmp(argv[i], "--bench-iterations") && i + 1 < argc)
      iterations = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--no-bench"))
      iterations = 0;
    else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: %s [--seed N] [--bench-iterations N] [--no-bench] [kernel...]\n",
              argv[0]);
      return 2;
    } else
      only.emplace_back(argv[i]);
  }
  printf("checkasm: seed %u, features 0x%08x%s\n", seed, static_cast<uint32_t>(cpu_accel()),
         have_avx2() ? " + AVX2" : "");
  // The handler goes in before init_transform and the table set-ups, so that their informational
  // lines are filtered too.
  quarn_log_set_handler(errors_only);
  init_transform();
  CheckContext ctx(seed);
  ctx.bench_iterations = iterations;
  for (const auto &check : kChecks) {
    if (!only.empty() && std::find(only.begin(), only.end(), check.name) == only.end())
      continue;
    printf("%s:\n", check.name);
    check.run(ctx);
  }
  printf("%s: %d mismatches\n", ctx.failures ? "FAILED" : "all kernels agree", ctx.failures);
  // The status is 0 when all compared cases agree and 1 after a mismatch; 2 is kept for a wrong
  // command line. Speed has no influence on it.
  return ctx.failures ? 1 : 0;
}
