// libFuzzer target: the quarnpress custom-matrix file parser over arbitrary
// text. Whatever it takes must be 128 entries of 1..255; whatever it refuses
// must leave the matrices as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarnpress_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMatrixFileLimit)
    return 0;  // the program refuses larger files before parsing
  const std::string text(reinterpret_cast<const char *>(data), size);
  CustomMatrices matrices, before;
  memset(&matrices, 0, sizeof matrices);
  before = matrices;
  const std::string error = ParseCustomMatrices(text, matrices);
  if (!error.empty()) {
    if (memcmp(&matrices, &before, sizeof matrices) != 0)
      abort();
    return 0;
  }
  for (int i = 0; i < 64; ++i)
    if (matrices.intra[i] < 1 || matrices.intra[i] > 255 || matrices.nonintra[i] < 1 ||
        matrices.nonintra[i] > 255)
      abort();
  return 0;
}
