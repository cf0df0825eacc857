// Reading a YUV4MPEG2 input's frames ahead of the encoder, on a thread of
// their own, into a few buffers: a producer that writes into a pipe and
// the encoder then work at the same time instead of taking turns.
#ifndef QUARN_Y4M_READ_AHEAD_H
#define QUARN_Y4M_READ_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnkit {

struct Y4MInput;

class Y4MReadAhead {
 public:
  // One frame as the input gave it, or how the input ended there.
  struct Frame {
    std::vector<uint8_t> planes[3];
    // y4m_read_frame_cb's result (Y4M_RESULT_EOF at a stop).
    int result = 0;
    // The input ended at a frame boundary because a stop was asked for.
    bool stopped = false;
    // What the reading threw (a fatal-error handler's exception), to be
    // thrown again on the encoding thread at this frame.
    std::exception_ptr failure;
    // No frame follows this one.
    bool Last() const { return result != 0 || stopped || failure != nullptr; }
  };

  // Starts reading `input` into `frames` buffers (at least 1). The thread
  // takes the caller's signal mask: a stop signal that it alone takes
  // wakes a read waiting on a pipe.
  Y4MReadAhead(Y4MInput &input, unsigned frames);
  // Waits for the read under way: one from a silent pipe lasts until the
  // writer writes or closes it.
  ~Y4MReadAhead();
  Y4MReadAhead(const Y4MReadAhead &) = delete;
  Y4MReadAhead &operator=(const Y4MReadAhead &) = delete;

  // The next frame, once it is read; the last one again once it came.
  const Frame &Next();
  // The frame Next gave is no longer needed (nothing for the last one).
  void Release();

 private:
  void Run();
  void Read(Frame &frame);

  Y4MInput &input;
  std::vector<Frame> ring;
  size_t first = 0;   // the frame Next gives
  size_t filled = 0;  // frames read and not released, from `first` on
  bool quitting = false;
  std::mutex lock;
  std::condition_variable frame_read;
  std::condition_variable frame_released;
  std::thread reader;
};

}  // namespace quarnkit

#endif
