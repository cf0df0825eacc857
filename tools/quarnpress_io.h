// The quarnpress program's adapters over the encoder's abstract frame
// source and stream sink: YUV4MPEG2 frames from a descriptor, the
// elementary stream to a descriptor, and the reconstruction as YUV4MPEG2.
#ifndef QUARNPRESS_IO_H
#define QUARNPRESS_IO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "elemstrmwriter.h"
#include "picturereader.h"
#include "seqencoder.h"
#include "yuv4mpeg.h"

namespace quarnkit {

// Exit statuses besides 0 (success) and 1 (the library's fatal errors and
// unusable options or input).
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_OUTPUT_ERROR = 3;
constexpr int EXIT_INPUT_DAMAGED = 4;  // the stream ends at the last whole frame

// The input stream: where its bytes come from and its header, read before
// the encoder is set up.
struct Y4MInput {
  int fd = -1;
  std::string name;
  y4m_stream_info_t si;
  // The byte source of the header and the frames: the descriptor after
  // Open, or whatever a caller puts there before ReadStreamHeader.
  y4m_cb_reader_t source{};
  // Asked before each frame and while a read waits: once it says yes, the
  // input ends at the frame boundary (the program's stop signal). Null:
  // never.
  bool (*stop_requested)() = nullptr;
  // Whether a byte of the header or frame under way has come, so a stop
  // that interrupts a waiting read does not cut a frame in two.
  bool unit_started = false;

  Y4MInput();
  ~Y4MInput();
  Y4MInput(const Y4MInput &) = delete;
  Y4MInput &operator=(const Y4MInput &) = delete;
  // Opens the file (or takes standard input for "-") and reads the stream
  // header. Returns false when a stop came before the header; ends the
  // process with status 1 on other failures.
  bool Open(const std::string &path);
  // Reads the stream header from `source`; refuses anything but 4:2:0.
  // The same results as Open.
  bool ReadStreamHeader();
  // Whether a stop was asked for.
  bool Stopped() const { return stop_requested != nullptr && stop_requested(); }
};

// What the stream header says about the input, as the encoder's presets
// take it (the sample aspect becomes an MPEG-2 display-aspect code).
void describe_input(const y4m_stream_info_t &si, MPEG2EncInVidParams &strm);

// The frames of a Y4MInput into the encoder's buffers, each padded beyond
// the picture to the coded size by repeating its last column and row.
class Y4MPictureReader : public PictureReader {
 public:
  Y4MPictureReader(EncoderParams &encparams, Y4MInput &input);
  ~Y4MPictureReader() override;
  void StreamPictureParams(MPEG2EncInVidParams &strm) override;
  int FramesFetched() const { return frames_fetched; }
  // Whether the input ended in a damaged frame (the reason was logged).
  bool InputDamaged() const { return damaged; }
  // Whether the input ended because a stop was asked for.
  bool Stopped() const { return stopped; }

 protected:
  bool FetchFrame(ImagePlanes &frame) override;

 private:
  Y4MInput &input;
  y4m_frame_info_t fi;
  // Allocated with the first frame: a header alone costs no memory.
  std::vector<uint8_t> planes[3];
  int frames_fetched = 0;
  bool damaged = false;
  bool stopped = false;
};

// The elementary stream into a file (or standard output for "-"), created
// or truncated only when its first bytes come: a run refused before its
// first picture leaves no file behind and an existing one untouched.
class FileElemStrmWriter : public ElemStrmWriter {
 public:
  explicit FileElemStrmWriter(std::string path);
  ~FileElemStrmWriter() override;
  void WriteOutBytes(const uint8_t *data, unsigned len) override;
  uint64_t BitsWritten() override { return 8 * bytes_written; }
  int PicturesWritten() const { return pictures_written; }

 private:
  std::string path;
  std::string name;
  int fd = -1;
  uint64_t bytes_written = 0;
  int pictures_written = 0;
};

// Writes each reconstructed frame, cropped to the input size, as
// YUV4MPEG2 in display order; like the stream, the file is created with
// the first frame.
class Y4MReconWriter : public ReconstructionSink {
 public:
  Y4MReconWriter(std::string path, const y4m_stream_info_t &input_si,
                 const EncoderParams &encparams);
  ~Y4MReconWriter() override;
  void FrameReconstructed(int present, ImagePlanes &frame) override;
  int FramesWritten() const { return next_present; }

 private:
  void WriteFrame(const std::vector<uint8_t> &frame);

  std::string path;
  int fd = -1;
  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  const EncoderParams &encparams;
  int next_present = 0;
  std::map<int, std::vector<uint8_t>> waiting;  // frames that arrived early
};

// Opens an output for writing (standard output for "-"), creating or
// truncating it; ends the process with EXIT_OUTPUT_ERROR on failure.
int CreateOutput(const std::string &path);

}  // namespace quarnkit

#endif
