/*
 * Reads a YUV4MPEG2 stream through the library's callback reader, one frame at a time into buffers
 * that are reused for the whole stream. The stream header must be read first, because describing
 * the stream, sizing the buffers and reading frames all rely on the stream info it fills. In field
 * mode the library fills separate upper and lower buffers, which are then woven into the same
 * frame planes that whole-frame mode reads into directly.
 */
#include "y4minfo_scan.h"

#include <cstring>
#include <new>

#include "quarn_logging.h"

Y4mScan::Y4mScan(y4m_cb_reader_t *source, bool fields, size_t memory_limit)
    : source_(source), fields_(fields), memory_limit_(memory_limit) {
  y4m_init_stream_info(&si_);
  y4m_init_frame_info(&fi_);
}

Y4mScan::~Y4mScan() {
  y4m_fini_frame_info(&fi_);
  y4m_fini_stream_info(&si_);
}

int Y4mScan::read_stream_header() { return y4m_read_stream_header_cb(source_, &si_); }

void Y4mScan::describe_stream() const {
  y4m_log_stream_info(QUARN_LOG_INFO, "", &si_);
  for (int i = 0; i < y4m_xtag_count(&si_.x_tags); ++i)
    quarn_info("   extra tag:  %s", y4m_xtag_get(&si_.x_tags, i));
}

size_t Y4mScan::buffer_bytes() const {
  size_t total = 0;
  for (int p = 0; p < plane_count_; ++p)
    total += planes_[p].size + upper_[p].size + lower_[p].size;
  return total;
}

namespace {

bool allocate(size_t size, std::unique_ptr<uint8_t[]> *data) {
  // The nothrow form turns failure into a null pointer, which the return value reports.
  data->reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  return *data != nullptr;
}

}  // namespace

// The header has passed the library's checks, so every plane length is
// known and small enough to compute in size_t without wrapping.
bool Y4mScan::allocate_buffers() {
  const int planes = y4m_si_get_plane_count(&si_);
  size_t needed = 0;
  for (int p = 0; p < planes; ++p)
    needed += static_cast<size_t>(y4m_si_get_plane_length(&si_, p));
  if (fields_)
    needed *= 2;  // the two fields, and the frame they are interleaved into
  // Checked before anything is allocated, so a refused stream holds no buffers.
  if (needed > memory_limit_)
    return false;
  for (int p = 0; p < planes; ++p) {
    const size_t w = y4m_si_get_plane_width(&si_, p), h = y4m_si_get_plane_height(&si_, p);
    planes_[p].size = w * h;
    // The upper field takes the extra row of an odd height: h = 5 gives 3 upper rows and 2 lower.
    upper_[p].size = fields_ ? w * ((h + 1) / 2) : 0;
    lower_[p].size = fields_ ? w * (h / 2) : 0;
    if (!allocate(planes_[p].size, &planes_[p].data) ||
        (fields_ && (!allocate(upper_[p].size, &upper_[p].data) ||
                     !allocate(lower_[p].size, &lower_[p].data)))) {
      for (int q = 0; q <= p; ++q) {
        planes_[q] = Buffer();
        upper_[q] = Buffer();
        lower_[q] = Buffer();
      }
      return false;
    }
  }
  // Set only on success, since read_frame() takes zero to mean the buffers are still to be
  // allocated.
  plane_count_ = planes;
  return true;
}

void Y4mScan::interleave_fields() {
  for (int p = 0; p < plane_count_; ++p) {
    const size_t w = y4m_si_get_plane_width(&si_, p), h = y4m_si_get_plane_height(&si_, p);
    // Even rows come from the upper field and odd ones from the lower: row 4 is upper row 2, row 3
    // is lower row 1.
    for (size_t y = 0; y < h; ++y)
      memcpy(planes_[p].data.get() + y * w,
             (y % 2 ? lower_[p] : upper_[p]).data.get() + (y / 2) * w, w);
  }
}

int Y4mScan::read_frame() {
  int err = y4m_read_frame_header_cb(source_, &si_, &fi_);
  if (err != Y4M_RESULT_OK)
    return err;
  if (plane_count_ == 0 && !allocate_buffers())
    return kOutOfMemory;
  uint8_t *frame[Y4M_MAX_PLANES] = {}, *upper[Y4M_MAX_PLANES] = {}, *lower[Y4M_MAX_PLANES] = {};
  for (int p = 0; p < plane_count_; ++p) {
    frame[p] = planes_[p].data.get();
    upper[p] = upper_[p].data.get();
    lower[p] = lower_[p].data.get();
  }
  err = fields_ ? y4m_read_fields_data_cb(source_, &si_, &fi_, upper, lower)
                : y4m_read_frame_data_cb(source_, &si_, &fi_, frame);
  if (err != Y4M_RESULT_OK)
    return err;
  if (fields_)
    interleave_fields();
  // Reached only after complete picture data, so a truncated frame is not counted.
  ++frames_;
  return Y4M_RESULT_OK;
}
