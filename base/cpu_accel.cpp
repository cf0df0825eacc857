/*
 * Reads the processor's features through CPUID once, caches them, and lets buffer allocation and
 * kernel selection build on the result. cpu_accel() triggers detection on first use; bufalloc()
 * asks it whether to raise the shared alignment from 16 to 64 bytes. Separately, disable_simd()
 * reads the environment on each call and uses simd_name_ok() and parse_next() to match a kernel
 * name against the user's list.
 */
#include "cpu_accel.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "quarn_logging.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QUARN_X86 1
#endif

// A kernel whose name is not listed here cannot be switched off individually, only by "all". The
// closing null ends the loop in simd_name_ok.
const char *const disable_simd_flags[] = {
    "sad_00",         "sad_01",           "sad_10",           "sad_11",
    "sad_sub22",      "sad_sub44",        "bsad",             "variance",
    "sumsq",          "sumsq_sub22",      "bsumsq_sub22",     "bsumsq",
    "build_sub22_mests", "build_sub44_mests", "subsample_image", "find_best_one_pel",
    "quant_nonintra", "quant_weight_intra", "quant_weight_nonintra", "iquant_intra",
    "iquant_nonintra", "fdct",            "idct",
    nullptr,
};

namespace {

// Kept apart from the feature word because 0 is a valid result and must not cause a new detection.
bool detected = false;
uint32_t detected_features = 0;
size_t buffer_alignment = 16;
bool alignment_settled = false;

#if QUARN_X86
sigjmp_buf sse_probe_context;

void sse_probe_fault(int) { siglongjmp(sse_probe_context, 1); }

// Whether the operating system lets SSE instructions run: one SSE register
// move under an illegal-instruction handler.
bool os_supports_sse() {
  struct sigaction probe = {}, previous = {};
  probe.sa_handler = sse_probe_fault;
  sigemptyset(&probe.sa_mask);
  sigaction(SIGILL, &probe, &previous);
  bool supported = false;
  // The nonzero second argument saves the signal mask. SIGILL is blocked while its handler runs,
  // so without the restored mask it would stay blocked after the jump. On a fault, control returns
  // here with 1 and supported is still false.
  if (sigsetjmp(sse_probe_context, 1) == 0) {
    __asm__ volatile("movaps %%xmm0, %%xmm0" ::: "xmm0");
    supported = true;
  }
  sigaction(SIGILL, &previous, nullptr);
  return supported;
}

uint32_t detect_features() {
  unsigned eax, ebx, ecx, edx;
  // Every x86-64 processor has CPUID; __get_cpuid_max checks the ID flag on
  // 32-bit ones and returns 0 where there is none.
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf == 0)
    return 0;
  __cpuid(0, eax, ebx, ecx, edx);
  const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;  // "AuthenticAMD"
  __cpuid(1, eax, ebx, ecx, edx);
  if (!(edx & (1u << 23)))
    return 0;
  uint32_t features = CPU_MMX;
  if (edx & (1u << 25))
    features |= CPU_MMXEXT;
  // SSE needs the FXSR bit (24), the SSE bit (25) and a system that lets the instruction run; the
  // probe comes last, so it is skipped when either bit is clear.
  if ((edx & (1u << 24)) && (edx & (1u << 25)) && os_supports_sse())
    features |= CPU_SSE;
  const unsigned max_extended = __get_cpuid_max(0x80000000u, nullptr);
  if (max_extended <= 0x80000000u)
    return features;
  __cpuid(0x80000001u, eax, ebx, ecx, edx);
  if (edx & (1u << 31))
    features |= CPU_3DNOW;
  if (amd && (edx & (1u << 22)))
    features |= CPU_MMXEXT;
  return features;
}
#else
uint32_t detect_features() { return 0; }
#endif

}  // namespace

int cpu_accel() {
  if (!detected) {
    detected_features = detect_features();
    detected = true;
  }
  // With CPU_MMX present the int is negative, so callers must test bits, not the sign or a value
  // above 0.
  return static_cast<int>(detected_features);
}

void *bufalloc(size_t size) {
  if (!alignment_settled && (static_cast<uint32_t>(cpu_accel()) & (CPU_3DNOW | CPU_SSE))) {
    buffer_alignment = 64;
    alignment_settled = true;
  }
  constexpr size_t kPageSize = 4096;
  void *block = nullptr;
  if (posix_memalign(&block, buffer_alignment, size) != 0)
    block = nullptr;
  // A page boundary is a multiple of both 16 and 64, so this second attempt satisfies either
  // alignment.
  if (block == nullptr && posix_memalign(&block, kPageSize, size) != 0)
    block = nullptr;
  if (block != nullptr && reinterpret_cast<uintptr_t>(block) % buffer_alignment != 0) {
    free(block);
    if (posix_memalign(&block, kPageSize, size) != 0)
      block = nullptr;
  }
  if (block == nullptr)
    quarn_error_exit1("malloc of %d bytes failed", static_cast<int>(size));
  if (reinterpret_cast<uintptr_t>(block) % buffer_alignment != 0)
    quarn_error_exit1("could not allocate %d bytes aligned on a %d byte boundary",
                      static_cast<int>(size), static_cast<int>(buffer_alignment));
  return block;
}

int simd_name_ok(const char *name) {
  for (const char *const *flag = disable_simd_flags; *flag != nullptr; ++flag)
    if (strcasecmp(*flag, name) == 0)
      return 1;
  return 0;
}

char *parse_next(char **cursor, const char *delimiters) {
  if (*cursor == nullptr)
    return nullptr;
  char *token = *cursor;
  // Adjacent delimiters give empty tokens and blanks are kept: "bsad,,idct" yields "bsad", "" and
  // "idct".
  char *end = token + strcspn(token, delimiters);
  if (*end == '\0') {
    *cursor = nullptr;
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return token;
}

int disable_simd(const char *name) {
  const char *env = getenv("QUARNKIT_SIMD_DISABLE");
  if (env == nullptr)
    return 0;
  // Tested before the name check, so it also covers kernels absent from the table. It must be the
  // whole value, not one entry of a list.
  if (strcasecmp(env, "all") == 0)
    return 1;
  if (!simd_name_ok(name))
    return 0;
  // parse_next writes terminators into its input, so it works on a copy and leaves the environment
  // string intact.
  std::string copy = env;
  char *cursor = &copy[0];
  for (char *token = parse_next(&cursor, ","); token != nullptr;
       token = parse_next(&cursor, ","))
    if (strcasecmp(token, name) == 0)
      return 1;
  return 0;
}
