// Checks of internal consistency that stay on in release builds: a broken
// invariant in an encoder or multiplexer would otherwise silently write a
// corrupt stream. The failure line names the broken condition.
#ifndef QUARN_ASSERT_H
#define QUARN_ASSERT_H

#include "quarn_logging.h"

// Logs "Assertion failed: CONDITION (FILE:LINE)" at error level and aborts.
void quarn_assert_fail(const char *condition, const char *file, int line) QUARN_NORETURN;

#define quarn_assert(condition) \
  ((condition) ? static_cast<void>(0) : quarn_assert_fail(#condition, __FILE__, __LINE__))

#endif
