// In-memory byte sources and sinks for the YUV4MPEG2 tests.
#ifndef QUARN_TESTS_Y4M_TEST_SUPPORT_H
#define QUARN_TESTS_Y4M_TEST_SUPPORT_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "yuv4mpeg.h"

// Serves `bytes` through the reader contract; fails (negative result) once
// `fail_after` bytes have been delivered, if set.
struct MemorySource {
  std::string bytes;
  size_t position = 0;
  size_t fail_after = std::string::npos;
  // The length of every read asked for, including short and failing ones, so a test can check how
  // the reader was called.
  std::vector<size_t> requests;
  // Holds this object's own address, so the source must stay where it was built while the reader
  // is in use.
  y4m_cb_reader_t reader{this, &MemorySource::Read};

  explicit MemorySource(std::string b) : bytes(std::move(b)) {}
  static int Read(void *data, void *buf, size_t len) {
    auto *self = static_cast<MemorySource *>(data);
    self->requests.push_back(len);
    size_t available = self->bytes.size() - self->position;
    bool failing = false;
    // Only a read that would pass the limit fails, and it still delivers the bytes before it. With
    // 10 bytes and fail_after 4, a first read of 6 copies 4 and returns -2.
    if (self->fail_after != std::string::npos &&
        self->position + std::min(len, available) > self->fail_after) {
      available = self->fail_after > self->position ? self->fail_after - self->position : 0;
      failing = true;
    }
    const size_t n = std::min(len, available);
    memcpy(buf, self->bytes.data() + self->position, n);
    self->position += n;
    const int missing = static_cast<int>(len - n);
    // Zero means complete, positive is the number of bytes missing at the end of the data,
    // negative is a failure.
    return failing && missing > 0 ? -missing : missing;
  }
};

struct MemorySink {
  std::string bytes;
  size_t fail_after = std::string::npos;
  y4m_cb_writer_t writer{this, &MemorySink::Write};

  static int Write(void *data, const void *buf, size_t len) {
    auto *self = static_cast<MemorySink *>(data);
    // All or nothing: a write crossing the limit stores no bytes, while one ending exactly on it
    // succeeds.
    if (self->fail_after != std::string::npos && self->bytes.size() + len > self->fail_after)
      return -static_cast<int>(len);
    self->bytes.append(static_cast<const char *>(buf), len);
    return 0;
  }
};

// RAII wrappers so that every test finalises what it initialised.
struct StreamInfo {
  y4m_stream_info_t si;
  StreamInfo() { y4m_init_stream_info(&si); }
  ~StreamInfo() { y4m_fini_stream_info(&si); }
  // Lets a test write &s wherever the library expects the C record; the wrapper's own address
  // needs std::addressof.
  y4m_stream_info_t *operator&() { return &si; }
};

struct FrameInfo {
  y4m_frame_info_t fi;
  FrameInfo() { y4m_init_frame_info(&fi); }
  ~FrameInfo() { y4m_fini_frame_info(&fi); }
  y4m_frame_info_t *operator&() { return &fi; }
};

// Restores the library-wide switches after a test changes them.
struct SwitchGuard {
  // A negative argument only queries. The values are captured here, so create the guard before the
  // first change.
  int unknown_tags = y4m_allow_unknown_tags(-1);
  int extensions = y4m_accept_extensions(-1);
  ~SwitchGuard() {
    y4m_allow_unknown_tags(unknown_tags);
    y4m_accept_extensions(extensions);
    y4m_set_allocators(nullptr, nullptr);
  }
};

#endif
