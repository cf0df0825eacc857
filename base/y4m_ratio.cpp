#include "y4m_ratio.h"

#include <charconv>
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

// The strict field of y4m_parse_decimal over [first, last).
bool parse_decimal_range(const char *first, const char *last, int64_t low, int64_t high,
                         int64_t *out) {
  // from_chars takes a '-' but neither '+' nor spaces; an empty field or a
  // lone '-' gives invalid_argument, too many digits result_out_of_range.
  int64_t value = 0;
  const std::from_chars_result parsed = std::from_chars(first, last, value, 10);
  if (parsed.ec != std::errc() || parsed.ptr != last || value < low || value > high)
    return false;
  *out = value;
  return true;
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

int y4m_parse_decimal(const char *text, int64_t low, int64_t high, int64_t *out) {
  return parse_decimal_range(text, text + strlen(text), low, high, out) ? 0 : 1;
}

int y4m_parse_ratio(y4m_ratio_t *r, const char *text) {
  const char *colon = strchr(text, ':');
  if (colon == nullptr)
    return 1;
  int64_t n = 0, d = 0;
  if (!parse_decimal_range(text, colon, INT32_MIN, INT32_MAX, &n) ||
      !parse_decimal_range(colon + 1, colon + 1 + strlen(colon + 1), INT32_MIN, INT32_MAX, &d))
    return 1;
  y4m_ratio_t parsed = {static_cast<int32_t>(n), static_cast<int32_t>(d)};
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
