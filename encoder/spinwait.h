// Busy waiting for waits too short to sleep through: on a virtual machine
// a thread woken from a sleep starts 50 to 300 microseconds later.
#ifndef QUARN_SPINWAIT_H
#define QUARN_SPINWAIT_H

#include <chrono>

namespace quarnkit {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins while `busy()` holds, at most until `deadline`; true when `busy()`
// stopped holding in time.
template <class Busy>
bool spin_while(Busy busy, std::chrono::steady_clock::time_point deadline) {
  for (unsigned spins = 1; busy(); ++spins) {
    cpu_relax();
    if (spins % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
      return !busy();
  }
  return true;
}

}  // namespace quarnkit

#endif
