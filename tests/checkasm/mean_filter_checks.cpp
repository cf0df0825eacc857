// The AVX2 candidate mean filter against sub_mean_reduction: the same
// candidates in the same order and the same mean, over set lengths around
// the eight-candidate steps and every filtering depth the stages use.
#include <string>
#include <vector>

#include "checkasm.h"
#include "motionsearch.h"
#include "simd/motion_simd.h"

#if QUARN_MOTION_SIMD

using checkasm::Isa;

// Filters two copies of one random candidate set, one with the portable function and one with the
// AVX2 variant, and compares the mean, the count and the entries by position. The set is built
// again for each length, pass count and weight spread, because both functions work in place. A
// timing run on 2000 candidates follows the comparisons.
CHECKASM_FAMILY(motion_mean_filter) {
  if (!check.variant("sub_mean_reduction", "sub_mean_reduction_avx2", Isa::avx2)) return;
  static mest_set ref, var;
  const int lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 100, 255, 256, 1000, MEST_SET_CAPACITY};
  for (int len : lengths) {
    for (int times = 0; times <= 4; ++times) {
      for (int spread : {1, 300, 65535}) {
        ref.len = len;
        for (int i = 0; i < len; ++i) {
          const int w = check.rng().range(0, spread);
          ref.mests[i] = mest{static_cast<uint16_t>(w), static_cast<int8_t>(check.rng().range(-128, 127)),
                              static_cast<int8_t>(check.rng().range(-128, 127))};
        }
        var = ref;
        // The start values differ, so a mean that both functions left unwritten would fail the
        // comparison.
        int ref_mean = -1, var_mean = -2;
        sub_mean_reduction(&ref, times, &ref_mean);
        sub_mean_reduction_avx2(&var, times, &var_mean);
        const std::string what = "len " + std::to_string(len) + " times " + std::to_string(times) +
                                 " spread " + std::to_string(spread);
        check.equal(ref_mean, var_mean, what + " mean");
        if (!check.equal(ref.len, var.len, what + " count")) continue;
        for (int i = 0; i < ref.len; ++i) {
          const mest &a = ref.mests[i], &b = var.mests[i];
          // Packs an entry into one integer: weight in bits 0 to 15, x from bit 16, y from bit 24.
          // Without the uint8_t casts a negative x would sign-extend over y.
          if (!check.equal(static_cast<int>(a.weight) | (static_cast<uint8_t>(a.x) << 16) | (static_cast<uint8_t>(a.y) << 24),
                           static_cast<int>(b.weight) | (static_cast<uint8_t>(b.x) << 16) | (static_cast<uint8_t>(b.y) << 24),
                           what + " entry " + std::to_string(i)))
            break;
        }
      }
    }
  }
  for (int i = 0; i < 2000; ++i)
    ref.mests[i] = mest{static_cast<uint16_t>(check.rng().range(0, 5000)), 0, 0};
  // Filtering can shorten the set, so both sides restore it before each run and the copy is part
  // of both times.
  check.bench([&] { var.len = 2000; std::copy(ref.mests, ref.mests + 2000, var.mests); int m; sub_mean_reduction(&var, 3, &m); return m; },
              [&] { var.len = 2000; std::copy(ref.mests, ref.mests + 2000, var.mests); int m; sub_mean_reduction_avx2(&var, 3, &m); return m; });
}

#endif
