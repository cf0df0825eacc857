// Checks of the processor-specific prediction kernels against pred_comp:
// every half-pel position, both block widths, with and without averaging
// into an earlier prediction, at blocks that end at the last sample of
// their buffers.
#include <string>
#include <vector>

#include "checkasm.h"
#include "encoder_check_support.h"
#include "predict.h"

using namespace quarnkit;

using checkasm::Block;
using checkasm::Fill;
using checkasm::Isa;

namespace {

struct PredVariant {
  const char *name;
  pred_comp_fn fn;
  Isa isa;
};

const Fill kFills[] = {Fill::random, Fill::max, Fill::zeros, Fill::extremes};

}  // namespace

CHECKASM_FAMILY(predict_pred_comp) {
  const PredVariant variants[] = {{"pred_comp_mmx", pred_comp_mmx, Isa::sse2},
                                  {"pred_comp_mmxe", pred_comp_mmxe, Isa::sse2},
                                  {"pred_comp_avx2", pred_comp_avx2, Isa::avx2}};
  for (const auto &v : variants) {
    if (!check.variant("pred_comp", v.name, v.isa)) continue;
    for (int w : {16, 8}) {
      for (int lx : {w, w + 3, 2 * w + 8, 736}) {
        for (int h : {16, 8, 4, 2, 1}) {
          for (int dy = 0; dy <= 3; ++dy) {
            for (int dx = 0; dx <= 3; ++dx) {
              for (bool add : {false, true}) {
                for (Fill fill : kFills) {
                  // Source: the block at (1, 1) displaced by (dx >> 1, dy >> 1)
                  // plus the interpolation's column and row, ending exactly
                  // at the last sample it may read.
                  const int x = 1, y = 1;
                  const int rows = y + (dy >> 1) + h + (dy & 1);
                  Block src(lx, rows, x + (dx >> 1) + w + (dx & 1), 0);
                  Block ref_dst(lx, y + h, x + w, 0), var_dst(lx, y + h, x + w, 0);
                  src.fill(fill, check.rng());
                  ref_dst.fill(Fill::random, check.rng());
                  var_dst.copy_from(ref_dst);
                  pred_comp(src.ptr(), ref_dst.ptr(), lx, w, h, x, y, dx, dy, add);
                  v.fn(src.ptr(), var_dst.ptr(), lx, w, h, x, y, dx, dy, add);
                  const std::string what = "w " + std::to_string(w) + " lx " + std::to_string(lx) +
                                           " h " + std::to_string(h) + " dx " + std::to_string(dx) +
                                           " dy " + std::to_string(dy) + (add ? " add " : " ") +
                                           checkasm::fill_name(fill);
                  for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i) {
                      const long at = x + i + static_cast<long>(lx) * (y + j);
                      if (!check.equal(static_cast<int>(ref_dst.ptr()[at]),
                                       static_cast<int>(var_dst.ptr()[at]),
                                       what + " sample " + std::to_string(i) + "," + std::to_string(j)))
                        j = h, i = w;
                    }
                }
              }
            }
          }
        }
      }
    }
    Block src(736, 20, 736, 0), dst(736, 20, 736, 0);
    src.fill(Fill::random, check.rng());
    check.bench(
        [&] { pred_comp(src.ptr(), dst.ptr(), 736, 16, 16, 0, 0, 3, 3, true); return static_cast<int>(dst.ptr()[0]); },
        [&] { v.fn(src.ptr(), dst.ptr(), 736, 16, 16, 0, 0, 3, 3, true); return static_cast<int>(dst.ptr()[0]); });
  }
}

// Whatever init_predict installs is one of the variants checked above or
// the portable kernel.
CHECKASM_FAMILY(predict_selection) {
  if (!check.variant("selection", "init_predict", Isa::sse2)) return;
  {
    encoder_checks::ErrorsOnlyLog quiet;
    init_predict();
  }
  const pred_comp_fn kernels[] = {pred_comp, pred_comp_mmx, pred_comp_mmxe, pred_comp_avx2};
  bool known = false;
  for (pred_comp_fn fn : kernels) known = known || fn == ppred_comp;
  check.expect(known, "ppred_comp holds a kernel the checker does not know");
}
