// The pixel storage of one picture: luminance (followed in the same buffer
// by its 2x2- and 4x4-subsampled copies for motion estimation) and the two
// chroma planes, each larger than the coded picture by a margin.
#ifndef QUARN_IMAGEPLANES_H
#define QUARN_IMAGEPLANES_H

#include <cstdint>

namespace quarnkit {

class EncoderParams;

class ImagePlanes {
 public:
  explicit ImagePlanes(EncoderParams &encparams);
  ~ImagePlanes();
  ImagePlanes(const ImagePlanes &) = delete;
  ImagePlanes &operator=(const ImagePlanes &) = delete;

  uint8_t *Plane(int n) { return planes[n]; }
  uint8_t **Planes() { return planes; }

  // Fills the bytes of a stride x rows buffer outside its w x h picture
  // with 0xFF, 0x00, 0xFF, ... (running on across rows): a pattern no real
  // picture edge matches, which keeps motion searches inside the picture.
  static void BorderMark(uint8_t *buffer, int w, int h, int stride, int rows);

 private:
  uint8_t *planes[5] = {};
};

}  // namespace quarnkit

#endif
