// Motion estimation of one macroblock. Until the hierarchical search is in
// place every macroblock gets its intra candidate only, which is legal in
// P and B pictures as well.
#include <cstdint>

#include "encoderparams.h"
#include "imageplanes.h"
#include "macroblock.h"
#include "motionsearch.h"
#include "picture.h"

namespace {

// The source samples of one macroblock: luminance and its two chroma blocks.
struct SourceBlock {
  const uint8_t *lum, *cb, *cr;
  int lum_stride;
};

SourceBlock source_block(const MacroBlock &mb) {
  const Picture &pic = mb.ParentPicture();
  const EncoderParams &params = pic.encparams;
  const bool field = pic.picture_structure != FRAME_PICTURE;
  const int W = params.buffer_width, Wc = params.buffer_chroma_width;
  const int lx = field ? 2 * W : W, clx = field ? 2 * Wc : Wc;
  const bool bottom = pic.picture_structure == BOTTOM_FIELD;
  uint8_t *const *planes = pic.src_img->Planes();
  const int x = mb.TopleftX(), y = mb.TopleftY();
  return {planes[0] + (bottom ? W : 0) + x + static_cast<long>(lx) * y,
          planes[1] + (bottom ? Wc : 0) + x / 2 + static_cast<long>(clx) * (y / 2),
          planes[2] + (bottom ? Wc : 0) + x / 2 + static_cast<long>(clx) * (y / 2), lx};
}

// Twice the variance sums of the two 8x8 chroma blocks.
int chrom_var_sum(const SourceBlock &src) {
  int var_cb, var_cr, mean;
  pvariance(src.cb, 8, src.lum_stride / 2, &var_cb, &mean);
  pvariance(src.cr, 8, src.lum_stride / 2, &var_cr, &mean);
  return 2 * (var_cb + var_cr);
}

}  // namespace

void MacroBlock::MotionEstimate() {
  const SourceBlock src = source_block(*this);
  pvariance(src.lum, 16, src.lum_stride, &src_lum_variance,
            &src_lum_mean);
  best_of_kind_me.clear();
  MotionEst intra;
  intra.mb_type = MB_INTRA;
  intra.motion_type = 0;
  intra.vec[0][0].Zero();
  intra.pred_error = src_lum_variance + chrom_var_sum(src);
  best_of_kind_me.push_back(intra);
}
