/*
 * Turns a YUV4MPEG2 stream read from a descriptor into padded picture planes for the encoder.
 * Opening the input consumes the stream header, whose sizes the parameter and frame steps rely on,
 * so it comes first. Frames then arrive either by a direct read or through the read-ahead, and
 * both routes meet in one delivery step that handles end, stop and damage and copies the planes.
 * The flag unit_started, cleared before a header or direct frame read and set by its first bytes,
 * separates a stop between units from a break inside one.
 */
#include "y4m_picture_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "encoderparams.h"
#include "imageplanes.h"
#include "mpeg2encoptions.h"
#include "mpegconsts.h"
#include "quarn_logging.h"
#include "y4m_read_ahead.h"

namespace quarnkit {

Y4MInput::Y4MInput() { y4m_init_stream_info(&si); }

Y4MInput::~Y4MInput() {
  y4m_fini_stream_info(&si);
  if (owns_fd)
    close(fd);
}

namespace {

// Reads the input descriptor like y4m_read, except that a stop asked for
// while a read waits at a frame boundary ends the input there (as if it
// ended); once a frame has begun, it is read to its end.
int ReadInputBytes(void *data, void *buf, size_t len) {
  auto &input = *static_cast<Y4MInput *>(data);
  uint8_t *p = static_cast<uint8_t *>(buf);
  while (len > 0) {
    const ssize_t n = read(input.fd, p, len);
    // A positive result counts the bytes still missing at end of input and a negative one marks a
    // system error: 100 wanted and 60 delivered before the end gives 40.
    if (n == 0)
      return static_cast<int>(len);
    if (n < 0) {
      if (errno != EINTR)
        return -static_cast<int>(len);
      // A blocked read notices a stop only when a signal interrupts it. Without a stop, or with
      // part of the unit already consumed, the read is simply retried.
      if (!input.unit_started && input.Stopped())
        return static_cast<int>(len);
      continue;
    }
    input.unit_started = true;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

bool Y4MInput::Open(const std::string &path) {
  name = path == "-" ? "standard input" : path;
  fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY);
  if (fd < 0)
    quarn_error_exit1("Cannot open input '%s': %s", path.c_str(), strerror(errno));
  // The destructor closes only a descriptor marked as owned, so standard input, like one passed to
  // OpenDescriptor, stays open.
  owns_fd = fd != STDIN_FILENO;
  source = {this, ReadInputBytes};
  return ReadStreamHeader();
}

bool Y4MInput::OpenDescriptor(int descriptor, const std::string &input_name) {
  name = input_name;
  fd = descriptor;
  owns_fd = false;
  source = {this, ReadInputBytes};
  return ReadStreamHeader();
}

bool Y4MInput::ReadStreamHeader() {
  // Accept every chroma mode in the header, so that one other than 4:2:0
  // gets the clear message below rather than "unsupported features".
  y4m_accept_extensions(1);
  unit_started = false;
  const int err = y4m_read_stream_header_cb(&source, &si);
  // False means a stop came before any header byte; a failure after the first byte is reported as
  // an error even if a stop is pending.
  if (err != Y4M_RESULT_OK && !unit_started && Stopped())
    return false;
  if (err != Y4M_RESULT_OK) {
    const std::string tag = y4m_refused_tag();
    quarn_error_exit1("Could not read a YUV4MPEG2 stream header from %s: %s%s", name.c_str(),
                      y4m_strerr(err), tag.empty() ? "" : (" (" + tag + ")").c_str());
  }
  const int chroma = y4m_si_get_chroma(&si);
  if (chroma != Y4M_CHROMA_420JPEG && chroma != Y4M_CHROMA_420MPEG2 &&
      chroma != Y4M_CHROMA_420PALDV)
    quarn_error_exit1("%s has %s chroma; MPEG-1/2 encoding needs 4:2:0 (convert it first, "
                      "e.g. ffmpeg -pix_fmt yuv420p)",
                      name.c_str(), y4m_chroma_description(chroma));
  return true;
}

Y4MPictureReader::Y4MPictureReader(EncoderParams &params, Y4MInput &in, int read_ahead_frames)
    : PictureReader(params), input(in) {
  y4m_init_frame_info(&fi);
  if (read_ahead_frames > 0)
    read_ahead.reset(new Y4MReadAhead(input, static_cast<unsigned>(read_ahead_frames)));
}

Y4MPictureReader::~Y4MPictureReader() { y4m_fini_frame_info(&fi); }

void Y4MPictureReader::StreamPictureParams(MPEG2EncInVidParams &strm) {
  describe_input(input.si, strm);
}

void describe_input(const y4m_stream_info_t &si, MPEG2EncInVidParams &strm) {
  strm.horizontal_size = y4m_si_get_width(&si);
  strm.vertical_size = y4m_si_get_height(&si);
  strm.frame_rate_code = static_cast<int>(mpeg_framerate_code(y4m_si_get_framerate(&si)));
  const int interlace = y4m_si_get_interlace(&si);
  // Progressive, top-first and bottom-first (0 to 2) pass through; mixed or unknown interlacing
  // becomes -1.
  strm.interlacing_code = interlace >= 0 && interlace <= 2 ? interlace : -1;
  strm.aspect_ratio_code = static_cast<int>(mpeg_guess_mpeg_aspect_code(
      2, y4m_si_get_sampleaspect(&si), strm.horizontal_size, strm.vertical_size));
}

namespace {

// Copies a w x h plane into a buffer of the given stride and fills the
// coded area beyond it (up to cw x ch) by repeating the last column and
// row, so partial macroblocks code without artificial edges.
void copy_padded(const uint8_t *src, int w, int h, uint8_t *dst, int stride, int cw, int ch) {
  // Source rows are packed at w bytes. With w = 718 and cw = 720, columns 718 and 719 repeat
  // column 717. Needs w and h of at least 1 and cw no smaller than w, as the fill length is
  // unsigned.
  for (int y = 0; y < h; ++y) {
    uint8_t *row = dst + static_cast<long>(y) * stride;
    memcpy(row, src + static_cast<long>(y) * w, w);
    memset(row + w, row[w - 1], cw - w);
  }
  // Runs after the rows are widened, so copying cw bytes of row h - 1 fills the bottom right
  // corner too.
  for (int y = h; y < ch; ++y)
    memcpy(dst + static_cast<long>(y) * stride, dst + static_cast<long>(h - 1) * stride, cw);
}

}  // namespace

bool Y4MPictureReader::FetchFrame(ImagePlanes &frame) {
  if (read_ahead) {
    const Y4MReadAhead::Frame &read = read_ahead->Next();
    // An exception stored with the frame is raised here, in the thread that fetches pictures.
    if (read.failure)
      std::rethrow_exception(read.failure);
    const bool end = Deliver(read.result, read.stopped, read.planes, frame);
    // Released only after Deliver has copied the planes, since `read` refers to the read-ahead's
    // own frame.
    read_ahead->Release();
    return end;
  }
  if (input.Stopped()) {
    stopped = true;
    return true;
  }
  // Only the direct route needs these buffers; they are sized once, from the stream header, and
  // reused for later frames.
  if (planes[0].empty())
    for (int p = 0; p < 3; ++p)
      planes[p].resize(static_cast<size_t>(y4m_si_get_plane_length(&input.si, p)));
  uint8_t *ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  input.unit_started = false;
  const int err = y4m_read_frame_cb(&input.source, &input.si, &fi, ptrs);
  return Deliver(err, err == Y4M_RESULT_EOF && !input.unit_started && input.Stopped(), planes,
                 frame);
}

// Returns true when the stream is over, leaving `frame` untouched. Since frames_fetched grows only
// after a full copy, it is also the zero-based number of the frame at hand: a failure at 3 follows
// three whole frames.
bool Y4MPictureReader::Deliver(int err, bool stop_seen, const std::vector<uint8_t> *from,
                               ImagePlanes &frame) {
  if (err == Y4M_RESULT_EOF) {
    stopped = stop_seen;
    return true;
  }
  if (err != Y4M_RESULT_OK) {
    // A truncated or unreadable input ends the stream with a warning only; other errors also set
    // `damaged`.
    if (err == Y4M_RESULT_SYSTEM || err == Y4M_RESULT_UNEXPECTED_EOF) {
      quarn_warn("Input ends inside frame %d (%s); the stream ends after the %d whole frames",
                 frames_fetched, y4m_strerr(err), frames_fetched);
    } else {
      quarn_error("Frame %d of %s is damaged (%s); the stream ends after the %d frames before it",
                  frames_fetched, input.name.c_str(), y4m_strerr(err), frames_fetched);
      damaged = true;
    }
    return true;
  }
  const int w = y4m_si_get_width(&input.si), h = y4m_si_get_height(&input.si);
  copy_padded(from[0].data(), w, h, frame.Plane(0), encparams.buffer_width,
              encparams.coded_width, encparams.coded_height);
  for (int c = 1; c <= 2; ++c)
    copy_padded(from[c].data(), y4m_si_get_plane_width(&input.si, c),
                y4m_si_get_plane_height(&input.si, c), frame.Plane(c),
                encparams.buffer_chroma_width, encparams.coded_chroma_width,
                encparams.coded_chroma_height);
  ++frames_fetched;
  return false;
}

}  // namespace quarnkit
