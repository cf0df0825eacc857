// Library-internal part of the logging interface.
#ifndef QUARN_LOGGING_INTERNAL_H
#define QUARN_LOGGING_INTERNAL_H

#include <cstdarg>

// The formatting core of every level function; not exported.
__attribute__((visibility("hidden"))) void quarn_logv(int level, const char *format,
                                                     va_list args);

#endif
