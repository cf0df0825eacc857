// What the encoder kernel checks share: a variant record, kernel addresses
// for the selection checks, and a guard that keeps the library's selection
// lines out of the report.
#ifndef QUARN_TESTS_CHECKASM_ENCODER_CHECK_SUPPORT_H
#define QUARN_TESTS_CHECKASM_ENCODER_CHECK_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <vector>

#include "checkasm.h"
#include "quarn_logging.h"

namespace encoder_checks {

template <typename Fn>
struct Variant {
  const char *name;
  Fn fn;
  checkasm::Isa isa;
};

template <typename Fn>
const void *address(Fn fn) {
  return reinterpret_cast<const void *>(fn);
}

inline bool known(const std::vector<const void *> &kernels, const void *fn) {
  return std::find(kernels.begin(), kernels.end(), fn) != kernels.end();
}

// While alive, only errors of the library are shown: every table set-up
// announces its kernels, which would drown the report.
class ErrorsOnlyLog {
 public:
  ErrorsOnlyLog() : previous_(quarn_log_set_handler(errors_only)) {}
  ~ErrorsOnlyLog() { quarn_log_set_handler(previous_); }
  ErrorsOnlyLog(const ErrorsOnlyLog &) = delete;
  ErrorsOnlyLog &operator=(const ErrorsOnlyLog &) = delete;

 private:
  static void errors_only(int level, const char *message) {
    if (level >= QUARN_LOG_ERROR) std::fprintf(stderr, "%s\n", message);
  }
  quarn_log_handler previous_;
};

}  // namespace encoder_checks

#endif
