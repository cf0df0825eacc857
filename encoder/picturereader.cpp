/*
 * Keeps a sliding window of input frames in memory, reading ahead on demand and reusing buffers.
 * Frame n sits at entry n - frames_released, so ReadFrame must not be asked for a frame that
 * ReleaseFrame has already let go. The reader owns the buffers and frees them in its destructor.
 */
#include "picturereader.h"

#include <cstdlib>

#include "imageplanes.h"
#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

PictureReader::PictureReader(EncoderParams &params) : encparams(params) {}

PictureReader::~PictureReader() {
  for (ImagePlanes *buffer : frame_buffers)
    delete buffer;
}

void PictureReader::AllocateBufferUpto(int k) {
  while (static_cast<int>(frame_buffers.size()) <= k)
    frame_buffers.push_back(new ImagePlanes(encparams));
}

void PictureReader::FillBufferUpto(int n) {
  while (frames_read <= n && frames_read < last_frame) {
    AllocateBufferUpto(frames_read - frames_released);
    if (FetchFrame(*frame_buffers[frames_read - frames_released])) {
      // The failed fetch did not advance frames_read, so it equals the number of frames. Setting
      // last_frame also stops later calls from fetching again.
      last_frame = frames_read;
      quarn_info("Signaling last frame = %d", last_frame - 1);
      return;
    }
    ++frames_read;
  }
}

ImagePlanes *PictureReader::ReadFrame(int n) {
  if (last_frame != INT_MAX && n >= last_frame) {
    quarn_error("Internal error: PictureReader::ReadFrame: attempt to reading beyond known EOS");
    abort();
  }
  FillBufferUpto(n);
  // An end found only now is as wrong as one known before.
  if (n >= last_frame) {
    quarn_error("Internal error: PictureReader::ReadFrame: attempt to reading beyond known EOS");
    abort();
  }
  return frame_buffers[n - frames_released];
}

void PictureReader::ReleaseFrame(int n) {
  while (frames_released <= n) {
    quarn_assert(frames_released < frames_read);
    // Rotating the front buffer to the back as the count rises keeps entry and frame number in
    // step.
    frame_buffers.push_back(frame_buffers.front());
    frame_buffers.pop_front();
    ++frames_released;
  }
}

}  // namespace quarnkit
