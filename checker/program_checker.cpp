#include "program_checker.h"

namespace quarncheck {

void check_program_stream(BlockReader &, const CheckOptions &, Report &) {}

}  // namespace quarncheck
