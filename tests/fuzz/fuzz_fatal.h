// The library ends the process on input it refuses. A fuzz target installs
// this handler so that a refusal unwinds back to it as an exception instead:
// refusing is correct behaviour, not a finding.
#ifndef QUARN_FUZZ_FATAL_H
#define QUARN_FUZZ_FATAL_H

#include <cstdlib>
#include <string>

#include "quarn_logging.h"

// The message is copied: the library's buffer does not survive the unwind.
struct Refused {
  std::string message;
};

inline void ThrowRefusal(const char *message) { throw Refused{message}; }

inline void QuietLog(int, const char *) {}

// Makes refusals throw and silences the log (unless QUARN_FUZZ_LOG is set,
// for triage); once per process.
inline void InstallRefusalHandler() {
  static bool installed = [] {
    if (getenv("QUARN_FUZZ_LOG") == nullptr)
      quarn_log_set_handler(QuietLog);
    quarn_set_fatal_handler(ThrowRefusal);
    return true;
  }();
  (void)installed;
}

#endif
