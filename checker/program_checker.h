// Checks an MPEG-1 system stream or MPEG-2 program stream: packs, system
// headers and PES packets, the system clock against the mux rate, time
// stamps, and the system target decoder's buffer of each elementary stream.
#ifndef QUARN_CHECK_PROGRAM_CHECKER_H
#define QUARN_CHECK_PROGRAM_CHECKER_H

#include "block_reader.h"
#include "check_report.h"
#include "quarncheck.h"

namespace quarncheck {

void check_program_stream(BlockReader &reader, const CheckOptions &options, Report &report);

}  // namespace quarncheck

#endif
