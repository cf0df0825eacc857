#include "quarn_logging.h"

#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "quarn_assert.h"
#include "quarn_logging_internal.h"

int quarn_log_verbosity = 0;

namespace {

// One formatted message: 1022 characters of text at most, then the NUL.
constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kMessageLimit = kMessageBufferSize - 1;

typedef int (*log_filter)(int level);

char *default_handler_id = nullptr;

// The QUARN_VERBOSITY value last warned about, so that a bad value, looked
// up again at every message, is reported once; forgotten when a lookup finds
// the variable unset or valid, so that setting the bad value again warns again.
char *ignored_verbosity = nullptr;

void forget_ignored_verbosity() {
  free(ignored_verbosity);
  ignored_verbosity = nullptr;
}

// QUARN_VERBOSITY is a whole decimal number from -1 to 2 (threshold 4 to 1).
// Anything else, "abc" or "2x" as much as "5", is ignored: reading it as 0
// would silence information the user did not ask to lose.
bool verbosity_threshold(const char *text, int *threshold) {
  const char *end = text + strlen(text);
  int value = 0;
  const std::from_chars_result parsed = std::from_chars(text, end, value, 10);
  if (parsed.ec != std::errc() || parsed.ptr != end || value < -1 || value > 2)
    return false;
  *threshold = 3 - value;
  return true;
}

void warn_ignored_verbosity(const char *text) {
  if (ignored_verbosity != nullptr && strcmp(ignored_verbosity, text) == 0)
    return;
  forget_ignored_verbosity();
  ignored_verbosity = strdup(text);
  // Straight to the default handler: the threshold is still 0, so the
  // filter it consults lets a warning through, and the copy above stops
  // the warning's own filtering from warning again.
  char message[kMessageBufferSize];
  snprintf(message, sizeof message,
           "Ignoring QUARN_VERBOSITY='%.900s': not a whole number from -1 to 2", text);
  default_quarn_log_handler(QUARN_LOG_WARN, message);
}

int default_quarn_log_filter(int level) {
  if (quarn_log_verbosity == 0) {
    const char *env = getenv("QUARN_VERBOSITY");
    int threshold = 0;
    if (env != nullptr && !verbosity_threshold(env, &threshold)) {
      warn_ignored_verbosity(env);
    } else {
      forget_ignored_verbosity();
      if (env != nullptr)
        quarn_log_verbosity = threshold;
    }
  }
  return level <= QUARN_LOG_INFO && level < quarn_log_verbosity;
}

const log_filter current_filter = default_quarn_log_filter;
quarn_log_handler current_handler = default_quarn_log_handler;
quarn_fatal_handler current_fatal_handler = nullptr;

}  // namespace

void default_quarn_log_handler(int level, const char *message) {
  if (current_filter(level))
    return;
  const char *id = default_handler_id != nullptr ? default_handler_id : "???";
  const char *line_format = nullptr;
  switch (level) {
    case QUARN_LOG_DEBUG: line_format = "--DEBUG: [%s] %s\n"; break;
    case QUARN_LOG_INFO:  line_format = "   INFO: [%s] %s\n"; break;
    case QUARN_LOG_WARN:  line_format = "++ WARN: [%s] %s\n"; break;
    case QUARN_LOG_ERROR: line_format = "**ERROR: [%s] %s\n"; break;
    default: assert(!"log level outside 1..4"); return;
  }
  fprintf(stderr, line_format, id, message);
}

void quarn_logv(int level, const char *format, va_list args) {
  char buffer[kMessageBufferSize];
  memset(buffer, 0, sizeof buffer);
  vsnprintf(buffer, kMessageLimit, format, args);
  current_handler(level, buffer);
}

void quarn_log(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  quarn_logv(level, format, args);
  va_end(args);
}

#define QUARN_LEVEL_FUNCTION(name, level)   \
  void name(const char *format, ...) {      \
    va_list args;                           \
    va_start(args, format);                 \
    quarn_logv(level, format, args);        \
    va_end(args);                           \
  }

QUARN_LEVEL_FUNCTION(quarn_debug, QUARN_LOG_DEBUG)
QUARN_LEVEL_FUNCTION(quarn_info, QUARN_LOG_INFO)
QUARN_LEVEL_FUNCTION(quarn_warn, QUARN_LOG_WARN)
QUARN_LEVEL_FUNCTION(quarn_error, QUARN_LOG_ERROR)

void quarn_error_exit1(const char *format, ...) {
  char message[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, kMessageLimit, format, args);
  va_end(args);
  quarn_log(QUARN_LOG_ERROR, "%s", message);
  if (current_fatal_handler != nullptr)
    current_fatal_handler(message);
  exit(1);
}

quarn_fatal_handler quarn_set_fatal_handler(quarn_fatal_handler handler) {
  quarn_fatal_handler previous = current_fatal_handler;
  current_fatal_handler = handler;
  return previous;
}

quarn_log_handler quarn_log_set_handler(quarn_log_handler new_handler) {
  quarn_log_handler previous = current_handler;
  current_handler = new_handler;
  return previous;
}

int quarn_log_shows(int level) { return current_filter(level) ? 0 : 1; }

int quarn_default_handler_verbosity(int verbosity) {
  int previous = quarn_log_verbosity;
  quarn_log_verbosity = 3 - verbosity;
  return previous;
}

int quarn_default_handler_identifier(const char *new_id) {
  if (new_id == nullptr) {
    free(default_handler_id);
    default_handler_id = nullptr;
    return 0;
  }
  const char *last_slash = strrchr(new_id, '/');
  const char *name = last_slash != nullptr ? last_slash + 1 : new_id;
  // A failed copy leaves no identifier, so lines show "???".
  char *copy = strdup(name);
  free(default_handler_id);
  default_handler_id = copy;
  return 0;
}

int quarn_loglev_t(const char *level_name) {
  static const char *const names[] = {"debug", "info", "warn", "error"};
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(level_name, names[i]) == 0)
      return i + 1;
  return 0;
}

void quarn_assert_fail(const char *condition, const char *file, int line) {
  quarn_error("Assertion failed: %s (%s:%d)", condition, file, line);
  abort();
}
