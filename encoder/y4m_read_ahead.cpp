/*
 * Runs a producer thread over a ring of frame buffers: Run waits for a free slot, Read fills it,
 * and the encoding side takes slots in order with Next and Release. The lock guards the counters
 * but not the pixels, since a slot belongs to one side at a time. The end of input, a stop or an
 * exception travels through the ring as its last frame.
 */
#include "y4m_read_ahead.h"

#include "y4m_picture_reader.h"
#include "yuv4mpeg.h"

namespace quarnkit {

namespace {

// A frame header's tags, freed however the read ends.
struct FrameInfo {
  FrameInfo() { y4m_init_frame_info(&fi); }
  ~FrameInfo() { y4m_fini_frame_info(&fi); }
  y4m_frame_info_t fi;
};

}  // namespace

Y4MReadAhead::Y4MReadAhead(Y4MInput &in, unsigned frames)
    : input(in), ring(frames > 0 ? frames : 1) {
  // Started in the body, when the ring and the locks that Run uses are already built.
  reader = std::thread([this] { Run(); });
}

Y4MReadAhead::~Y4MReadAhead() {
  {
    std::lock_guard<std::mutex> guard(lock);
    quitting = true;
  }
  frame_released.notify_one();
  reader.join();
}

const Y4MReadAhead::Frame &Y4MReadAhead::Next() {
  std::unique_lock<std::mutex> guard(lock);
  frame_read.wait(guard, [&] { return filled > 0; });
  return ring[first];
}

void Y4MReadAhead::Release() {
  {
    std::lock_guard<std::mutex> guard(lock);
    // The last frame stays in the ring, so a later Next returns it again instead of waiting for a
    // thread that has ended.
    if (filled == 0 || ring[first].Last())
      return;
    first = (first + 1) % ring.size();
    --filled;
  }
  frame_released.notify_one();
}

void Y4MReadAhead::Run() {
  for (size_t next = 0;; next = (next + 1) % ring.size()) {
    {
      std::unique_lock<std::mutex> guard(lock);
      frame_released.wait(guard, [&] { return quitting || filled < ring.size(); });
      if (quitting)
        return;
    }
    // The buffer is the reader's alone until it is counted as filled.
    Frame &frame = ring[next];
    Read(frame);
    {
      std::lock_guard<std::mutex> guard(lock);
      ++filled;
    }
    frame_read.notify_one();
    if (frame.Last())
      return;
  }
}

void Y4MReadAhead::Read(Frame &frame) {
  // An exception leaving the thread function would terminate the process.
  try {
    if (input.Stopped()) {
      frame.result = Y4M_RESULT_EOF;
      frame.stopped = true;
      return;
    }
    if (frame.planes[0].empty())
      for (int p = 0; p < 3; ++p)
        frame.planes[p].resize(static_cast<size_t>(y4m_si_get_plane_length(&input.si, p)));
    uint8_t *planes[3] = {frame.planes[0].data(), frame.planes[1].data(), frame.planes[2].data()};
    FrameInfo info;
    input.unit_started = false;
    frame.result = y4m_read_frame_cb(&input.source, &input.si, &info.fi, planes);
    frame.stopped = frame.result == Y4M_RESULT_EOF && !input.unit_started && input.Stopped();
  } catch (...) {
    frame.failure = std::current_exception();
  }
}

}  // namespace quarnkit
