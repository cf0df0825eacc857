// The quarnpress program's parsers of option values: numbers, the chapter
// list and the custom matrix file. Each takes the whole text or refuses it;
// none ends the process, so the program and the fuzz targets share them.
#ifndef QUARNPRESS_ARGS_H
#define QUARNPRESS_ARGS_H

#include <cstdint>
#include <string>
#include <vector>

// A whole decimal integer in low..high: an optional '-' and digits, nothing
// else (no blanks, '+', hexadecimal or exponent).
bool ParseWholeLong(const char *text, long low, long high, long &value);

// A whole decimal number in low..high: an optional '-', digits with an
// optional fraction and exponent (no blanks, hexadecimal, "nan" or "inf").
bool ParseWholeDouble(const char *text, double low, double high, double &value);

// The highest frame number a chapter may start at.
constexpr long kLastChapterFrame = 100000000;

// "F1,F2,...": frame numbers 0..kLastChapterFrame, strictly increasing,
// appended to `chapters` (which may hold earlier ones). Returns an empty
// text, or what is wrong; `chapters` is unchanged then.
std::string ParseChapterList(const std::string &text, std::vector<int> &chapters);

struct CustomMatrices {
  uint16_t intra[64];
  uint16_t nonintra[64];
};

// The largest matrix file read; 128 numbers with comments fit many times.
constexpr size_t kMatrixFileLimit = 65536;

// 128 whole numbers 1..255, intra then non-intra, in raster order,
// separated by blanks, line ends or single commas; '#' starts a comment
// that runs to the line's end. Returns an empty text, or what is wrong,
// worded to follow "matrix file 'NAME' ".
std::string ParseCustomMatrices(const std::string &text, CustomMatrices &matrices);

#endif
