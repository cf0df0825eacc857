/*
 * Allocates a picture's three sample planes, frees them with the object, and fills only the
 * margins around the coded area, leaving the picture samples themselves uninitialised.
 */
#include "imageplanes.h"

#include "encoderparams.h"

namespace quarnkit {

ImagePlanes::ImagePlanes(EncoderParams &encparams) {
  planes[0] = new uint8_t[encparams.luma_buffer_size];
  planes[1] = new uint8_t[encparams.chroma_buffer_size];
  planes[2] = new uint8_t[encparams.chroma_buffer_size];
  BorderMark(planes[0], encparams.coded_width, encparams.coded_height, encparams.buffer_width,
             encparams.buffer_height);
  for (int c = 1; c <= 2; ++c)
    BorderMark(planes[c], encparams.coded_chroma_width, encparams.coded_chroma_height,
               encparams.buffer_chroma_width, encparams.buffer_chroma_height);
}

ImagePlanes::~ImagePlanes() {
  // Slots 3 and 4 stay null, which delete[] ignores.
  for (uint8_t *plane : planes)
    delete[] plane;
}

void ImagePlanes::BorderMark(uint8_t *buffer, int w, int h, int stride, int rows) {
  uint8_t value = 0xFF;
  for (int y = 0; y < h; ++y) {
    uint8_t *row = buffer + static_cast<long>(y) * stride;
    // The value is not reset per row: with w 5 and stride 8, row 0 ends FF 00 FF and row 1 goes on
    // with 00.
    for (int x = w; x < stride; ++x, value = ~value)
      row[x] = value;
  }
  for (int y = h; y < rows; ++y) {
    uint8_t *row = buffer + static_cast<long>(y) * stride;
    for (int x = 0; x < stride; ++x, value = ~value)
      row[x] = value;
  }
}

}  // namespace quarnkit
