// Further forward transforms: the integer matrix DCT (the self-test's
// subject) and the Arai-Agui-Nakajima factorisation in double and single
// precision.
#include <cmath>
#include <cstdint>

#include "transform.h"
#include "transform_internal.h"

namespace quarnkit {

namespace {

// c[i][j] = trunc(s_i cos(pi/8 i (j + 1/2)) 512 + 1/2), s_0 = sqrt(1/8),
// s_i = 1/2: the orthonormal DCT-II matrix in 9-bit fixed point. The
// truncation toward zero makes negative entries lose one where the fraction
// exceeds a half (row 1 is 251, 213, 142, 50, -49, -141, -212, -250).
struct IntegerDctMatrix {
  int32_t c[8][8];
  IntegerDctMatrix() {
    for (int i = 0; i < 8; ++i) {
      const double s = i == 0 ? std::sqrt(0.125) : 0.5;
      for (int j = 0; j < 8; ++j)
        c[i][j] = static_cast<int32_t>(s * std::cos((M_PI / 8.0) * i * (j + 0.5)) * 512 + 0.5);
    }
  }
};

const IntegerDctMatrix &integer_dct_matrix() {
  static const IntegerDctMatrix m;
  return m;
}

// a_k = sqrt(2) cos(k pi / 16) with a_0 = a_4 = 1; the AAN outputs carry a
// factor a_u a_v 8 that the post-scale removes.
struct AanScales {
  double d[64];
  float f[64];
  AanScales() {
    double a[8];
    for (int k = 0; k < 8; ++k)
      a[k] = (k == 0 || k == 4) ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16.0);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        d[8 * v + u] = 1.0 / (a[u] * a[v] * 8.0);
        f[8 * v + u] = static_cast<float>(d[8 * v + u]);
      }
  }
};

const AanScales &aan_scales() {
  static const AanScales s;
  return s;
}

// One 8-point AAN forward DCT over d[0], d[step], ..., d[7 step]; outputs
// unnormalised (output k carries a factor a_k).
template <typename T>
void aan_forward_1d(T *d, int step) {
  const T c4 = static_cast<T>(0.707106781186547524);
  const T c6 = static_cast<T>(0.382683432365089772);   // cos(6 pi/16)
  const T c2mc6 = static_cast<T>(0.541196100146196984);
  const T c2pc6 = static_cast<T>(1.306562964876376527);
  const T t0 = d[0] + d[7 * step], t7 = d[0] - d[7 * step];
  const T t1 = d[step] + d[6 * step], t6 = d[step] - d[6 * step];
  const T t2 = d[2 * step] + d[5 * step], t5 = d[2 * step] - d[5 * step];
  const T t3 = d[3 * step] + d[4 * step], t4 = d[3 * step] - d[4 * step];

  const T e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  d[0] = e10 + e11;
  d[4 * step] = e10 - e11;
  const T z1 = (e12 + e13) * c4;
  d[2 * step] = e13 + z1;
  d[6 * step] = e13 - z1;

  const T o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
  const T z5 = (o10 - o12) * c6;
  const T z2 = c2mc6 * o10 + z5;
  const T z4 = c2pc6 * o12 + z5;
  const T z3 = o11 * c4;
  const T z11 = t7 + z3, z13 = t7 - z3;
  d[5 * step] = z13 + z2;
  d[3 * step] = z13 - z2;
  d[step] = z11 + z4;
  d[7 * step] = z11 - z4;
}

template <typename T>
int16_t floor_to_16(T v) {
  const double r = std::floor(static_cast<double>(v) + 0.5);
  if (!(r > -2147483648.0 && r < 2147483648.0))
    return r > 0 ? 32767 : -32768;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(r))));
}

template <typename T>
void aan_forward_2d(int16_t *block, const T *scales) {
  T d[64];
  for (int i = 0; i < 64; ++i)
    d[i] = static_cast<T>(block[i]);
  for (int r = 0; r < 8; ++r)
    aan_forward_1d(d + 8 * r, 1);
  for (int c = 0; c < 8; ++c)
    aan_forward_1d(d + c, 8);
  for (int i = 0; i < 64; ++i)
    block[i] = floor_to_16(d[i] * scales[i]);
}

}  // namespace

dct_test_stats fdct_res;

void init_fdct_daan() { aan_scales(); }

void init_fdct() {
  integer_dct_matrix();
  init_fdct_daan();
  init_fdct_ref();
  fdct_res = dct_test_stats{};
}

void fdct(int16_t *block) {
  const IntegerDctMatrix &m = integer_dct_matrix();
  int32_t t[8][8];
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 8; ++i) {
      int32_t s = 0;
      for (int k = 0; k < 8; ++k)
        s += m.c[i][k] * block[8 * r + k];
      t[r][i] = s;
    }
  // 64-bit sums: full-range 16-bit input would overflow 32 bits here.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      int64_t s = 0;
      for (int k = 0; k < 8; ++k)
        s += static_cast<int64_t>(m.c[i][k]) * t[k][j];
      block[8 * i + j] = static_cast<int16_t>((s + (1 << 17)) >> 18);
    }
}

void fdct_daan(int16_t *block) { aan_forward_2d<double>(block, aan_scales().d); }
void fdct_daanf(int16_t *block) { aan_forward_2d<float>(block, aan_scales().f); }

void fdct_test(int16_t *block) {
  int16_t copy[64];
  for (int i = 0; i < 64; ++i)
    copy[i] = block[i];
  fdct_ref(copy);
  fdct(block);
  dct_test_and_print(&fdct_res, 2048, copy, block);
}

}  // namespace quarnkit
