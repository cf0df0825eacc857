// Small encoder fixtures: parameters for a tiny picture and a frame source
// that produces a given number of frames.
#ifndef QUARN_TESTS_ENCODER_TEST_SUPPORT_H
#define QUARN_TESTS_ENCODER_TEST_SUPPORT_H

#include <cstring>
#include <vector>

#include "encoderparams.h"
#include "imageplanes.h"
#include "mpeg2encoptions.h"
#include "picturereader.h"

using namespace quarnkit;

// Buffer geometry of a 32x32 picture, enough for frame-buffer handling.
inline void set_tiny_geometry(EncoderParams &params) {
  params.coded_width = params.coded_height = 32;
  params.buffer_width = params.buffer_height = 40;
  params.coded_chroma_width = params.coded_chroma_height = 16;
  params.buffer_chroma_width = params.buffer_chroma_height = 20;
  params.luma_buffer_size = 40 * 40 * 2;
  params.chroma_buffer_size = 20 * 20;
}

// Frames 0..frames-1, each luma filled with its own number.
class CountingReader : public PictureReader {
 public:
  CountingReader(EncoderParams &params, int frames) : PictureReader(params), frames_(frames) {}
  void StreamPictureParams(MPEG2EncInVidParams &) override {}
  int fetches = 0;
  size_t RingSize() const { return frame_buffers.size(); }
  ImagePlanes *Front() const { return frame_buffers.front(); }
  int Released() const { return frames_released; }

 protected:
  bool FetchFrame(ImagePlanes &frame) override {
    if (fetches == frames_)
      return true;
    memset(frame.Plane(0), fetches & 0xFF, 32);
    ++fetches;
    return false;
  }

 private:
  int frames_;
};

#endif
