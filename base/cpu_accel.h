// Processor features, switching processor-specific kernels off by name, and
// aligned buffers for the vector kernels.
#ifndef QUARN_CPU_ACCEL_H
#define QUARN_CPU_ACCEL_H

#include <cstddef>
#include <cstdint>

// Feature bits of cpu_accel(); CPU_MMX is the sign bit.
constexpr uint32_t CPU_MMX = 0x80000000u;
constexpr uint32_t CPU_3DNOW = 0x40000000u;
constexpr uint32_t CPU_MMXEXT = 0x20000000u;
constexpr uint32_t CPU_SSE = 0x10000000u;

// The names of the kernels QUARNKIT_SIMD_DISABLE can switch off, null-terminated.
extern const char *const disable_simd_flags[];

// The features of this processor (detected once, then cached).
int cpu_accel();
// An aligned block (64 bytes once SSE or 3DNow! is seen, else 16), released
// with free(). Fatal when no block can be had.
void *bufalloc(size_t size);
// Nonzero when QUARNKIT_SIMD_DISABLE switches the named kernel off: "all",
// or a comma-separated list of names from disable_simd_flags.
int disable_simd(const char *name);
// Nonzero when the name is one of disable_simd_flags (any case).
int simd_name_ok(const char *name);
// The next token of *cursor up to one of the delimiters, cut in place;
// *cursor moves behind the delimiter, or becomes null at the end.
char *parse_next(char **cursor, const char *delimiters);

#endif
