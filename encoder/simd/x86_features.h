// Processor extensions beyond the feature bits of cpu_accel() that the
// encoder's kernels select on: AVX2, reached through target attributes.
#ifndef QUARN_SIMD_X86_FEATURES_H
#define QUARN_SIMD_X86_FEATURES_H

namespace quarnkit {

// Nonzero when the processor and operating system run AVX2 code.
int x86_has_avx2();

}  // namespace quarnkit

#endif
