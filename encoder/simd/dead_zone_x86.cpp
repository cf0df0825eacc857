// The quantiser's dead zone in SSE2: the same values as the portable
// kernel for every input.
#include "quant_dead_zone.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnkit {

#if defined(__SSE2__)
void shrink_to_dead_zone_sse2(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst) {
  // Magnitudes (|-32768| wraps to 32768, which the unsigned lanes hold),
  // reduced with unsigned saturation, given their signs back.
  for (int b = 0; b < 6; ++b) {
    const int16_t *in = src + 64 * b;
    int16_t *out = dst + 64 * b;
    for (int i = 0; i < 64; i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
      const __m128i sign = _mm_srai_epi16(x, 15);
      const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
      const __m128i shrunk = _mm_subs_epu16(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(shifts + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_sub_epi16(_mm_xor_si128(shrunk, sign), sign));
    }
    if (intra)
      out[0] = in[0];
  }
}
#else  // no SSE2: the name computes through the portable kernel
void shrink_to_dead_zone_sse2(const uint16_t *shifts, bool intra, const int16_t *src, int16_t *dst) {
  shrink_to_dead_zone_c(shifts, intra, src, dst);
}
#endif

}  // namespace quarnkit
