/*
 * Holds the program name that messages begin with, and ends the process when the command line is
 * bad. Usage failures run down one chain, from RefuseBinaryOnTerminal through UsageFailuref and
 * UsageFailure to OptionFailure, which exits. SetProgramName belongs before the rest, since
 * messages carry a default name until then.
 */
#include "program_cli.h"

#include <sched.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef QUARNKIT_VERSION
#define QUARNKIT_VERSION "unknown"
#endif

namespace {
const char *program_name = "quarnkit";
}  // namespace

void SetProgramName(char **argv, const char *name) {
  // Only the pointer is kept, so the name must outlive every later message, as a string literal
  // does.
  program_name = name;
  argv[0] = const_cast<char *>(name);
}

const char *ProgramName() { return program_name; }

void PrintVersion() { printf("%s (quarnkit) %s\n", program_name, QUARNKIT_VERSION); }

void UsageFailure(const std::string &message) {
  fprintf(stderr, "%s: %s\n", program_name, message.c_str());
  OptionFailure();
}

void UsageFailuref(const char *format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off.
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  UsageFailure(message);
}

void OptionFailure() {
  fprintf(stderr, "Try '%s --help'.\n", program_name);
  exit(kExitUsage);
}

bool BinaryOutputOnTerminal(const std::string &output) {
  return output == "-" && isatty(STDOUT_FILENO);
}

void RefuseBinaryOnTerminal(const std::string &output, const char *what) {
  if (BinaryOutputOnTerminal(output))
    UsageFailuref("refusing to write the %s to a terminal; name a file with -o or redirect "
                  "standard output",
                  what);
}

unsigned AvailableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

int DefaultWorkerThreads(int most) {
  // With most at 4, 8 processors give 4 workers, 2 give 1, and 1 gives 0, leaving just the calling
  // thread.
  const long workers = static_cast<long>(AvailableProcessors()) - 1;
  return static_cast<int>(workers < most ? workers : most);
}
