/*
 * Builds a macroblock's motion-compensated prediction in the picture's pred_img.
 * MacroBlock::Predict turns the chosen motion mode into calls of pred, which runs the kernel
 * behind ppred_comp on the three planes, and init_predict selects that kernel for the processor.
 * Fields are reached by doubling the line stride and starting one line down. The first prediction
 * overwrites the block and a second one is averaged into it, so the order of the calls matters.
 */
#include "predict.h"

#include "cpu_accel.h"
#include "encoderparams.h"
#include "imageplanes.h"
#include "macroblock.h"
#include "picture.h"
#include "quarn_logging.h"
#include "simd/x86_features.h"

namespace quarnkit {

// Starts at the portable kernel, so prediction works even before init_predict runs.
pred_comp_fn ppred_comp = pred_comp;

void pred_comp(const uint8_t *src, uint8_t *dst, int lx, int w, int h, int x, int y, int dx,
               int dy, bool add) {
  // The shift rounds down and the low bit then adds a half forward, which also holds for negative
  // vectors: dx = -3 gives -2 whole samples plus a half, that is -1.5.
  const uint8_t *s = src + x + (dx >> 1) + static_cast<long>(lx) * (y + (dy >> 1));
  uint8_t *d = dst + x + static_cast<long>(lx) * y;
  const bool half_x = dx & 1, half_y = dy & 1;
  for (int j = 0; j < h; ++j, s += lx, d += lx) {
    for (int i = 0; i < w; ++i) {
      int p;
      // Half positions read one column or row beyond the block, so a 16x16 block can touch 17x17
      // reference samples.
      if (half_x && half_y)
        p = (s[i] + s[i + 1] + s[i + lx] + s[i + lx + 1] + 2) >> 2;
      else if (half_x)
        p = (s[i] + s[i + 1] + 1) >> 1;
      else if (half_y)
        p = (s[i] + s[i + lx] + 1) >> 1;
      else
        p = s[i];
      // With add, the new sample is averaged with what dst already holds, rounding up: 10 and 13
      // give 12.
      d[i] = static_cast<uint8_t>(add ? (d[i] + p + 1) >> 1 : p);
    }
  }
}

void pred(uint8_t *const src[3], int src_field, uint8_t *const dst[3], int dst_field, int lx,
          int w, int h, int x, int y, int dx, int dy, bool add) {
  for (int plane = 0; plane < 3; ++plane) {
    if (plane == 1) {
      // Chroma at half resolution; vectors are halved toward zero
      // (ISO/IEC 13818-2 7.6.3.7).
      lx >>= 1;
      // The halving happens once, at plane 1, and the reduced values carry over to plane 2.
      w >>= 1;
      h >>= 1;
      x >>= 1;
      y >>= 1;
      // Division is used here because a shift would round down: -3 must become -1, not -2.
      dx /= 2;
      dy /= 2;
    }
    // For field access the caller passes twice the buffer's line length, so half of lx is one line
    // down, the start of the bottom field.
    const uint8_t *s = src[plane] + (src_field ? lx >> 1 : 0);
    uint8_t *d = dst[plane] + (dst_field ? lx >> 1 : 0);
    ppred_comp(s, d, lx, w, h, x, y, dx, dy, add);
  }
}

// Fills the macroblock's area with mid-grey in all three planes. The offset is in luminance bytes
// and is halved for chroma, whose lines are half as long.
void clearblock(uint8_t *const planes[3], int x, int y, int offset, int lx) {
  uint8_t *p = planes[0] + offset + x + static_cast<long>(lx) * y;
  for (int j = 0; j < 16; ++j, p += lx)
    for (int i = 0; i < 16; ++i)
      p[i] = 128;
  const int clx = lx >> 1;
  for (int c = 1; c <= 2; ++c) {
    p = planes[c] + (offset >> 1) + (x >> 1) + static_cast<long>(clx) * (y >> 1);
    for (int j = 0; j < 8; ++j, p += clx)
      for (int i = 0; i < 8; ++i)
        p[i] = 128;
  }
}

namespace {

// Halves round away from zero in both helpers: 3 becomes 2 and -3 becomes -2 here, while three
// halves of 1 and -1 become 2 and -2.
int half_round(int v) { return (v + (v > 0 ? 1 : 0)) >> 1; }
int three_halves_round(int v) { return (3 * v + (v > 0 ? 1 : 0)) >> 1; }

}  // namespace

// Derives the opposite-parity vectors of dual prime by scaling the transmitted vector to the
// distance between fields, adding the small correction dmv and shifting vertically by one for the
// offset between parities. mvy must be in field lines. With the top field first and no correction,
// (4, 4) gives (2, 1) for the top field and (6, 7) for the bottom. A field picture sets DMV[0]
// alone.
void calc_DMV(const Picture &picture, MotionVector DMV[2], const MotionVector &dmv, int mvx,
              int mvy) {
  if (picture.picture_structure == FRAME_PICTURE) {
    if (picture.top_field_first) {
      DMV[0] = {{half_round(mvx) + dmv[0], half_round(mvy) + dmv[1] - 1}};
      DMV[1] = {{three_halves_round(mvx) + dmv[0], three_halves_round(mvy) + dmv[1] + 1}};
    } else {
      DMV[0] = {{three_halves_round(mvx) + dmv[0], three_halves_round(mvy) + dmv[1] - 1}};
      DMV[1] = {{half_round(mvx) + dmv[0], half_round(mvy) + dmv[1] + 1}};
    }
  } else {
    DMV[0] = {{half_round(mvx) + dmv[0], half_round(mvy) + dmv[1]}};
    DMV[0][1] += picture.picture_structure == TOP_FIELD ? -1 : 1;
  }
}

void MacroBlock::Predict() {
  Picture &pic = *picture;
  const EncoderParams &params = pic.encparams;
  const int W = params.buffer_width;
  const MotionEst &me = *chosen_me;
  uint8_t *const *dst = pic.pred_img->Planes();
  const int x = topleft_x, y = topleft_y;

  if (me.mb_type & MB_INTRA) {
    if (pic.picture_structure == FRAME_PICTURE)
      clearblock(dst, x, y, 0, W);
    else
      clearblock(dst, x, y, pic.picture_structure == BOTTOM_FIELD ? W : 0, 2 * W);
    return;
  }

  const bool frame = pic.picture_structure == FRAME_PICTURE;
  const int current = pic.picture_structure == BOTTOM_FIELD ? 1 : 0;
  // In a P field picture that is the second field of its frame, a vector
  // naming the other parity refers to the first field of the same frame.
  const auto field_reference = [&](int field_select) -> uint8_t *const * {
    if (pic.picture_coding_type == P_TYPE && pic.secondfield && field_select != current)
      return pic.bwd_rec_img->Planes();
    return pic.fwd_rec_img->Planes();
  };
  const auto invalid = [] { quarn_error_exit1("Internal: invalid motion_type"); };

  // Becomes the add flag of the backward predictions, so they average with a forward one if it
  // exists and overwrite otherwise.
  bool have_forward = false;
  if ((me.mb_type & MB_FORWARD) || pic.picture_coding_type == P_TYPE) {
    // A P macroblock without MB_FORWARD is predicted with its zero vector.
    MotionVector zero;
    zero.Zero();
    const MotionVector &v0 = (me.mb_type & MB_FORWARD) ? me.vec[0][0] : zero;
    // Without MB_FORWARD the stored motion type is ignored in favour of the picture's plain mode,
    // so the zero vector covers the whole macroblock.
    const int motion_type = (me.mb_type & MB_FORWARD) ? me.motion_type
                                                      : (frame ? MOTION_FRAME : MOTION_FIELD);
    uint8_t *const *fwd = pic.fwd_rec_img->Planes();
    if (frame) {
      switch (motion_type) {
        case MOTION_FRAME:
          pred(fwd, 0, dst, 0, W, 16, 16, x, y, v0[0], v0[1], false);
          break;
        case MOTION_FIELD:
          // Each field supplies 8 of the 16 lines, so the row and the vertical vector are halved
          // into field units: y = 32 with a vertical vector of 6 becomes field row 16 and 3.
          pred(fwd, me.vert_field_select[0][0], dst, 0, 2 * W, 16, 8, x, y / 2, me.vec[0][0][0],
               me.vec[0][0][1] >> 1, false);
          pred(fwd, me.vert_field_select[1][0], dst, 1, 2 * W, 16, 8, x, y / 2, me.vec[1][0][0],
               me.vec[1][0][1] >> 1, false);
          break;
        case MOTION_DUAL_PRIME: {
          MotionVector DMV[2];
          calc_DMV(pic, DMV, me.dmv, me.vec[0][0][0], me.vec[0][0][1] >> 1);
          // Same-parity predictions go first and overwrite; the opposite-parity ones below are
          // averaged in, so the two pairs must not be swapped.
          pred(fwd, 0, dst, 0, 2 * W, 16, 8, x, y / 2, me.vec[0][0][0], me.vec[0][0][1] >> 1,
               false);
          pred(fwd, 1, dst, 1, 2 * W, 16, 8, x, y / 2, me.vec[0][0][0], me.vec[0][0][1] >> 1,
               false);
          pred(fwd, 1, dst, 0, 2 * W, 16, 8, x, y / 2, DMV[0][0], DMV[0][1], true);
          pred(fwd, 0, dst, 1, 2 * W, 16, 8, x, y / 2, DMV[1][0], DMV[1][1], true);
          break;
        }
        default:
          invalid();
      }
    } else {
      switch (motion_type) {
        case MOTION_FIELD: {
          // A macroblock without a forward vector refers to the field of its own parity, never to
          // the first field of the same frame.
          const int select = (me.mb_type & MB_FORWARD) ? me.vert_field_select[0][0] : current;
          pred(field_reference(select), select, dst, current, 2 * W, 16, 16, x, y, v0[0], v0[1],
               false);
          break;
        }
        case MOTION_16X8:
          for (int r = 0; r < 2; ++r) {
            const int select = me.vert_field_select[r][0];
            pred(field_reference(select), select, dst, current, 2 * W, 16, 8, x, y + 8 * r,
                 me.vec[r][0][0], me.vec[r][0][1], false);
          }
          break;
        case MOTION_DUAL_PRIME: {
          MotionVector DMV[2];
          // The vertical vector is already in field lines here, so it is not halved as it is in a
          // frame picture.
          calc_DMV(pic, DMV, me.dmv, me.vec[0][0][0], me.vec[0][0][1]);
          pred(fwd, current, dst, current, 2 * W, 16, 16, x, y, me.vec[0][0][0], me.vec[0][0][1],
               false);
          // In a second field the opposite parity is the first field of this same frame, found
          // through bwd_rec_img.
          uint8_t *const *opposite = pic.secondfield ? pic.bwd_rec_img->Planes() : fwd;
          pred(opposite, 1 - current, dst, current, 2 * W, 16, 16, x, y, DMV[0][0], DMV[0][1],
               true);
          break;
        }
        default:
          invalid();
      }
    }
    have_forward = true;
  }

  // Dual prime has no backward form, so it ends in the invalid case in both switches below.
  if (me.mb_type & MB_BACKWARD) {
    uint8_t *const *bwd = pic.bwd_rec_img->Planes();
    if (frame) {
      switch (me.motion_type) {
        case MOTION_FRAME:
          pred(bwd, 0, dst, 0, W, 16, 16, x, y, me.vec[0][1][0], me.vec[0][1][1], have_forward);
          break;
        case MOTION_FIELD:
          for (int r = 0; r < 2; ++r)
            pred(bwd, me.vert_field_select[r][1], dst, r, 2 * W, 16, 8, x, y / 2,
                 me.vec[r][1][0], me.vec[r][1][1] >> 1, have_forward);
          break;
        default:
          invalid();
      }
    } else {
      switch (me.motion_type) {
        case MOTION_FIELD:
          pred(bwd, me.vert_field_select[0][1], dst, current, 2 * W, 16, 16, x, y,
               me.vec[0][1][0], me.vec[0][1][1], have_forward);
          break;
        case MOTION_16X8:
          for (int r = 0; r < 2; ++r)
            pred(bwd, me.vert_field_select[r][1], dst, current, 2 * W, 16, 8, x, y + 8 * r,
                 me.vec[r][1][0], me.vec[r][1][1], have_forward);
          break;
        default:
          invalid();
      }
    }
  }
}

void init_predict() {
  // Resetting first means that a processor without usable extensions ends up with the portable
  // kernel, whatever was selected before.
  ppred_comp = pred_comp;
  const uint32_t flags = static_cast<uint32_t>(cpu_accel());
  if (flags == 0)
    return;
  // AVX2 is considered only under the extended MMX flag, so when cpu_accel does not report that
  // flag, the AVX2 kernel stays off too.
  if (flags & CPU_MMXEXT) {
    quarn_info("SETTING EXTENDED MMX for PREDICTION!");
    // The AVX2 kernel predicts the same samples, two rows at a time.
    ppred_comp = x86_has_avx2() ? pred_comp_avx2 : pred_comp_mmxe;
  } else if (flags & CPU_MMX) {
    quarn_info("SETTING MMX for PREDICTION!");
    ppred_comp = pred_comp_mmx;
  }
}

}  // namespace quarnkit
