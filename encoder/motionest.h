// Positions, motion vectors and the candidate coding modes that motion
// estimation records for each macroblock.
#ifndef QUARN_MOTIONEST_H
#define QUARN_MOTIONEST_H

#include <cstdint>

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

// A vector in half-pels: [0] horizontal, [1] vertical.
struct MotionVector {
  int val[2];
  int &operator[](int i) { return val[i]; }
  int operator[](int i) const { return val[i]; }
  void Zero() { val[0] = val[1] = 0; }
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

// One candidate coding mode of a macroblock.
struct MotionEst {
  int mb_type = 0;      // MB_INTRA, MB_FORWARD, MB_BACKWARD bits; 0 = no motion compensation
  int motion_type = 0;  // MOTION_FIELD, MOTION_FRAME / MOTION_16X8, MOTION_DUAL_PRIME
  MotionVector vec[2][2];  // [first or second vector][forward or backward]
  int vert_field_select[2][2] = {{0, 0}, {0, 0}};
  MotionVector dmv;
  int pred_error = 0;
};

#endif
