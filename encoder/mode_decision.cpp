#include "mode_decision.h"

#include <algorithm>
#include <cstdlib>

#include "encoderparams.h"
#include "imageplanes.h"
#include "macroblock.h"
#include "motionsearch.h"
#include "mpeg2coder.h"
#include "picture.h"
#include "quantizer.h"
#include "trellis_quant.h"

namespace quarnkit {

namespace {

// The intra handicap of the variance choice: an intra macroblock costs more
// than its prediction error suggests (every DC coefficient is sent).
constexpr int kIntraHandicap = 2304;
// Bits a skipped macroblock costs: its share of the next address increment.
constexpr int kSkippedBits = 1;
// Lambdas in units of squared error per bit, as fractions of the squared
// quantiser scale (the step of non-intra levels with the flat matrix),
// fitted by BD-rate on panned photographs with and without grain, a fractal
// zoom and interlaced pans. Where the frame/field choices are open a
// larger lambda pays: their extra vectors cost bits a small prediction
// gain does not win back.
constexpr double kModeLambdaProgressive = 0.07;
constexpr double kModeLambdaInterlaced = 0.25;
// Dropping the levels of a P macroblock spreads its error into every
// picture predicted from it; those of B pictures stay where they are.
constexpr double kSkipLambdaP = 0.15;
constexpr double kSkipLambdaB = 0.25;

int mb_type_bits(int picture_coding_type, int mb_type) {
  return MPEG2CodingBuf::mbtypetab[picture_coding_type - 1][mb_type & 31].len;
}

// The header bits of a candidate other than its vectors, as if it were
// coded with coefficients (skipping is counted separately).
int header_bits(const Picture &pic, const MotionEst &me) {
  if (me.mb_type & MB_INTRA)
    return mb_type_bits(pic.picture_coding_type, MB_INTRA);
  if ((me.mb_type & (MB_FORWARD | MB_BACKWARD)) == 0)
    return kSkippedBits;  // a P macroblock without motion compensation
  int bits = mb_type_bits(pic.picture_coding_type, me.mb_type | MB_PATTERN);
  if (!pic.frame_pred_frame_dct)
    bits += 2;  // frame_motion_type or field_motion_type
  return bits;
}

// The vector predictors after a macroblock coded with `me`, and its vector
// bits against those before it.
int vectors_bits(const Picture &pic, const MotionEst &me, int (&pmv)[2][2][2]) {
  const bool reset = (me.mb_type & MB_INTRA) ||
                     (pic.picture_coding_type == P_TYPE && !(me.mb_type & MB_FORWARD));
  int bits = 0;
  if (me.mb_type & MB_FORWARD)
    bits += motion_vectors_bits(pic, me, false, pmv);
  if (me.mb_type & MB_BACKWARD)
    bits += motion_vectors_bits(pic, me, true, pmv);
  if (reset) {
    // Intra macroblocks reset the predictors; P macroblocks without motion
    // compensation leave them zero whether skipped or sent as forward zero.
    for (auto &r : pmv)
      for (auto &s : r)
        s[0] = s[1] = 0;
  }
  return bits;
}

bool inside_picture(const EncoderParams &params, int x, int y, const MotionVector &v) {
  const int px = 2 * x + v[0], py = 2 * y + v[1];
  return px >= 0 && px <= 2 * (params.coded_width - 16) && py >= 0 &&
         py <= 2 * (params.coded_height - 16);
}

// Luminance and chroma squared error of a frame-vector prediction from one
// or both references, measured as the motion search measures its
// candidates (chroma at whole chroma samples).
int frame_prediction_error(const Picture &pic, const MacroBlock &mb, const MotionEst &me) {
  const EncoderParams &params = pic.encparams;
  const int W = params.buffer_width, Wc = params.buffer_chroma_width;
  const int x = mb.TopleftX(), y = mb.TopleftY();
  uint8_t *const *src = pic.src_img->Planes();
  const uint8_t *lum = src[0] + x + static_cast<long>(W) * y;
  const long chroma_here = x / 2 + static_cast<long>(Wc) * (y / 2);
  const uint8_t *blocks[2] = {nullptr, nullptr};
  const uint8_t *chroma[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
  int hx[2] = {0, 0}, hy[2] = {0, 0}, n = 0;
  ImagePlanes *const refs[2] = {pic.fwd_rec_img, pic.bwd_rec_img};
  for (int s = 0; s < 2; ++s) {
    if (!(me.mb_type & (s == 0 ? MB_FORWARD : MB_BACKWARD)))
      continue;
    const MotionVector &v = me.vec[0][s];
    uint8_t *const *ref = refs[s]->Planes();
    blocks[n] = ref[0] + x + (v[0] >> 1) + static_cast<long>(W) * (y + (v[1] >> 1));
    hx[n] = v[0] & 1;
    hy[n] = v[1] & 1;
    const long c = (x + (v[0] >> 1)) / 2 + static_cast<long>(Wc) * ((y + (v[1] >> 1)) / 2);
    chroma[n][0] = ref[1] + c;
    chroma[n][1] = ref[2] + c;
    ++n;
  }
  if (n == 1)
    return psumsq(blocks[0], lum, W, hx[0], hy[0], 16) +
           psumsq_sub22(chroma[0][0], src[1] + chroma_here, Wc, 8) +
           psumsq_sub22(chroma[0][1], src[2] + chroma_here, Wc, 8);
  return pbsumsq(blocks[0], blocks[1], lum, W, hx[0], hy[0], hx[1], hy[1], 16) +
         pbsumsq_sub22(chroma[0][0], chroma[1][0], src[1] + chroma_here, Wc, 8) +
         pbsumsq_sub22(chroma[0][1], chroma[1][1], src[2] + chroma_here, Wc, 8);
}

// The mode a B macroblock of a frame picture is skipped with: the previous
// macroblock's directions, frame prediction, the predictors as vectors.
// False when there is none (after intra or field prediction, or a vector
// leaving the picture).
bool skip_candidate(const Picture &pic, const MacroBlock &mb, const MotionEst &previous,
                    const int (&pmv)[2][2][2], MotionEst &skip) {
  if ((previous.mb_type & MB_INTRA) || previous.motion_type != MOTION_FRAME)
    return false;
  skip = MotionEst();
  skip.mb_type = previous.mb_type & (MB_FORWARD | MB_BACKWARD);
  skip.motion_type = MOTION_FRAME;
  for (int s = 0; s < 2; ++s) {
    if (!(skip.mb_type & (s == 0 ? MB_FORWARD : MB_BACKWARD)))
      continue;
    skip.vec[0][s] = MotionVector{{pmv[0][s][0], pmv[0][s][1]}};
    if (!inside_picture(pic.encparams, mb.TopleftX(), mb.TopleftY(), skip.vec[0][s]))
      return false;
  }
  skip.pred_error = frame_prediction_error(pic, mb, skip);
  return true;
}

}  // namespace

int motion_vector_bits(int delta, int f_code) {
  const int r_size = f_code - 1;
  const int f = 1 << r_size;
  // The wrap of MPEG2CodingBuf::PutMV.
  if (delta > 16 * f - 1)
    delta -= 32 * f;
  else if (delta < -16 * f)
    delta += 32 * f;
  const int t = std::abs(delta) + f - 1;
  const int magnitude = t >> r_size;
  if (magnitude == 0)
    return MPEG2CodingBuf::motionvectab[0].len;
  return MPEG2CodingBuf::motionvectab[magnitude].len + 1 + r_size;
}

int motion_vectors_bits(const Picture &pic, const MotionEst &me, bool backward,
                        int (&pmv)[2][2][2]) {
  // Mirrors Picture::PutMVs element for element.
  const int s = backward ? 1 : 0;
  const int hf = pic.f_code[s][0], vf = pic.f_code[s][1];
  const auto both = [&](const MotionVector &v) {
    pmv[0][s][0] = pmv[1][s][0] = v[0];
    pmv[0][s][1] = pmv[1][s][1] = v[1];
  };
  const auto dmv_bits = [](int d) { return d == 0 ? 1 : 2; };
  const bool frame = pic.picture_structure == FRAME_PICTURE;
  int bits = 0;
  if (me.motion_type == MOTION_DUAL_PRIME) {
    const int shift = frame ? 1 : 0;
    bits += motion_vector_bits(me.vec[0][s][0] - pmv[0][s][0], hf) + dmv_bits(me.dmv[0]) +
            motion_vector_bits((me.vec[0][s][1] >> shift) - (pmv[0][s][1] >> shift), vf) +
            dmv_bits(me.dmv[1]);
    both(me.vec[0][s]);
    return bits;
  }
  // Frame pictures: frame (one vector) or field (two); field pictures:
  // field (one) or 16x8 (two).
  const bool two = frame ? me.motion_type == MOTION_FIELD : me.motion_type == MOTION_16X8;
  if (!two) {
    if (!frame)
      bits += 1;  // motion_vertical_field_select
    bits += motion_vector_bits(me.vec[0][s][0] - pmv[0][s][0], hf) +
            motion_vector_bits(me.vec[0][s][1] - pmv[0][s][1], vf);
    both(me.vec[0][s]);
    return bits;
  }
  for (int r = 0; r < 2; ++r) {
    const int vertical = frame ? (me.vec[r][s][1] >> 1) - (pmv[r][s][1] >> 1)
                               : me.vec[r][s][1] - pmv[r][s][1];
    bits += 1 + motion_vector_bits(me.vec[r][s][0] - pmv[r][s][0], hf) +
            motion_vector_bits(vertical, vf);
  }
  for (int r = 0; r < 2; ++r) {
    pmv[r][s][0] = me.vec[r][s][0];
    pmv[r][s][1] = me.vec[r][s][1];
  }
  return bits;
}

void choose_coding_modes_by_cost(Picture &pic, int mquant) {
  for (int j = 0; j < pic.encparams.picture_mb_height; ++j)
    choose_row_coding_modes_by_cost(pic, mquant, j);
}

void choose_row_coding_modes_by_cost(Picture &pic, int mquant, int row) {
  if (pic.picture_coding_type == I_TYPE)
    return;
  const EncoderParams &params = pic.encparams;
  const double lambda = mode_lambda(pic, mquant);
  const bool b_frame_picture =
      pic.picture_coding_type == B_TYPE && pic.picture_structure == FRAME_PICTURE;
  size_t k = static_cast<size_t>(row) * static_cast<size_t>(params.mb_width);
  int pmv[2][2][2] = {};  // every slice resets them
  const MotionEst *previous = nullptr;
  for (int i = 0; i < params.mb_width; ++i, ++k) {
    MacroBlock &mb = pic.macroblocks[k];
    const auto cost = [&](const MotionEst &me, int extra_bits) {
      int trial[2][2][2];
      std::copy(&pmv[0][0][0], &pmv[0][0][0] + 8, &trial[0][0][0]);
      const int bits = header_bits(pic, me) + vectors_bits(pic, me, trial) + extra_bits;
      const int handicap = (me.mb_type & MB_INTRA) ? kIntraHandicap : 0;
      return me.pred_error + handicap + lambda * bits;
    };
    MotionEst *best = nullptr;
    double best_cost = 0.0;
    for (MotionEst &candidate : mb.best_of_kind_me) {
      const double c = cost(candidate, 0);
      if (best == nullptr || c < best_cost) {
        best = &candidate;
        best_cost = c;
      }
    }
    // The skip mode of B pictures, costed as skipped (its vectors equal
    // the predictors, so it stays cheap when coefficients follow).
    const bool skippable_position = i != 0 && i != params.mb_width - 1;
    if (b_frame_picture && skippable_position && previous != nullptr &&
        skip_candidate(pic, mb, *previous, pmv, mb.predictor_mode) &&
        mb.predictor_mode.pred_error + lambda * kSkippedBits < best_cost)
      best = &mb.predictor_mode;
    mb.chosen_me = best;
    vectors_bits(pic, *best, pmv);
    previous = best;
  }
}

double mode_lambda(const Picture &pic, int mquant) {
  const double fraction = pic.frame_pred_frame_dct ? kModeLambdaProgressive : kModeLambdaInterlaced;
  return fraction * mquant * mquant;
}

double skip_lambda(const Picture &pic, int mquant) {
  const double fraction = pic.picture_coding_type == P_TYPE ? kSkipLambdaP : kSkipLambdaB;
  return fraction * mquant * mquant;
}

bool skip_costs_less(const Picture &pic, const short (*dct_blocks)[64],
                     const short (*qdct_blocks)[64], int cbp, int mquant, int header_bits) {
  const uint16_t *scaled = pic.quantizer.tables->non_intra_scaled[mquant];
  const bool mpeg1 = pic.encparams.mpeg1;
  // The transform keeps the energy of a block: the squared error of its
  // coefficients is that of its samples.
  double removed_error = 0.0;
  int bits = header_bits + MPEG2CodingBuf::cbptable[cbp].len - kSkippedBits;
  for (int n = 0; n < 6; ++n) {
    if (!((cbp >> (5 - n)) & 1))
      continue;
    // Only the coded levels, in scan order; the zeros between them are
    // the runs.
    uint64_t nonzero = pic.coding->ScanOrderNonzero(&pic, qdct_blocks[n]);
    int last = -1;
    bool first = true;
    while (nonzero != 0) {
      const int k = __builtin_ctzll(nonzero);
      nonzero &= nonzero - 1;
      const int run = k - last - 1;
      last = k;
      const int i = pic.scan_table[k];
      const int level = qdct_blocks[n][i];
      const int magnitude = std::abs(level);
      int rec = (2 * magnitude + 1) * scaled[i] / 32;
      if (mpeg1 && (rec & 1) == 0)
        --rec;
      const double c = std::abs(dct_blocks[n][i]);
      removed_error += c * c - (c - rec) * (c - rec);
      bits += run_level_bits(mpeg1, 0, run, magnitude, first);
      first = false;
    }
    bits += 2;  // end of block
  }
  return removed_error < skip_lambda(pic, mquant) * bits;
}

}  // namespace quarnkit
