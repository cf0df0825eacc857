// Per-sector and per-access-unit debug traces. Each costs a formatting
// call, a measurable share of a multiplex; they are skipped when the
// default filter's verbosity drops debug lines anyway (when it is not yet
// set, the environment decides and they are formatted).
#ifndef QUARNWEAVE_TRACELOG_H
#define QUARNWEAVE_TRACELOG_H

#include "quarn_logging.h"

namespace quarnkit {

inline bool mux_trace_wanted() { return quarn_log_verbosity <= QUARN_LOG_DEBUG; }

#define MUX_TRACE(...)          \
  do {                          \
    if (mux_trace_wanted())     \
      quarn_debug(__VA_ARGS__); \
  } while (0)

}  // namespace quarnkit

#endif
