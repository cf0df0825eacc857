// How far the reconstruction of a picture has come, macroblock by
// macroblock, while the coding thread is still coding it: the coding marks
// each macroblock whose levels are final, and any thread that needs a part
// of the reconstruction (workers reconstructing behind the coding, or the
// next picture's motion search reading the rows it searches) reconstructs
// what is coded there itself. Each macroblock is reconstructed exactly once
// (its inverse quantisation works in place on its levels), by whichever
// thread claims it first.
#ifndef QUARN_RECONSTRUCTION_PROGRESS_H
#define QUARN_RECONSTRUCTION_PROGRESS_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "spinwait.h"

namespace quarnkit {

class ReconstructionProgress {
 public:
  // `count` macroblocks, all reconstructed (a picture nobody codes now).
  explicit ReconstructionProgress(size_t count)
      : states(new std::atomic<unsigned char>[count]), count(count) {
    for (size_t k = 0; k < count; ++k)
      states[k].store(kReconstructed, std::memory_order_relaxed);
    done.store(count, std::memory_order_relaxed);
  }
  ReconstructionProgress(const ReconstructionProgress &) = delete;
  ReconstructionProgress &operator=(const ReconstructionProgress &) = delete;

  // A new coding begins: nothing is coded. (No other thread may use the
  // progress meanwhile.)
  void Clear() {
    for (size_t k = 0; k < count; ++k)
      states[k].store(kNotCoded, std::memory_order_relaxed);
    done.store(0, std::memory_order_release);
  }

  // Macroblock k's levels are final (everything the coding wrote before is
  // seen by whoever reconstructs it).
  void MarkCoded(size_t k) { states[k].store(kCoded, std::memory_order_release); }
  // Macroblock k was reconstructed by the coding thread itself.
  void MarkReconstructed(size_t k) { states[k].store(kReconstructed, std::memory_order_release); }

  // Waits until macroblock k is coded, then reconstructs it with
  // `reconstruct(k)` unless another thread has claimed it, whose work it
  // then waits for.
  template <class Reconstruct>
  void ReconstructOnce(size_t k, Reconstruct reconstruct) {
    Claim(k, reconstruct);
    WaitFor(k, kReconstructed);
  }

  // Returns once macroblocks [0, end) are reconstructed, reconstructing
  // those that are coded and unclaimed on the way: threads that need the
  // same rows share their work instead of queueing behind one another.
  template <class Reconstruct>
  void ReconstructUpTo(size_t end, Reconstruct reconstruct) {
    if (end > count)
      end = count;
    const size_t first = done.load(std::memory_order_acquire);
    if (first >= end)
      return;
    for (size_t k = first; k < end; ++k)
      Claim(k, reconstruct);
    for (size_t k = first; k < end; ++k)
      WaitFor(k, kReconstructed);
    size_t seen = first;
    while (seen < end && !done.compare_exchange_weak(seen, end, std::memory_order_acq_rel))
      ;
  }

 private:
  enum : unsigned char { kNotCoded, kCoded, kReconstructing, kReconstructed };

  template <class Reconstruct>
  void Claim(size_t k, Reconstruct &reconstruct) {
    WaitFor(k, kCoded);
    unsigned char state = kCoded;
    if (states[k].compare_exchange_strong(state, kReconstructing, std::memory_order_acquire)) {
      reconstruct(k);
      states[k].store(kReconstructed, std::memory_order_release);
    }
  }

  // The other side is mostly a microsecond or two away: spin, and yield
  // only when it seems to have lost its processor.
  void WaitFor(size_t k, unsigned char at_least) const {
    for (int spins = 0; states[k].load(std::memory_order_acquire) < at_least; ++spins) {
      if (spins < (1 << 16))
        cpu_relax();
      else
        std::this_thread::yield();
    }
  }

  std::unique_ptr<std::atomic<unsigned char>[]> states;
  const size_t count;
  // Every macroblock before this one is known to be reconstructed.
  std::atomic<size_t> done{0};
};

}  // namespace quarnkit

#endif
