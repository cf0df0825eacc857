/*
 * Splits an output name pattern around its one number placeholder and later joins the parts again
 * with a segment number between them. Parse must have succeeded before For and Covers are of use.
 * Covers works backwards from a finished name and settles the question by calling For.
 */
#include "segment_name.h"

namespace quarnkit {

bool SegmentName::Parse(const std::string &pattern, std::string &why) {
  size_t pct = pattern.find('%');
  if (pct == std::string::npos) {
    prefix = pattern;
    suffix.clear();
    numbered = false;
    return true;
  }
  size_t i = pct + 1;
  width = 0;
  if (i < pattern.size() && pattern[i] == '0') {
    ++i;
    size_t digits = 0;
    // Two width digits at most keep the width below 100; in "%0123d" the 3 is left over and fails
    // the test for 'd'.
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9' && digits < 2) {
      width = width * 10 + (pattern[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) {
      why = "'%0' must be followed by a width and 'd'";
      return false;
    }
  }
  if (i >= pattern.size() || pattern[i] != 'd') {
    why = "only one %d or %0Nd is allowed in the output name";
    return false;
  }
  prefix = pattern.substr(0, pct);
  suffix = pattern.substr(i + 1);
  if (suffix.find('%') != std::string::npos) {
    why = "only one %d or %0Nd is allowed in the output name";
    return false;
  }
  numbered = true;
  return true;
}

std::string SegmentName::For(unsigned int segment) const {
  if (!numbered)
    return prefix;
  std::string num = std::to_string(segment);
  while (static_cast<int>(num.size()) < width)
    num.insert(num.begin(), '0');
  return prefix + num + suffix;
}

bool SegmentName::Covers(const std::string &name) const {
  if (!numbered)
    return name == prefix;
  // The name must be longer than both parts together, so they cannot overlap and at least one
  // character is left for the number.
  if (name.size() <= prefix.size() + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Segment numbers are 32-bit: ten digits after any padding zeros.
  size_t first = digits.find_first_not_of('0');
  // All zeros would be segment 0, which is not covered. The digit limit also keeps n from
  // overflowing.
  if (first == std::string::npos || digits.size() - first > 10)
    return false;
  unsigned long long n = 0;
  for (size_t i = first; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9')
      return false;
    n = n * 10 + static_cast<unsigned>(digits[i] - '0');
  }
  // Rebuilding the name rejects wrong padding: under "%03d", "7" and "0007" both read as 7, but
  // For gives "007".
  return n <= 0xFFFFFFFFull && For(static_cast<unsigned int>(n)) == name;
}

}  // namespace quarnkit
