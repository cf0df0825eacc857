#include "x86_features.h"

namespace quarnkit {

int x86_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Checks the CPUID bit and that the operating system saves the YMM state;
  // the explicit initialisation makes it safe however early it is called.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
  return 0;
#endif
}

}  // namespace quarnkit
