// The integer inverse DCT of the ISO/IEC 13818-2 reference decoder
// (Chen-Wang factorisation), rows then columns, clipped to [-256, 255].
#include <algorithm>
#include <cstdint>

#include "transform.h"

namespace quarnkit {

namespace {

constexpr int W1 = 2841;  // 2048 sqrt(2) cos(1 pi/16)
constexpr int W2 = 2676;  // 2048 sqrt(2) cos(2 pi/16)
constexpr int W3 = 2408;  // 2048 sqrt(2) cos(3 pi/16)
constexpr int W5 = 1609;  // 2048 sqrt(2) cos(5 pi/16)
constexpr int W6 = 1108;  // 2048 sqrt(2) cos(6 pi/16)
constexpr int W7 = 565;   // 2048 sqrt(2) cos(7 pi/16)

// iclip[512 + i] = i clipped to [-256, 255], i = -512..511.
struct InverseClip {
  int16_t iclip[1024];
  InverseClip() {
    for (int i = -512; i < 512; ++i)
      iclip[i + 512] = static_cast<int16_t>(i < -256 ? -256 : i > 255 ? 255 : i);
  }
  // Out-of-range indices (only from coefficient sets no encoder produces)
  // take the table's end values instead of reading outside it.
  int16_t operator[](int64_t i) const {
    return iclip[std::clamp<int64_t>(i, -512, 511) + 512];
  }
};

const InverseClip &iclp() {
  static const InverseClip table;
  return table;
}

// Row pass: outputs scaled by 8, DC carries 11 fractional bits plus rounding.
void idctrow(int16_t *blk) {
  // 64-bit: the ISO decoder's 32-bit ints overflow on extreme coefficient sets.
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  x1 = blk[4] * 2048;
  x2 = blk[6];
  x3 = blk[2];
  x4 = blk[1];
  x5 = blk[7];
  x6 = blk[5];
  x7 = blk[3];
  if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
    const int16_t dc = static_cast<int16_t>(blk[0] * 8);
    for (int i = 0; i < 8; ++i)
      blk[i] = dc;
    return;
  }
  x0 = blk[0] * 2048 + 128;

  x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;

  blk[0] = static_cast<int16_t>((x7 + x1) >> 8);
  blk[1] = static_cast<int16_t>((x3 + x2) >> 8);
  blk[2] = static_cast<int16_t>((x0 + x4) >> 8);
  blk[3] = static_cast<int16_t>((x8 + x6) >> 8);
  blk[4] = static_cast<int16_t>((x8 - x6) >> 8);
  blk[5] = static_cast<int16_t>((x0 - x4) >> 8);
  blk[6] = static_cast<int16_t>((x3 - x2) >> 8);
  blk[7] = static_cast<int16_t>((x7 - x1) >> 8);
}

// Column pass: products rounded to 3 fewer bits, outputs clipped.
void idctcol(int16_t *blk) {
  const InverseClip &clip = iclp();
  // 64-bit: the ISO decoder's 32-bit ints overflow on extreme coefficient sets.
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  x1 = blk[8 * 4] * 256;
  x2 = blk[8 * 6];
  x3 = blk[8 * 2];
  x4 = blk[8 * 1];
  x5 = blk[8 * 7];
  x6 = blk[8 * 5];
  x7 = blk[8 * 3];
  if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
    const int16_t dc = clip[(blk[0] + 32) >> 6];
    for (int i = 0; i < 8; ++i)
      blk[8 * i] = dc;
    return;
  }
  x0 = blk[0] * 256 + 8192;

  x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;

  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;

  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;

  blk[8 * 0] = clip[(x7 + x1) >> 14];
  blk[8 * 1] = clip[(x3 + x2) >> 14];
  blk[8 * 2] = clip[(x0 + x4) >> 14];
  blk[8 * 3] = clip[(x8 + x6) >> 14];
  blk[8 * 4] = clip[(x8 - x6) >> 14];
  blk[8 * 5] = clip[(x0 - x4) >> 14];
  blk[8 * 6] = clip[(x3 - x2) >> 14];
  blk[8 * 7] = clip[(x7 - x1) >> 14];
}

}  // namespace

dct_test_stats idct_res;

void init_idct() {
  iclp();
  idct_res = dct_test_stats{};
  init_idct_ref();
}

void idct(int16_t *block) {
  for (int r = 0; r < 8; ++r)
    idctrow(block + 8 * r);
  for (int c = 0; c < 8; ++c)
    idctcol(block + c);
}

void idct_test(int16_t *block) {
  int16_t copy[64];
  for (int i = 0; i < 64; ++i)
    copy[i] = block[i];
  idct_ref(copy);
  idct(block);
  dct_test_and_print(&idct_res, 256, copy, block);
}

}  // namespace quarnkit
