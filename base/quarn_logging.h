// Process-wide logging of the quarnkit libraries.
//
// Every diagnostic goes through quarn_log() and its level shorthands. The
// default handler prints one line per message on standard error, prefixed by
// the level and the program's identifier and filtered by the verbosity; a
// client may install its own handler, which then sees every message.
#ifndef QUARN_LOGGING_H
#define QUARN_LOGGING_H

#include <cstdarg>

#if defined(__GNUC__)
#define QUARN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define QUARN_NORETURN __attribute__((noreturn))
#else
#define QUARN_PRINTF(fmt, args)
#define QUARN_NORETURN
#endif

// Message levels. Callers pass them as plain ints.
enum log_level {
  QUARN_LOG_DEBUG = 1,
  QUARN_LOG_INFO = 2,
  QUARN_LOG_WARN = 3,
  QUARN_LOG_ERROR = 4,
};

typedef void (*quarn_log_handler)(int level, const char *message);

// Threshold of the default filter: 0 while unset (then QUARN_VERBOSITY is
// consulted at each message), otherwise 3 minus the verbosity.
extern int quarn_log_verbosity;

void quarn_log(int level, const char *format, ...) QUARN_PRINTF(2, 3);
void quarn_debug(const char *format, ...) QUARN_PRINTF(1, 2);
void quarn_info(const char *format, ...) QUARN_PRINTF(1, 2);
void quarn_warn(const char *format, ...) QUARN_PRINTF(1, 2);
void quarn_error(const char *format, ...) QUARN_PRINTF(1, 2);
// Logs at error level, then calls the fatal-error handler (if one is
// installed) and ends the process with exit status 1 when it returns.
void quarn_error_exit1(const char *format, ...) QUARN_PRINTF(1, 2) QUARN_NORETURN;

// A client's fatal-error handler: it sees the message already logged and
// may throw to unwind out of the library instead of ending the process.
// Without one (the default), fatal errors end the process.
typedef void (*quarn_fatal_handler)(const char *message);
// Installs a fatal-error handler (nullptr: none); returns the previous one.
quarn_fatal_handler quarn_set_fatal_handler(quarn_fatal_handler handler);

// Installs a handler for all later messages; returns the previous one.
quarn_log_handler quarn_log_set_handler(quarn_log_handler new_handler);
// The handler installed at start-up: filtered lines on standard error.
void default_quarn_log_handler(int level, const char *message);

// Whether the default handler prints messages of `level` at the present
// verbosity (QUARN_VERBOSITY included): 1 yes, 0 no.
int quarn_log_shows(int level);
// Sets the threshold to 3 - verbosity; returns the previous threshold.
int quarn_default_handler_verbosity(int verbosity);
// Sets (the part after the last '/') or, with nullptr, clears the identifier
// printed in brackets by the default handler. Always returns 0.
int quarn_default_handler_identifier(const char *new_id);
// "debug", "info", "warn", "error" (any case) to 1..4; anything else to 0.
int quarn_loglev_t(const char *level_name);

#endif
