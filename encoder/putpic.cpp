// The picture and slice headers of a picture and the coding of its slice
// and macroblock layers (ISO/IEC 13818-2 6.2.3, 6.2.4, 6.2.5; ISO/IEC
// 11172-2 2.4.2.5 to 2.4.2.7).
#include <algorithm>

#include "codingtables.h"
#include "encoderparams.h"
#include "imageplanes.h"
#include "macroblock.h"
#include "mode_decision.h"
#include "motionest.h"
#include "mpeg2coder.h"
#include "mpeg2encoptions.h"
#include "picture.h"
#include "quarn_assert.h"
#include "ratectl.h"
#include "reconstruction_progress.h"

namespace quarnkit {

namespace {

constexpr int kVbvDelayUnspecified = 0xFFFF;
// MPEG-2 moves the f_codes into the coding extension and writes 7 here.
constexpr int kMpeg2HeaderFCode = 7;
// Taller pictures need slice_vertical_position_extension (6.3.16).
constexpr unsigned kMaxLinesWithoutSliceExtension = 2800;

int QuantiserScaleCode(int q_scale_type, int mquant) {
  return q_scale_type ? map_non_linear_mquant[mquant] : mquant >> 1;
}

}  // namespace

void Picture::PutHeader() {
  quarn_assert(coding->Aligned());
  coding->PutBits(0x00000100, 32);  // picture_start_code
  coding->PutBits(temporal_reference, 10);
  coding->PutBits(picture_coding_type, 3);
  coding->PutBits(kVbvDelayUnspecified, 16);
  if (picture_coding_type == P_TYPE || picture_coding_type == B_TYPE) {
    coding->PutBits(0, 1);  // full_pel_forward_vector
    coding->PutBits(encparams.mpeg1 ? f_code[0][0] : kMpeg2HeaderFCode, 3);
  }
  if (picture_coding_type == B_TYPE) {
    coding->PutBits(0, 1);  // full_pel_backward_vector
    coding->PutBits(encparams.mpeg1 ? f_code[1][0] : kMpeg2HeaderFCode, 3);
  }
  coding->PutBits(0, 1);  // extra_bit_picture
  coding->AlignBits();
  if (!encparams.mpeg1)
    PutCodingExt();
}

void Picture::PutCodingExt() {
  quarn_assert(coding->Aligned());
  coding->PutBits(0x000001B5, 32);  // extension_start_code
  coding->PutBits(8, 4);            // picture coding extension
  coding->PutBits(f_code[0][0], 4);
  coding->PutBits(f_code[0][1], 4);
  coding->PutBits(f_code[1][0], 4);
  coding->PutBits(f_code[1][1], 4);
  coding->PutBits(intra_dc_precision, 2);
  coding->PutBits(picture_structure, 2);
  coding->PutBits(picture_structure == FRAME_PICTURE ? top_field_first : 0, 1);
  coding->PutBits(frame_pred_frame_dct, 1);
  coding->PutBits(0, 1);  // concealment_motion_vectors
  coding->PutBits(q_scale_type, 1);
  coding->PutBits(intra_vlc_format, 1);
  coding->PutBits(alternate_scan, 1);
  coding->PutBits(repeat_first_field, 1);
  coding->PutBits(progressive_frame, 1);  // chroma_420_type equals it for 4:2:0
  coding->PutBits(progressive_frame, 1);
  coding->PutBits(0, 1);  // composite_display_flag
  coding->AlignBits();
}

void Picture::PutSliceHdr(int mb_row, int mquant) {
  coding->AlignBits();
  if (encparams.mpeg1 || encparams.vertical_size <= kMaxLinesWithoutSliceExtension) {
    // Beyond row 174 the start code would read as a system start code
    // (0xB0 and up); MPEG-1 has no extension for taller pictures.
    quarn_assert(mb_row >= 0 && mb_row < 175);
    coding->PutBits(0x00000100 + 1 + mb_row, 32);  // slice_start_code
  } else {
    coding->PutBits(0x00000100 + 1 + (mb_row & 127), 32);
    coding->PutBits(mb_row >> 7, 3);  // slice_vertical_position_extension
  }
  coding->PutBits(QuantiserScaleCode(q_scale_type, mquant), 5);
  coding->PutBits(0, 1);  // extra_bit_slice
}

bool Picture::SkippableMotionMode(MotionEst &cur, MotionEst &prev) {
  const int directions = MB_FORWARD | MB_BACKWARD;
  switch (picture_coding_type) {
    case P_TYPE:
      // A skipped P macroblock is predicted with a zero vector, from the
      // field of the same parity in field pictures.
      if ((cur.mb_type & MB_FORWARD) == 0)
        return true;
      return encparams.mode_decision == MODE_DECISION_COST_SKIPS && ZeroVectorPrediction(cur);
    case B_TYPE: {
      // A skipped B macroblock repeats the previous one's directions with
      // the vector predictors as vectors (7.6.6.4): frame prediction in
      // frame pictures, same-parity field prediction in field pictures.
      if ((cur.mb_type & directions) != (prev.mb_type & directions))
        return false;
      const bool frame = picture_structure == FRAME_PICTURE;
      if (cur.motion_type != (frame ? MOTION_FRAME : MOTION_FIELD))
        return false;
      const int own_parity = picture_structure == BOTTOM_FIELD ? 1 : 0;
      for (int s = 0; s < 2; ++s) {
        if ((cur.mb_type & (s == 0 ? MB_FORWARD : MB_BACKWARD)) == 0)
          continue;
        if (cur.vec[0][s][0] != PMV[0][s][0] || cur.vec[0][s][1] != PMV[0][s][1])
          return false;
        if (!frame && cur.vert_field_select[0][s] != own_parity)
          return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool Picture::ZeroVectorPrediction(const MotionEst &me) const {
  if (picture_structure == FRAME_PICTURE)
    return me.motion_type == MOTION_FRAME && me.vec[0][0][0] == 0 && me.vec[0][0][1] == 0;
  return me.motion_type == MOTION_FIELD && me.vec[0][0][0] == 0 && me.vec[0][0][1] == 0 &&
         me.vert_field_select[0][0] == (picture_structure == BOTTOM_FIELD ? 1 : 0);
}

// The bits a coded non-intra macroblock spends on its header and vectors
// (its pattern and blocks aside), with the predictors left untouched.
int Picture::CodedHeaderBits(const MotionEst &me, int mb_type, int address_increment) const {
  int bits = MPEG2CodingBuf::addrinctab[std::min(address_increment, 33) - 1].len +
             MPEG2CodingBuf::mbtypetab[picture_coding_type - 1][mb_type & 31].len;
  if (!frame_pred_frame_dct)
    bits += 2 + (picture_structure == FRAME_PICTURE ? 1 : 0);  // motion and DCT types
  if (mb_type & MB_QUANT)
    bits += 5;
  int pmv[2][2][2];
  std::copy(&PMV[0][0][0], &PMV[0][0][0] + 8, &pmv[0][0][0]);
  if (mb_type & MB_FORWARD)
    bits += motion_vectors_bits(*this, me, false, pmv);
  if (mb_type & MB_BACKWARD)
    bits += motion_vectors_bits(*this, me, true, pmv);
  return bits;
}

void Picture::PutMVs(MotionEst &me, bool backward) {
  const int s = backward ? 1 : 0;
  const int hor_f_code = f_code[s][0];
  const int vert_f_code = f_code[s][1];
  const auto set_both_predictors = [&](const MotionVector &v) {
    PMV[0][s][0] = PMV[1][s][0] = v[0];
    PMV[0][s][1] = PMV[1][s][1] = v[1];
  };

  if (picture_structure == FRAME_PICTURE) {
    if (me.motion_type == MOTION_FRAME) {
      coding->PutMV(me.vec[0][s][0] - PMV[0][s][0], hor_f_code);
      coding->PutMV(me.vec[0][s][1] - PMV[0][s][1], vert_f_code);
      set_both_predictors(me.vec[0][s]);
    } else if (me.motion_type == MOTION_FIELD) {
      // Field vectors of frame pictures travel in field units while the
      // predictors are kept in frame units (7.6.3.1).
      for (int r = 0; r < 2; ++r) {
        coding->PutBits(me.vert_field_select[r][s], 1);
        coding->PutMV(me.vec[r][s][0] - PMV[r][s][0], hor_f_code);
        coding->PutMV((me.vec[r][s][1] >> 1) - (PMV[r][s][1] >> 1), vert_f_code);
      }
      for (int r = 0; r < 2; ++r) {
        PMV[r][s][0] = me.vec[r][s][0];
        PMV[r][s][1] = me.vec[r][s][1];
      }
    } else {
      quarn_assert(me.motion_type == MOTION_DUAL_PRIME);
      coding->PutMV(me.vec[0][s][0] - PMV[0][s][0], hor_f_code);
      coding->PutDMV(me.dmv[0]);
      coding->PutMV((me.vec[0][s][1] >> 1) - (PMV[0][s][1] >> 1), vert_f_code);
      coding->PutDMV(me.dmv[1]);
      set_both_predictors(me.vec[0][s]);
    }
    return;
  }

  if (me.motion_type == MOTION_FIELD) {
    coding->PutBits(me.vert_field_select[0][s], 1);
    coding->PutMV(me.vec[0][s][0] - PMV[0][s][0], hor_f_code);
    coding->PutMV(me.vec[0][s][1] - PMV[0][s][1], vert_f_code);
    set_both_predictors(me.vec[0][s]);
  } else if (me.motion_type == MOTION_16X8) {
    for (int r = 0; r < 2; ++r) {
      coding->PutBits(me.vert_field_select[r][s], 1);
      coding->PutMV(me.vec[r][s][0] - PMV[r][s][0], hor_f_code);
      coding->PutMV(me.vec[r][s][1] - PMV[r][s][1], vert_f_code);
    }
    for (int r = 0; r < 2; ++r) {
      PMV[r][s][0] = me.vec[r][s][0];
      PMV[r][s][1] = me.vec[r][s][1];
    }
  } else {
    quarn_assert(me.motion_type == MOTION_DUAL_PRIME);
    coding->PutMV(me.vec[0][s][0] - PMV[0][s][0], hor_f_code);
    coding->PutDMV(me.dmv[0]);
    coding->PutMV(me.vec[0][s][1] - PMV[0][s][1], vert_f_code);
    coding->PutDMV(me.dmv[1]);
    set_both_predictors(me.vec[0][s]);
  }
}

void Picture::PutDCTBlocks(MacroBlock &mb, int mb_type) {
  for (int i = 0; i < 6; ++i) {
    if ((mb.cbp & (1 << (5 - i))) == 0)
      continue;
    if (mb_type & MB_INTRA)
      coding->PutIntraBlk(this, mb.qdct_blocks[i], i < 4 ? 0 : i - 3);
    else
      coding->PutNonIntraBlk(this, mb.qdct_blocks[i]);
  }
}

// The macroblock's levels are written out: its reconstruction, which
// inverse-quantises them in place, may begin.
void Picture::CodingDone(MacroBlock &mb) {
  if (reconstruct_while_coding) {
    mb.Reconstruct();
    reconstruction->MarkReconstructed(IndexOf(mb));
  } else {
    reconstruction->MarkCoded(IndexOf(mb));
  }
}

// Without workers the motion search of the whole picture comes long before
// the coding loop predicts and transforms a macroblock: by then its source
// and reference samples have left the cache. Asking for the next
// macroblock's while this one is coded hides most of the wait (the
// reference rows are those of its first vectors, frame pictures only).
void Picture::PrefetchForEncode(const MacroBlock &mb) const {
  const int W = encparams.buffer_width, Wc = encparams.buffer_chroma_width;
  const int x = mb.TopleftX(), y = mb.TopleftY();
  const uint8_t *lum = src_img->Plane(0) + x + static_cast<long>(W) * y;
  for (int r = 0; r < 16; ++r)
    __builtin_prefetch(lum + static_cast<long>(W) * r);
  const long chroma = x / 2 + static_cast<long>(Wc) * (y / 2);
  for (int r = 0; r < 8; ++r) {
    __builtin_prefetch(src_img->Plane(1) + chroma + static_cast<long>(Wc) * r);
    __builtin_prefetch(src_img->Plane(2) + chroma + static_cast<long>(Wc) * r);
  }
  if (picture_structure != FRAME_PICTURE)
    return;
  const MotionEst &me = *mb.chosen_me;
  const int directions[2] = {MB_FORWARD, MB_BACKWARD};
  ImagePlanes *const refs[2] = {fwd_rec_img, bwd_rec_img};
  for (int d = 0; d < 2; ++d) {
    if (!(me.mb_type & directions[d]) || refs[d] == nullptr)
      continue;
    // Kept inside the picture: the vector only says where to look.
    const int rx = std::min(std::max(x + (me.vec[0][d][0] >> 1), 0), encparams.coded_width - 16);
    const int ry = std::min(std::max(y + (me.vec[0][d][1] >> 1), 0), encparams.coded_height - 17);
    const uint8_t *ref = refs[d]->Plane(0) + rx + static_cast<long>(W) * ry;
    for (int r = 0; r < 17; ++r)
      __builtin_prefetch(ref + static_cast<long>(W) * r);
  }
}

void Picture::QuantiseAndCode(RateCtl &ratectl) {
  int cur_mquant = ratectl.InitialMacroBlockQuant();
  previous_mb = nullptr;
  const int mb_width = encparams.mb_width;
  int k = 0;

  for (int j = 0; j < encparams.picture_mb_height; ++j) {
    // One slice per macroblock row; the slice header repeats the quantiser
    // last transmitted.
    PutSliceHdr(j, cur_mquant);
    Reset_DC_DCT_Pred();
    Reset_MV_Pred();
    int address_increment = 1;

    for (int i = 0; i < mb_width; ++i, ++k) {
      MacroBlock &mb = macroblocks[k];
      if (transform_while_coding) {
        if (static_cast<size_t>(k) + 1 < macroblocks.size())
          PrefetchForEncode(macroblocks[k + 1]);
        mb.Encode();
      } else
        WaitTransformed(static_cast<size_t>(k));
      MotionEst &chosen = *mb.chosen_me;
      QuantiseUnlessAhead(mb, ratectl);

      // The first and last macroblocks of a slice are never skipped (6.3.16).
      const bool skippable = i != 0 && i != mb_width - 1 && !(chosen.mb_type & MB_INTRA) &&
                             SkippableMotionMode(chosen, *previous_mb->chosen_me);
      if (skippable && mb.cbp != 0 && encparams.mode_decision == MODE_DECISION_COST_SKIPS) {
        int coded_type = chosen.mb_type | MB_PATTERN;
        if (mb.mquant != cur_mquant)
          coded_type |= MB_QUANT;
        if (skip_costs_less(*this, mb.dct_blocks, mb.qdct_blocks, mb.cbp, mb.mquant,
                            CodedHeaderBits(chosen, coded_type, address_increment))) {
          // The reconstruction then adds nothing to the prediction.
          std::fill(&mb.qdct_blocks[0][0], &mb.qdct_blocks[0][0] + 6 * 64, 0);
          mb.cbp = 0;
        }
      }
      if (skippable && mb.cbp == 0) {
        ++address_increment;
        // 7.2.1 and 7.6.3.4: a skipped macroblock resets the DC predictors,
        // and in P pictures the vector predictors; B pictures keep them.
        Reset_DC_DCT_Pred();
        if (picture_coding_type == P_TYPE)
          Reset_MV_Pred();
        previous_mb = &mb;
        CodingDone(mb);
        continue;
      }

      int mb_type = chosen.mb_type;
      MotionEst forward_zero;
      MotionEst *motion = &chosen;
      if (mb.cbp != 0 && mb.mquant != cur_mquant) {
        cur_mquant = mb.mquant;
        mb_type |= MB_QUANT;
      }
      if (mb.cbp != 0 && !(mb_type & MB_INTRA))
        mb_type |= MB_PATTERN;
      if (picture_coding_type == P_TYPE && mb.cbp == 0 && !(mb_type & MB_FORWARD)) {
        // Table B-3 has no type for a P macroblock without motion
        // compensation and without coefficients: send it as forward
        // predicted with the zero vector it stands for, from the field of
        // the same parity in field pictures.
        mb_type |= MB_FORWARD;
        forward_zero.mb_type = mb_type;
        forward_zero.vec[0][0].Zero();
        forward_zero.vec[1][0].Zero();
        if (picture_structure == FRAME_PICTURE) {
          forward_zero.motion_type = MOTION_FRAME;
        } else {
          forward_zero.motion_type = MOTION_FIELD;
          forward_zero.vert_field_select[0][0] = picture_structure == BOTTOM_FIELD ? 1 : 0;
        }
        motion = &forward_zero;
      }

      coding->PutAddrInc(address_increment);
      address_increment = 1;
      coding->PutMBType(picture_coding_type, mb_type);
      if ((mb_type & (MB_FORWARD | MB_BACKWARD)) && !frame_pred_frame_dct)
        coding->PutBits(motion->motion_type, 2);
      if (picture_structure == FRAME_PICTURE && mb.cbp != 0 && !frame_pred_frame_dct)
        coding->PutBits(mb.dct_type, 1);
      if (mb_type & MB_QUANT)
        coding->PutBits(QuantiserScaleCode(q_scale_type, mb.mquant), 5);
      if (mb_type & MB_FORWARD)
        PutMVs(*motion, false);
      if (mb_type & MB_BACKWARD)
        PutMVs(*motion, true);
      if (mb_type & MB_PATTERN)
        coding->PutCPB(mb.cbp & 63);
      PutDCTBlocks(mb, mb_type);
      CodingDone(mb);

      if (!(mb_type & MB_INTRA))
        Reset_DC_DCT_Pred();
      if ((mb_type & MB_INTRA) || (picture_coding_type == P_TYPE && !(mb_type & MB_FORWARD)))
        Reset_MV_Pred();
      previous_mb = &mb;
    }
  }
}

}  // namespace quarnkit
