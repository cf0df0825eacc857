#include "y4m_ratio.h"

#include <cstdlib>
#include <cstring>

const y4m_ratio_t y4m_fps_UNKNOWN = {0, 0};
const y4m_ratio_t y4m_fps_NTSC_FILM = {24000, 1001};
const y4m_ratio_t y4m_fps_FILM = {24, 1};
const y4m_ratio_t y4m_fps_PAL = {25, 1};
const y4m_ratio_t y4m_fps_NTSC = {30000, 1001};
const y4m_ratio_t y4m_fps_30 = {30, 1};
const y4m_ratio_t y4m_fps_PAL_FIELD = {50, 1};
const y4m_ratio_t y4m_fps_NTSC_FIELD = {60000, 1001};
const y4m_ratio_t y4m_fps_60 = {60, 1};

const y4m_ratio_t y4m_dar_UNKNOWN = {0, 0};
const y4m_ratio_t y4m_dar_4_3 = {4, 3};
const y4m_ratio_t y4m_dar_16_9 = {16, 9};
const y4m_ratio_t y4m_dar_221_100 = {221, 100};

namespace {

// The sample aspect ratios, in the order of the named constants. The guess
// walks them from SQUARE on, skipping SQR_ANA_16_9, up to the UNKNOWN end.
constexpr y4m_ratio_t sample_aspects[] = {
    {0, 0},   {1, 1},   {4, 3},    {10, 11}, {40, 33}, {15, 11},
    {20, 11}, {59, 54}, {118, 81}, {59, 36}, {59, 27}, {0, 0},
};

// Euclid on absolute values, in 64 bits so that INT32_MIN has one.
int64_t gcd_abs(int64_t x, int64_t y) {
  x = std::llabs(x);
  y = std::llabs(y);
  while (y != 0) {
    int64_t t = x % y;
    x = y;
    y = t;
  }
  return x;
}

}  // namespace

const y4m_ratio_t y4m_sar_UNKNOWN = sample_aspects[0];
const y4m_ratio_t y4m_sar_SQUARE = sample_aspects[1];
const y4m_ratio_t y4m_sar_SQR_ANA_16_9 = sample_aspects[2];
const y4m_ratio_t y4m_sar_NTSC_CCIR601 = sample_aspects[3];
const y4m_ratio_t y4m_sar_NTSC_16_9 = sample_aspects[4];
const y4m_ratio_t y4m_sar_NTSC_SVCD_4_3 = sample_aspects[5];
const y4m_ratio_t y4m_sar_NTSC_SVCD_16_9 = sample_aspects[6];
const y4m_ratio_t y4m_sar_PAL_CCIR601 = sample_aspects[7];
const y4m_ratio_t y4m_sar_PAL_16_9 = sample_aspects[8];
const y4m_ratio_t y4m_sar_PAL_SVCD_4_3 = sample_aspects[9];
const y4m_ratio_t y4m_sar_PAL_SVCD_16_9 = sample_aspects[10];

void y4m_ratio_reduce(y4m_ratio_t *r) {
  if (r->n == 0 && r->d == 0)
    return;
  int64_t g = gcd_abs(r->n, r->d);
  r->n = static_cast<int32_t>(r->n / g);
  r->d = static_cast<int32_t>(r->d / g);
}

int y4m_parse_ratio(y4m_ratio_t *r, const char *text) {
  const char *colon = strchr(text, ':');
  if (colon == nullptr)
    return 1;
  y4m_ratio_t parsed = {static_cast<int32_t>(atoi(text)),
                        static_cast<int32_t>(atoi(colon + 1))};
  if (parsed.d < 0 || (parsed.d == 0 && parsed.n != 0))
    return 1;
  y4m_ratio_reduce(&parsed);
  *r = parsed;
  return 0;
}

y4m_ratio_t y4m_guess_sar(int width, int height, y4m_ratio_t dar) {
  const double implied = (static_cast<double>(height) * dar.n) /
                         (static_cast<double>(width) * dar.d);
  for (const y4m_ratio_t *c = &sample_aspects[1]; c->n != 0 || c->d != 0; ++c) {
    if (c == &sample_aspects[2])
      continue;  // 4:3 square-pixel anamorphic is never a guess
    const double closeness = implied / (static_cast<double>(c->n) / c->d);
    if (closeness > 0.97 && closeness < 1.03)
      return *c;
  }
  return y4m_sar_UNKNOWN;
}
