// Rational numbers for frame rates and aspect ratios, with named constants.
#ifndef QUARN_Y4M_RATIO_H
#define QUARN_Y4M_RATIO_H

#include <cstdint>

// n:d; 0:0 means unknown. Valid when d > 0 or when both are 0.
struct y4m_ratio_t {
  int32_t n;
  int32_t d;
};
typedef y4m_ratio_t y4m_ratio;

extern const y4m_ratio_t y4m_fps_UNKNOWN;
extern const y4m_ratio_t y4m_fps_NTSC_FILM;
extern const y4m_ratio_t y4m_fps_FILM;
extern const y4m_ratio_t y4m_fps_PAL;
extern const y4m_ratio_t y4m_fps_NTSC;
extern const y4m_ratio_t y4m_fps_30;
extern const y4m_ratio_t y4m_fps_PAL_FIELD;
extern const y4m_ratio_t y4m_fps_NTSC_FIELD;
extern const y4m_ratio_t y4m_fps_60;

extern const y4m_ratio_t y4m_sar_UNKNOWN;
extern const y4m_ratio_t y4m_sar_SQUARE;
extern const y4m_ratio_t y4m_sar_SQR_ANA_16_9;
extern const y4m_ratio_t y4m_sar_NTSC_CCIR601;
extern const y4m_ratio_t y4m_sar_NTSC_16_9;
extern const y4m_ratio_t y4m_sar_NTSC_SVCD_4_3;
extern const y4m_ratio_t y4m_sar_NTSC_SVCD_16_9;
extern const y4m_ratio_t y4m_sar_PAL_CCIR601;
extern const y4m_ratio_t y4m_sar_PAL_16_9;
extern const y4m_ratio_t y4m_sar_PAL_SVCD_4_3;
extern const y4m_ratio_t y4m_sar_PAL_SVCD_16_9;

extern const y4m_ratio_t y4m_dar_UNKNOWN;
extern const y4m_ratio_t y4m_dar_4_3;
extern const y4m_ratio_t y4m_dar_16_9;
extern const y4m_ratio_t y4m_dar_221_100;

// Divides both parts by their greatest common divisor (0:0 stays 0:0).
void y4m_ratio_reduce(y4m_ratio_t *r);
// Parses "n:d" into *r, reduced. Both parts are whole decimal fields of 32-bit
// range (see y4m_parse_decimal). Returns 0, or 1 (Y4M_RESULT_RANGE) when
// there is no ':', a part is not such a field, d < 0, or d == 0 while n != 0.
int y4m_parse_ratio(y4m_ratio_t *r, const char *text);
// Parses a whole decimal field: an optional '-' and then digits only, with no
// spaces, no '+' and nothing after them, whose value lies in [low, high].
// Returns 0, or 1 (Y4M_RESULT_RANGE) leaving *out unchanged. Numbers that
// wrap are therefore refused instead of read modulo some power of two.
int y4m_parse_decimal(const char *text, int64_t low, int64_t high, int64_t *out);
// The sample aspect ratio that makes a width x height frame show at dar,
// from the common ones; 0:0 when none is within 3%.
y4m_ratio_t y4m_guess_sar(int width, int height, y4m_ratio_t dar);

inline bool y4m_ratio_eql(y4m_ratio_t a, y4m_ratio_t b) { return a.n == b.n && a.d == b.d; }
inline double y4m_ratio_dbl(y4m_ratio_t r) { return static_cast<double>(r.n) / r.d; }

#endif
