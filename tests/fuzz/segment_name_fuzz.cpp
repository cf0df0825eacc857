// libFuzzer target: output-name patterns. A pattern that parses names
// segments without a '%' (the number is put in by hand, the pattern is
// never a format), distinct segments get distinct names, and every name
// For() gives is one Covers() recognises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "segment_name.h"

using namespace quarnkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string pattern(reinterpret_cast<const char *>(data), size);
  SegmentName names;
  std::string why;
  if (!names.Parse(pattern, why)) {
    if (why.empty())
      abort();
    return 0;
  }
  std::set<std::string> seen;
  const unsigned int kLast = names.Numbered() ? 1000 : 3;
  for (unsigned int n = 1; n <= kLast; ++n) {
    const std::string name = names.For(n);
    if (name.find('%') != std::string::npos)
      abort();
    if (!names.Covers(name))
      abort();
    if (names.Numbered() && !seen.insert(name).second)
      abort();
    if (!names.Numbered() && name != pattern)
      abort();
  }
  const std::string big = names.For(0xFFFFFFFFu);
  if (big.find('%') != std::string::npos || !names.Covers(big))
    abort();
  // Any other text: recognised only if it is some segment's name.
  if (names.Numbered() && names.Covers(pattern) && pattern.find('%') != std::string::npos)
    abort();
  return 0;
}
