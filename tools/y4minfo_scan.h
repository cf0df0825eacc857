// The reading side of y4minfo: one YUV4MPEG2 stream from a byte source,
// header then frames, whole or as two fields. Kept apart from the program so
// that the fuzz target runs exactly this path.
#ifndef QUARN_TOOLS_Y4MINFO_SCAN_H
#define QUARN_TOOLS_Y4MINFO_SCAN_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "yuv4mpeg.h"

class Y4mScan {
 public:
  // Beside the Y4M_RESULT_* codes: a frame's buffers could not be had.
  static constexpr int kOutOfMemory = -1;

  // Reads from `source`, which must outlive the scan. With `fields` each frame
  // is read as its two fields and interleaved again. `memory_limit` bounds
  // the bytes of frame buffers the scan may hold (what the stream's header
  // may cost beyond the library's own frame-size limit).
  Y4mScan(y4m_cb_reader_t *source, bool fields,
          size_t memory_limit = std::numeric_limits<size_t>::max());
  ~Y4mScan();
  Y4mScan(const Y4mScan &) = delete;
  Y4mScan &operator=(const Y4mScan &) = delete;

  // A Y4M_RESULT_* code.
  int read_stream_header();
  // Logs the stream's description and extra tags at info level.
  void describe_stream() const;
  // The next frame: Y4M_RESULT_OK, Y4M_RESULT_EOF at the clean end of the
  // stream, another Y4M_RESULT_* code, or kOutOfMemory. Buffers are taken
  // when the first frame header has arrived, not on the stream header's word.
  int read_frame();

  const y4m_stream_info_t &stream() const { return si_; }
  // Frames read completely so far.
  long frames() const { return frames_; }
  // The last frame's planes, in stream order.
  int plane_count() const { return plane_count_; }
  const uint8_t *plane_data(int p) const { return planes_[p].data.get(); }
  size_t plane_size(int p) const { return planes_[p].size; }
  // Bytes the frame buffers take (0 before the first frame).
  size_t buffer_bytes() const;

 private:
  // Left uninitialised on purpose: pages are touched only as frame data
  // arrives, so a short file claiming large frames stays small in memory.
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
  };

  bool allocate_buffers();
  void interleave_fields();

  y4m_cb_reader_t *source_;
  bool fields_;
  size_t memory_limit_;
  y4m_stream_info_t si_;
  y4m_frame_info_t fi_;
  long frames_ = 0;
  int plane_count_ = 0;
  Buffer planes_[Y4M_MAX_PLANES], upper_[Y4M_MAX_PLANES], lower_[Y4M_MAX_PLANES];
};

#endif
