/*
 * Opens the program's output files and ends the process when one cannot be opened or written.
 * Reconstructed frames may arrive out of display order: FrameReconstructed crops each one, parks
 * it in `waiting` and hands WriteFrame those whose turn has come. WriteFrame opens the file
 * through CreateOutput at the first frame, and the destructor writes what is left before it closes
 * the file.
 */
#include "quarnpress_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "encoderparams.h"
#include "imageplanes.h"
#include "mpeg2encoptions.h"
#include "mpegconsts.h"
#include "quarn_logging.h"

namespace quarnkit {


// ---- outputs ----

int CreateOutput(const std::string &path) {
  if (path == "-")
    return STDOUT_FILENO;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    quarn_error("Cannot create '%s': %s", path.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
  return fd;
}

void ProgramElemStrmWriter::OutputFailed(const std::string &message) {
  quarn_error("%s", message.c_str());
  exit(EXIT_OUTPUT_ERROR);
}

// ---- reconstruction ----

Y4MReconWriter::Y4MReconWriter(std::string out_path, const y4m_stream_info_t &input_si,
                               const EncoderParams &params)
    : path(std::move(out_path)), encparams(params) {
  // `encparams` is held by reference, so the parameters must outlive the writer.
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  y4m_copy_stream_info(&si, &input_si);
  y4m_xtag_clearlist(y4m_si_xtags(&si));
  y4m_si_set_chroma(&si, Y4M_CHROMA_420MPEG2);
}

Y4MReconWriter::~Y4MReconWriter() {
  // Frames still waiting (never the case for a complete stream) go out in order.
  for (auto &entry : waiting)
    WriteFrame(entry.second);
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
  // Leaves out -1, when no frame was written, and standard output, which is not this writer's to
  // close.
  if (fd > STDOUT_FILENO)
    close(fd);
}

void Y4MReconWriter::FrameReconstructed(int present, ImagePlanes &frame) {
  std::vector<uint8_t> cropped;
  const int w = y4m_si_get_width(&si), h = y4m_si_get_height(&si);
  const int strides[3] = {encparams.buffer_width, encparams.buffer_chroma_width,
                          encparams.buffer_chroma_width};
  for (int p = 0; p < 3; ++p) {
    const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
    for (int y = 0; y < ph; ++y) {
      const uint8_t *row = frame.Plane(p) + static_cast<long>(y) * strides[p];
      cropped.insert(cropped.end(), row, row + pw);
    }
  }
  // Numbers must run from 0 without gaps, as a missing one holds back all later frames until the
  // destructor. If 0, 3, 1, 2 arrive, 3 waits until 2 is written.
  waiting[present] = std::move(cropped);
  while (!waiting.empty() && waiting.begin()->first == next_present) {
    WriteFrame(waiting.begin()->second);
    waiting.erase(waiting.begin());
    ++next_present;
  }
}

void Y4MReconWriter::WriteFrame(const std::vector<uint8_t> &frame) {
  // The cropped planes lie back to back: at 1920x1080 the chroma planes start at bytes 2073600 and
  // 2592000.
  const int w = y4m_si_get_width(&si), h = y4m_si_get_height(&si);
  uint8_t *planes[3] = {const_cast<uint8_t *>(frame.data()),
                        const_cast<uint8_t *>(frame.data()) + static_cast<long>(w) * h,
                        const_cast<uint8_t *>(frame.data()) + static_cast<long>(w) * h +
                            static_cast<long>(w / 2) * (h / 2)};
  if (fd < 0) {
    fd = CreateOutput(path);
    if (y4m_write_stream_header(fd, &si) != Y4M_RESULT_OK) {
      quarn_error("Writing %s failed: %s", path.c_str(), strerror(errno));
      exit(EXIT_OUTPUT_ERROR);
    }
  }
  if (y4m_write_frame(fd, &si, &fi, planes) != Y4M_RESULT_OK) {
    quarn_error("Writing %s failed: %s", path.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
}

}  // namespace quarnkit
