// For tests of a client that goes on after a fatal error: while a
// FatalThrows lives, the library's fatal errors throw Fatal instead of
// ending the process, and its log is silent.
#ifndef QUARN_TESTS_FATAL_THROWS_H
#define QUARN_TESTS_FATAL_THROWS_H

#include <stdexcept>

#include "quarn_logging.h"

struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FatalThrows {
 public:
  FatalThrows()
      : previous_fatal_(quarn_set_fatal_handler(Throw)), previous_log_(quarn_log_set_handler(Quiet)) {}
  ~FatalThrows() {
    quarn_set_fatal_handler(previous_fatal_);
    quarn_log_set_handler(previous_log_);
  }
  FatalThrows(const FatalThrows &) = delete;
  FatalThrows &operator=(const FatalThrows &) = delete;

 private:
  static void Throw(const char *message) { throw Fatal(message); }
  static void Quiet(int, const char *) {}
  quarn_fatal_handler previous_fatal_;
  quarn_log_handler previous_log_;
};

#endif
