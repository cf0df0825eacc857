// The 2x2 and 4x4 sub-sampled images that the coarse search stages scan.
#include <cstddef>

#include "motionsearch.h"

namespace {

// Rounded 2x2 averages of src (stride columns) row pair by row pair into dst
// (stride / 2 columns), as long as the pair's second row starts before
// src_end. Returns nothing: dst is written consecutively.
void halve_image(const uint8_t *src, int stride, const uint8_t *src_end, uint8_t *dst) {
  const ptrdiff_t extent = src_end - src;
  const int out_width = stride / 2;
  for (ptrdiff_t second = stride; second < extent; second += 2 * static_cast<ptrdiff_t>(stride)) {
    const uint8_t *top = src + second - stride;
    const uint8_t *bottom = src + second;
    for (int x = 0; x < out_width; ++x)
      dst[x] = static_cast<uint8_t>(
          (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    dst += out_width;
  }
}

}  // namespace

void subsample_image(const uint8_t *image, int stride, uint8_t *sub22_image,
                     uint8_t *sub44_image) {
  if (stride < 2)
    return;
  halve_image(image, stride, sub22_image, sub22_image);
  // The 4x4 image is made from the rounded 2x2 image, not from the full one.
  halve_image(sub22_image, stride / 2, sub44_image, sub44_image);
}
