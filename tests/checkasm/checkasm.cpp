/*
 * Runs the bookkeeping behind the kernel checks: input patterns, processor detection, failure
 * reports and timings. A family calls variant() first, which sets the names and resets the failure
 * count that later mismatches and speeds are filed under. Every Check seeds its own generator from
 * one process-wide value, so a family's inputs do not depend on which families ran before it.
 * Skips and speeds are collected and printed by the destructor.
 */
#include "checkasm.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace checkasm {

const char *isa_name(Isa isa) {
  return isa == Isa::avx2 ? "avx2" : "sse2";
}

bool cpu_has(Isa isa) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (isa) {
    case Isa::sse2:
      return __builtin_cpu_supports("sse2");
    case Isa::avx2:
      return __builtin_cpu_supports("avx2");
  }
#endif
  (void)isa;
  // Reached on other architectures, where every variant is therefore skipped.
  return false;
}

uint32_t seed() {
  static const uint32_t value = [] {
    const char *text = std::getenv("QUARN_CHECKASM_SEED");
    // Base 0 accepts decimal and 0x forms. Text that is no number gives 0, which Random replaces
    // because its shifts and xors would never leave zero.
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20261221u;
  }();
  return value;
}

const char *fill_name(Fill fill) {
  switch (fill) {
    case Fill::random:
      return "random";
    case Fill::zeros:
      return "zeros";
    case Fill::max:
      return "255s";
    case Fill::extremes:
      return "0/255";
    case Fill::grey:
      return "grey";
  }
  return "?";
}

void Buffer::fill(Fill fill, Random &rng) {
  // Some patterns draw one number per byte and others none, so changing a pattern or the order of
  // fills changes all later inputs for the same seed.
  for (size_t i = 0; i < size_; ++i) {
    switch (fill) {
      case Fill::random:
        data_[i] = rng.byte();
        break;
      case Fill::zeros:
        data_[i] = 0;
        break;
      case Fill::max:
        data_[i] = 255;
        break;
      case Fill::extremes:
        data_[i] = (rng.next() & 0x100) ? 255 : 0;
        break;
      case Fill::grey:
        data_[i] = static_cast<uint8_t>(rng.range(120, 136));
        break;
    }
  }
}

Check::Check(const char *family) : family_(family), rng_(seed()) {}

Check::~Check() {
  for (const auto &s : skipped_) std::printf("  %-22s skipped (processor lacks it)\n", s.c_str());
  // The factor is reference over variant: 80 ns against 20 ns prints 4.00x. A zero time prints
  // 0.00x instead of dividing by it.
  for (const auto &s : speeds_)
    std::printf("  %-22s %-28s %8.1f ns -> %8.1f ns  %6.2fx\n", s.kernel.c_str(), s.variant.c_str(),
                s.ref_ns, s.var_ns, s.var_ns > 0 ? s.ref_ns / s.var_ns : 0.0);
  std::fflush(stdout);
}

bool Check::variant(const char *kernel, const char *variant_name, Isa isa) {
  kernel_ = kernel;
  variant_ = variant_name;
  variant_failures_ = 0;
  if (!cpu_has(isa)) {
    skipped_.push_back(std::string(variant_name) + " (" + isa_name(isa) + ")");
    return false;
  }
  ++variants_run_;
  return true;
}

void Check::expect(bool condition, const std::string &what) {
  if (!condition) mismatch(what, "stated difference violated");
}

void Check::mismatch(const std::string &what, const std::string &detail) {
  constexpr int kReported = 5;
  // Counts every mismatch but reports the first five. ADD_FAILURE does not stop the test, so the
  // remaining variants still run.
  if (variant_failures_++ < kReported)
    ADD_FAILURE() << family_ << ": " << variant_ << " differs from " << kernel_ << " (" << what
                  << "): " << detail << " [QUARN_CHECKASM_SEED=" << seed() << "]";
}

double Check::cpu_ns() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void Check::record_speed(double ref_ns, double var_ns) {
  // Uses the names set by the latest variant() call.
  speeds_.push_back(Speed{kernel_, variant_, ref_ns, var_ns});
}

}  // namespace checkasm
