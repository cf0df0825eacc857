#include "quarnpress_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips digits from `p`; returns how many there were.
size_t SkipDigits(const char *&p) {
  const char *start = p;
  while (IsDigit(*p))
    ++p;
  return static_cast<size_t>(p - start);
}

// What a refused entry looked like, short and printable whatever it held.
std::string Shown(const std::string &word) {
  std::string shown;
  for (char c : word.substr(0, 24))
    shown += c >= ' ' && c <= '~' ? c : '?';
  return word.size() > 24 ? shown + "..." : shown;
}

}  // namespace

bool ParseWholeLong(const char *text, long low, long high, long &value) {
  const char *p = text;
  if (*p == '-')
    ++p;
  if (SkipDigits(p) == 0 || *p != '\0')
    return false;
  errno = 0;
  const long parsed = strtol(text, nullptr, 10);
  if (errno == ERANGE || parsed < low || parsed > high)
    return false;
  value = parsed;
  return true;
}

bool ParseWholeDouble(const char *text, double low, double high, double &value) {
  // strtod alone would also take blanks, hexadecimal, "nan" and "inf".
  const char *p = text;
  if (*p == '-')
    ++p;
  size_t digits = SkipDigits(p);
  if (*p == '.') {
    ++p;
    digits += SkipDigits(p);
  }
  if (digits == 0)
    return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '-' || *p == '+')
      ++p;
    if (SkipDigits(p) == 0)
      return false;
  }
  if (*p != '\0')
    return false;
  const double parsed = strtod(text, nullptr);
  if (!std::isfinite(parsed) || parsed < low || parsed > high)
    return false;
  value = parsed;
  return true;
}

std::string ParseChapterList(const std::string &text, std::vector<int> &chapters) {
  std::vector<int> parsed;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty())
      return "has an empty entry";
    long frame = 0;
    if (item.find('\0') != std::string::npos ||
        !ParseWholeLong(item.c_str(), 0, kLastChapterFrame, frame))
      return "has an invalid frame number '" + Shown(item) + "' (0.." +
             std::to_string(kLastChapterFrame) + ")";
    // The encoder passes the chapters in order; one out of order would be
    // skipped without a word.
    const int previous = !parsed.empty() ? parsed.back() : !chapters.empty() ? chapters.back() : -1;
    if (frame <= previous)
      return "must increase: " + std::to_string(frame) + " follows " + std::to_string(previous);
    parsed.push_back(static_cast<int>(frame));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  chapters.insert(chapters.end(), parsed.begin(), parsed.end());
  return "";
}

std::string ParseCustomMatrices(const std::string &text, CustomMatrices &matrices) {
  std::vector<uint16_t> values;
  int line = 1;
  // An entry is needed before a comma (true at the start) and after one.
  bool entry_needed = false;
  int comma_line = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n')
        ++i;
    } else if (c == ',') {
      if (entry_needed || values.empty())
        return "has an empty entry on line " + std::to_string(line);
      entry_needed = true;
      comma_line = line;
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && !strchr(" \t\r\f\v\n#,", text[end]))
        ++end;
      // strchr finds the terminating NUL too: a NUL byte ends the word and
      // is then refused as an entry of its own.
      if (end == i)
        ++end;
      const std::string word = text.substr(i, end - i);
      long value = 0;
      if (word.find('\0') != std::string::npos || !ParseWholeLong(word.c_str(), 1, 255, value))
        return "has an invalid entry '" + Shown(word) + "' on line " + std::to_string(line) +
               " (whole numbers 1..255)";
      if (values.size() < 129)  // one beyond is enough to tell there are too many
        values.push_back(static_cast<uint16_t>(value));
      entry_needed = false;
      i = end;
    }
  }
  if (entry_needed)
    return "has an empty entry on line " + std::to_string(comma_line);
  if (values.size() != 128)
    return "must hold exactly 128 values (64 intra, 64 non-intra)";
  for (int k = 0; k < 64; ++k) {
    matrices.intra[k] = values[k];
    matrices.nonintra[k] = values[64 + k];
  }
  return "";
}
