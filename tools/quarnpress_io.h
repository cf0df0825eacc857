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

// Exit statuses besides 0 (success) and 1 (the library's fatal errors and
// unusable options or input).
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_OUTPUT_ERROR = 3;
constexpr int EXIT_INPUT_DAMAGED = 4;  // the stream ends at the last whole frame

// The input stream's header, read before the encoder is set up.
struct Y4MInput {
  int fd = -1;
  std::string name;
  y4m_stream_info_t si;
  Y4MInput();
  ~Y4MInput();
  // Opens (or takes standard input for "-") and reads the stream header;
  // refuses anything but 4:2:0. Ends the process with status 1 on failure.
  void Open(const std::string &path);
};

// What the stream header says about the input, as the encoder's presets
// take it (the sample aspect becomes an MPEG-2 display-aspect code).
void describe_input(const y4m_stream_info_t &si, MPEG2EncInVidParams &strm);

class Y4MPictureReader : public PictureReader {
 public:
  Y4MPictureReader(EncoderParams &encparams, Y4MInput &input);
  ~Y4MPictureReader() override;
  void StreamPictureParams(MPEG2EncInVidParams &strm) override;
  int FramesFetched() const { return frames_fetched; }
  // Whether the input ended in a damaged frame (the reason was logged).
  bool InputDamaged() const { return damaged; }

 protected:
  bool FetchFrame(ImagePlanes &frame) override;

 private:
  Y4MInput &input;
  y4m_frame_info_t fi;
  std::vector<uint8_t> planes[3];
  int frames_fetched = 0;
  bool damaged = false;
};

class FileElemStrmWriter : public ElemStrmWriter {
 public:
  // Takes ownership of fd (closed on destruction unless it is 1).
  FileElemStrmWriter(int fd, std::string name);
  ~FileElemStrmWriter() override;
  void WriteOutBytes(const uint8_t *data, unsigned len) override;
  uint64_t BitsWritten() override { return 8 * bytes_written; }
  int PicturesWritten() const { return pictures_written; }

 private:
  int fd;
  std::string name;
  uint64_t bytes_written = 0;
  int pictures_written = 0;
};

// Writes each reconstructed frame, cropped to the input size, as
// YUV4MPEG2 in display order.
class Y4MReconWriter : public ReconstructionSink {
 public:
  Y4MReconWriter(int fd, std::string name, const y4m_stream_info_t &input_si,
                 const EncoderParams &encparams);
  ~Y4MReconWriter() override;
  void FrameReconstructed(int present, ImagePlanes &frame) override;

 private:
  void WriteFrame(const std::vector<uint8_t> &frame);

  int fd;
  std::string name;
  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  const EncoderParams &encparams;
  int next_present = 0;
  std::map<int, std::vector<uint8_t>> waiting;  // frames that arrived early
};

#endif
