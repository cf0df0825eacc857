/*
 * Locates the six blocks of a 4:2:0 macroblock in the plane buffers and runs the forward and
 * inverse DCT over them. transform_macroblock first picks frame or field DCT from the luma, then
 * transforms source minus prediction and returns its pick. itransform_macroblock must be given
 * that same pick and layout, or the luma residual would land on the wrong lines. No state is kept
 * between calls.
 */
#include "mbtransform.h"

#include <cstring>

#include "transform.h"

namespace quarnkit {

BlockPosition block_position(int n, int x, int y, const PlaneLayout &layout,
                             int picture_structure, bool field_dct) {
  BlockPosition pos;
  const int W = layout.luma_width;
  if (n < 4) {
    pos.plane = 0;
    if (picture_structure == FRAME_PICTURE && field_dct) {
      // Blocks 2 and 3 start one line down, in the other field, and the doubled stride keeps each
      // block within its field: with W 720 at (16, 32), block 3 starts at 24 + 720 * 33 = 23784.
      pos.offset = x + 8 * (n & 1) + W * (y + (n & 2) / 2);
      pos.stride = 2 * W;
    } else {
      pos.offset = x + 8 * (n & 1) + layout.luma_stride * (y + 4 * (n & 2));
      pos.stride = layout.luma_stride;
    }
    // The fields are interleaved line by line, so the bottom one begins a single buffer width in,
    // not a stride.
    if (picture_structure == BOTTOM_FIELD)
      pos.offset += W;
  } else {
    pos.plane = n == 4 ? 1 : 2;
    // Field DCT leaves chroma alone: each component has a single 8x8 block here, so there is no
    // pair of blocks to share out between the fields.
    pos.offset = x / 2 + layout.chroma_stride * (y / 2);
    pos.stride = layout.chroma_stride;
    if (picture_structure == BOTTOM_FIELD)
      pos.offset += layout.chroma_width;
  }
  return pos;
}

bool choose_field_dct(int picture_structure, bool frame_pred_frame_dct,
                      const uint8_t *src_luma, const uint8_t *pred_luma, int x, int y,
                      const PlaneLayout &layout) {
  if (picture_structure != FRAME_PICTURE || frame_pred_frame_dct)
    return false;
  // Past the check above only frame pictures remain, whose stride equals the buffer width.
  const int offset = x + layout.luma_width * y;
  return pfield_dct_best(src_luma + offset, pred_luma + offset, layout.luma_width) != 0;
}

namespace {

// The six blocks' places, worked out once per macroblock: what
// block_position gives for n = 0..5.
struct MacroblockPlaces {
  int luma;          // block 0
  int luma_stride;   // between a block's lines
  int luma_lower;    // from block 0 to block 2
  int chroma;        // both chroma blocks
  int chroma_stride;

  MacroblockPlaces(int x, int y, const PlaneLayout &layout, int picture_structure,
                   bool field_dct) {
    const int W = layout.luma_width;
    if (picture_structure == FRAME_PICTURE && field_dct) {
      luma = x + W * y;
      luma_stride = 2 * W;
      // Field DCT puts the lower pair one line below the upper pair; otherwise it lies eight
      // strides below.
      luma_lower = W;
    } else {
      luma = x + layout.luma_stride * y;
      luma_stride = layout.luma_stride;
      luma_lower = 8 * layout.luma_stride;
    }
    chroma = x / 2 + layout.chroma_stride * (y / 2);
    chroma_stride = layout.chroma_stride;
    if (picture_structure == BOTTOM_FIELD) {
      luma += W;
      chroma += layout.chroma_width;
    }
  }
  // Bit 0 of n selects the right-hand column and bit 1 the lower pair, so block 3 adds both steps.
  int luma_block(int n) const { return luma + 8 * (n & 1) + luma_lower * (n >> 1); }
};

}  // namespace

bool transform_macroblock(const uint8_t *const src[3], const uint8_t *const pred[3], int x,
                          int y, const PlaneLayout &layout, int picture_structure,
                          bool frame_pred_frame_dct, int16_t (*blocks)[64]) {
  const bool field_dct = choose_field_dct(picture_structure, frame_pred_frame_dct, src[0],
                                          pred[0], x, y, layout);
  const MacroblockPlaces at(x, y, layout, picture_structure, field_dct);
  for (int n = 0; n < 4; ++n) {
    const int offset = at.luma_block(n);
    psub_pred_fdct(pred[0] + offset, src[0] + offset, at.luma_stride, blocks[n]);
  }
  // Blocks 4 and 5 map to planes 1 and 2 and share one offset, as both chroma planes have the same
  // layout.
  for (int n = 4; n < 6; ++n)
    psub_pred_fdct(pred[n - 3] + at.chroma, src[n - 3] + at.chroma, at.chroma_stride, blocks[n]);
  return field_dct;
}

namespace {

// An uncoded block reconstructs as its prediction, as in a decoder.
void copy_block8(const uint8_t *pred, uint8_t *rec, int stride) {
  for (int r = 0; r < 8; ++r, pred += stride, rec += stride)
    std::memcpy(rec, pred, 8);
}

}  // namespace

void itransform_macroblock(const uint8_t *const pred[3], uint8_t *const rec[3], int x, int y,
                           const PlaneLayout &layout, int picture_structure, bool field_dct,
                           int coded_blocks, int16_t (*blocks)[64]) {
  const MacroblockPlaces at(x, y, layout, picture_structure, field_dct);
  for (int n = 0; n < 6; ++n) {
    const int plane = n < 4 ? 0 : n - 3;
    const int offset = n < 4 ? at.luma_block(n) : at.chroma;
    const int stride = n < 4 ? at.luma_stride : at.chroma_stride;
    // Bit 5 stands for block 0 and bit 0 for block 5: a pattern of 40 (101000) transforms blocks 0
    // and 2 and copies the prediction for the other four.
    if ((coded_blocks >> (5 - n)) & 1)
      pidct_add_pred(pred[plane] + offset, rec[plane] + offset, stride, blocks[n]);
    else
      copy_block8(pred[plane] + offset, rec[plane] + offset, stride);
  }
}

}  // namespace quarnkit
