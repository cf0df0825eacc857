// The block geometry of a 4:2:0 macroblock and the per-macroblock forward
// and inverse transform over plain plane pointers, so that the macroblock's
// own Transform/ITransform are thin callers.
#ifndef QUARN_MBTRANSFORM_H
#define QUARN_MBTRANSFORM_H

#include <cstdint>

#include "picturestructure.h"

namespace quarnkit {

// Line widths of the picture buffers and the strides for the picture
// structure being coded (twice the width when field pictures are coded).
struct PlaneLayout {
  int luma_width;     // W
  int chroma_width;   // Wc
  int luma_stride;    // S
  int chroma_stride;  // Sc
};

// Where block n (0..3 luma, 4 Cb, 5 Cr) of a macroblock lies.
struct BlockPosition {
  int plane;   // 0 luma, 1 Cb, 2 Cr
  int offset;  // from the plane's start
  int stride;  // between the block's lines
};

// Block n of the macroblock whose top-left luma sample is (x, y). With
// field_dct in a frame picture the luma blocks 0/1 take the top-field lines
// and 2/3 the bottom-field lines (ISO/IEC 13818-2 6.1.3 dct_type).
BlockPosition block_position(int n, int x, int y, const PlaneLayout &layout,
                             int picture_structure, bool field_dct);

// The macroblock's dct_type: only frame pictures without
// frame_pred_frame_dct may choose field DCT, through pfield_dct_best.
bool choose_field_dct(int picture_structure, bool frame_pred_frame_dct,
                      const uint8_t *src_luma, const uint8_t *pred_luma, int x, int y,
                      const PlaneLayout &layout);

// Prediction error and forward DCT of the six blocks into blocks[0..5];
// returns the chosen dct_type. src and pred are the Y, Cb, Cr planes.
bool transform_macroblock(const uint8_t *const src[3], const uint8_t *const pred[3], int x,
                          int y, const PlaneLayout &layout, int picture_structure,
                          bool frame_pred_frame_dct, int16_t (*blocks)[64]);

// Inverse DCT of the coded blocks in place and reconstruction into rec.
// coded_blocks is the macroblock's coded block pattern (bit 5 - n for block
// n); a block without coefficients reconstructs as its prediction (its
// inverse transform would be zero, mismatch control included).
void itransform_macroblock(const uint8_t *const pred[3], uint8_t *const rec[3], int x, int y,
                           const PlaneLayout &layout, int picture_structure, bool field_dct,
                           int coded_blocks, int16_t (*blocks)[64]);

}  // namespace quarnkit

#endif
