// The 2x2 and 4x4 sub-sampled images with SSE2: sixteen rounded 2x2 averages
// per step, the same values as the portable subsample_image.
#include <emmintrin.h>

#include <cstddef>

#include "simd/motion_simd.h"

namespace {

// One output row from the input rows top and bottom: dst[x] = (top[2x] +
// top[2x+1] + bottom[2x] + bottom[2x+1] + 2) >> 2 for x < width.
void halve_row(const uint8_t *top, const uint8_t *bottom, uint8_t *dst, int width) {
  const __m128i low_bytes = _mm_set1_epi16(0x00ff), two = _mm_set1_epi16(2);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * x + 16 * h));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * x + 16 * h));
      // Each 16-bit lane: its even sample plus its odd one, top and bottom.
      const __m128i sum = _mm_add_epi16(
          _mm_add_epi16(_mm_and_si128(t, low_bytes), _mm_srli_epi16(t, 8)),
          _mm_add_epi16(_mm_and_si128(b, low_bytes), _mm_srli_epi16(b, 8)));
      halves[h] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_packus_epi16(halves[0], halves[1]));
  }
  for (; x < width; ++x)
    dst[x] = static_cast<uint8_t>(
        (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
}

// As the portable halving: row pairs while the pair's second row starts
// before src_end, written consecutively from dst (which is src_end).
void halve_image(const uint8_t *src, int stride, const uint8_t *src_end, uint8_t *dst) {
  const ptrdiff_t extent = src_end - src;
  const int out_width = stride / 2;
  for (ptrdiff_t second = stride; second < extent; second += 2 * static_cast<ptrdiff_t>(stride)) {
    halve_row(src + second - stride, src + second, dst, out_width);
    dst += out_width;
  }
}

}  // namespace

void subsample_image_sse2(const uint8_t *image, int stride, uint8_t *sub22_image,
                          uint8_t *sub44_image) {
  if (stride < 2) return;
  halve_image(image, stride, sub22_image, sub22_image);
  halve_image(sub22_image, stride / 2, sub44_image, sub44_image);
}
