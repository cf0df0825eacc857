// The encoder's frame source: a look-ahead window of input frames in a ring
// of reusable buffers, filled through the client's FetchFrame.
#ifndef QUARN_PICTUREREADER_H
#define QUARN_PICTUREREADER_H

#include <climits>
#include <deque>

namespace quarnkit {

class EncoderParams;
class ImagePlanes;
struct MPEG2EncInVidParams;

class PictureReader {
 public:
  explicit PictureReader(EncoderParams &encparams);
  virtual ~PictureReader();
  PictureReader(const PictureReader &) = delete;
  PictureReader &operator=(const PictureReader &) = delete;

  // Describes the input (size, rates, interlacing); for the client's own
  // set-up, the library never calls it.
  virtual void StreamPictureParams(MPEG2EncInVidParams &strm) = 0;

  void Init() {}
  // The buffer of frame n, reading the input up to it first.
  ImagePlanes *ReadFrame(int n);
  // Reads frames until frame n is loaded or the input ends.
  void FillBufferUpto(int n);
  // Grows the ring to at least k + 1 buffers.
  void AllocateBufferUpto(int k);
  // Frames up to and including n are no longer needed; their buffers are
  // reused for later frames.
  void ReleaseFrame(int n);
  // The number of input frames, INT_MAX until the end has been seen.
  int NumberOfFrames() const { return last_frame; }

 protected:
  // Fills `frame` with the next input frame and returns false, or returns
  // true when the input has no further frame.
  virtual bool FetchFrame(ImagePlanes &frame) = 0;

  EncoderParams &encparams;
  int frames_read = 0;
  int frames_released = 0;
  std::deque<ImagePlanes *> frame_buffers;  // entry i holds frame frames_released + i
  int last_frame = INT_MAX;
};

}  // namespace quarnkit

#endif
