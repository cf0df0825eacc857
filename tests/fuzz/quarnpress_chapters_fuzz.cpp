// libFuzzer target: the quarnpress chapter list parser over arbitrary text,
// after a list already given. A list it takes is appended whole, strictly
// increasing and in range, and joins back to the text; one it refuses leaves
// the chapters as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarnpress_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte gives the chapter before the list (none for 0).
  const std::vector<int> earlier = data[0] == 0 ? std::vector<int>{} : std::vector<int>{data[0]};
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  std::vector<int> chapters = earlier;
  const std::string error = ParseChapterList(text, chapters);
  if (!error.empty()) {
    if (chapters != earlier)
      abort();
    return 0;
  }
  if (chapters.size() <= earlier.size())
    abort();
  std::string joined;
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (chapters[i] < 0 || chapters[i] > kLastChapterFrame || (i > 0 && chapters[i] <= chapters[i - 1]))
      abort();
    if (i >= earlier.size())
      joined += (i > earlier.size() ? "," : "") + std::to_string(chapters[i]);
  }
  // Leading zeros ("007") and "-0" are whole numbers too; compare numbers
  // only when the text has neither.
  if (text.find("-0") == std::string::npos && text.find(",0") == std::string::npos &&
      text.rfind("0", 0) != 0 && joined != text)
    abort();
  return 0;
}
