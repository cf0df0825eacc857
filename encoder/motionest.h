// Positions, motion vectors and the candidate coding modes that motion
// estimation records for each macroblock.
#ifndef QUARN_MOTIONEST_H
#define QUARN_MOTIONEST_H

#include <cstdint>

namespace quarnkit {

// Macroblock type bits (macroblock_type of ISO/IEC 13818-2 6.3.17.1).
constexpr int MB_INTRA = 1;
constexpr int MB_PATTERN = 2;
constexpr int MB_BACKWARD = 4;
constexpr int MB_FORWARD = 8;
constexpr int MB_QUANT = 16;

// frame_motion_type / field_motion_type values.
constexpr int MOTION_FIELD = 1;
constexpr int MOTION_FRAME = 2;
constexpr int MOTION_16X8 = 2;
constexpr int MOTION_DUAL_PRIME = 3;

struct Coord;

// A vector in half-pels: [0] horizontal, [1] vertical.
struct MotionVector {
  int val[2];
  int &operator[](int i) { return val[i]; }
  int operator[](int i) const { return val[i]; }
  void Zero() { val[0] = val[1] = 0; }
  // The vector from frame position b to frame position a (half-pels).
  static MotionVector Frame(const Coord &a, const Coord &b);
  // From frame position b (half-pels) to field position a (half-pels of
  // field lines): the vertical component in frame half-pels, twice the
  // field displacement (ISO/IEC 13818-2 7.6.3.1).
  static MotionVector Field(const Coord &a, const Coord &b);
};

struct Coord {
  int x = 0, y = 0;
  Coord() = default;
  Coord(int cx, int cy) : x(cx), y(cy) {}
  Coord(const Coord &c, const MotionVector &v) : x(c.x + v[0]), y(c.y + v[1]) {}
  // A frame line position as a field line position.
  static Coord Field(const Coord &c) { return Coord(c.x, c.y >> 1); }
  static Coord HalfPel(const Coord &c) { return Coord(2 * c.x, 2 * c.y); }
};

inline MotionVector MotionVector::Frame(const Coord &a, const Coord &b) {
  return MotionVector{{a.x - b.x, a.y - b.y}};
}
inline MotionVector MotionVector::Field(const Coord &a, const Coord &b) {
  return MotionVector{{a.x - b.x, 2 * a.y - b.y}};
}

// Field parity: 0 top, 1 bottom.
struct Parity {
  static int Invert(int p) { return 1 - p; }
};

// The samples of the macroblock being estimated, in the current picture's
// source: luminance at full resolution and in the 2x2 and 4x4 sub-sampled
// images that follow the luminance plane, and its two chroma blocks.
struct SubSampledImg {
  const uint8_t *lum = nullptr;
  const uint8_t *lum_2x2 = nullptr;
  const uint8_t *lum_4x4 = nullptr;
  const uint8_t *cb = nullptr;
  const uint8_t *cr = nullptr;
};

// The result of one block search.
struct MotionCand {
  Coord pos;                           // half-pels, absolute
  int cost = 0;                        // SAD plus vector-cost penalty
  int sse = 0;                         // luminance sum of squared differences at pos
  const uint8_t *ref_block = nullptr;  // reference samples at the whole-pel part of pos
  int half_x = 0, half_y = 0;
  int ref_field = 0;         // 0 top, 1 bottom
  int ref_field_offset = 0;  // 0, or one luminance line for the bottom field
};

// One candidate coding mode of a macroblock.
struct MotionEst {
  int mb_type = 0;      // MB_INTRA, MB_FORWARD, MB_BACKWARD bits; 0 = no motion compensation
  int motion_type = 0;  // MOTION_FIELD, MOTION_FRAME / MOTION_16X8, MOTION_DUAL_PRIME
  MotionVector vec[2][2] = {{{{0, 0}}, {{0, 0}}}, {{{0, 0}}, {{0, 0}}}};  // [first or second][fwd or bwd]
  int vert_field_select[2][2] = {{0, 0}, {0, 0}};
  MotionVector dmv = {{0, 0}};
  int pred_error = 0;
};

}  // namespace quarnkit

#endif
