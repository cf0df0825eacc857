// The quarnpress program's adapters beyond the library's own (YUV4MPEG2
// frames in, the elementary stream out): its failure exit for the stream,
// and the reconstruction as YUV4MPEG2.
#ifndef QUARNPRESS_IO_H
#define QUARNPRESS_IO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file_elemstrm_writer.h"
#include "seqencoder.h"
#include "y4m_picture_reader.h"
#include "yuv4mpeg.h"

namespace quarnkit {

// Exit statuses besides 0 (success) and 1 (the library's fatal errors and
// unusable options or input).
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_OUTPUT_ERROR = 3;
constexpr int EXIT_INPUT_DAMAGED = 4;  // the stream ends at the last whole frame

// The elementary stream as the program writes it: a file that cannot be
// created or written ends the run with EXIT_OUTPUT_ERROR.
class ProgramElemStrmWriter : public FileElemStrmWriter {
 public:
  using FileElemStrmWriter::FileElemStrmWriter;

 protected:
  void OutputFailed(const std::string &message) override;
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
