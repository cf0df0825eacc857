// The encoder's ready-made frame source: a YUV4MPEG2 stream from a file, a
// descriptor or standard input, read by Y4MPictureReader into the
// encoder's buffers.
//
// Typical use: open a Y4MInput, describe it (describe_input) to fill the
// MPEG2EncInVidParams for SetFormatPresets, and attach a Y4MPictureReader
// over it to the MPEG2Encoder. The input must outlive the reader.
#ifndef QUARN_Y4M_PICTURE_READER_H
#define QUARN_Y4M_PICTURE_READER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picturereader.h"
#include "yuv4mpeg.h"

namespace quarnkit {

struct MPEG2EncInVidParams;
class Y4MReadAhead;

/// A YUV4MPEG2 input: where its bytes come from, and its stream header,
/// read before the encoder is set up.
struct Y4MInput {
  /// The descriptor read (-1 before Open).
  int fd = -1;
  /// The input's name in messages ("standard input" for "-").
  std::string name;
  /// The stream header.
  y4m_stream_info_t si;
  /// The byte source of the header and the frames: the descriptor after
  /// Open, or whatever a caller puts there before ReadStreamHeader.
  y4m_cb_reader_t source{};
  /// Asked before each frame and while a read waits: once it says yes, the
  /// input ends at the frame boundary (a program's stop signal). Null:
  /// never.
  bool (*stop_requested)() = nullptr;
  /// Whether a byte of the header or frame under way has come, so a stop
  /// that interrupts a waiting read does not cut a frame in two.
  bool unit_started = false;

  Y4MInput();
  /// Closes a descriptor that Open opened; one given to OpenDescriptor
  /// stays the caller's.
  ~Y4MInput();
  Y4MInput(const Y4MInput &) = delete;
  Y4MInput &operator=(const Y4MInput &) = delete;
  /// Opens the file (or takes standard input for "-") and reads the stream
  /// header. Returns false when a stop came before the header. A file that
  /// cannot be opened, a bad header or a chroma other than 4:2:0 is fatal
  /// (quarn_error_exit1: the process ends unless a fatal-error handler
  /// throws).
  bool Open(const std::string &path);
  /// The same over a descriptor the caller opened (and closes), named
  /// `input_name` in messages.
  bool OpenDescriptor(int descriptor, const std::string &input_name);
  /// Reads the stream header from `source`; refuses anything but 4:2:0.
  /// The same results as Open.
  bool ReadStreamHeader();
  /// Whether a stop was asked for.
  bool Stopped() const { return stop_requested != nullptr && stop_requested(); }

 private:
  bool owns_fd = false;
};

/// What the stream header says about the input, as the encoder's presets
/// take it (the sample aspect becomes an MPEG-2 display-aspect code).
void describe_input(const y4m_stream_info_t &si, MPEG2EncInVidParams &strm);

/// The frames of a Y4MInput into the encoder's buffers, each padded beyond
/// the picture to the coded size by repeating its last column and row.
/// A damaged frame or an input that ends inside a frame ends the stream
/// after the last whole frame (logged, not fatal).
class Y4MPictureReader : public PictureReader {
 public:
  /// Reads from `input`, which must outlive the reader. With
  /// `read_ahead_frames` above 0, a thread of the reader's own reads that
  /// many frames ahead of the encoder (from its construction on), so that
  /// whatever writes the input need not wait for the encoder. The results
  /// are the same: the frames, the messages (each at the frame where it
  /// happened) and what a fatal-error handler throws on reading (thrown
  /// again on the encoding thread at that frame, after the frames before
  /// it). The thread takes the constructing thread's signal mask; a stop
  /// asked for is seen before the next frame is read, and the frames
  /// already read are still encoded. Destroying the reader waits for a
  /// read under way.
  Y4MPictureReader(EncoderParams &encparams, Y4MInput &input, int read_ahead_frames = 0);
  ~Y4MPictureReader() override;
  void StreamPictureParams(MPEG2EncInVidParams &strm) override;
  /// Frames read so far.
  int FramesFetched() const { return frames_fetched; }
  /// Whether the input ended in a damaged frame (the reason was logged).
  bool InputDamaged() const { return damaged; }
  /// Whether the input ended because a stop was asked for.
  bool Stopped() const { return stopped; }

 protected:
  bool FetchFrame(ImagePlanes &frame) override;

 private:
  // Copies a frame the input gave (or `err`, how it ended: stop_seen when
  // a stop ended it at a frame boundary) into `frame`; true at the end.
  bool Deliver(int err, bool stop_seen, const std::vector<uint8_t> *from, ImagePlanes &frame);

  Y4MInput &input;
  y4m_frame_info_t fi;
  // Allocated with the first frame: a header alone costs no memory.
  std::vector<uint8_t> planes[3];
  std::unique_ptr<Y4MReadAhead> read_ahead;
  int frames_fetched = 0;
  bool damaged = false;
  bool stopped = false;
};

}  // namespace quarnkit

#endif
