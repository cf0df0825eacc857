// What every quarnkit program does the same way on its command line: its
// name in messages, -h/--help, --version, usage failures with exit status 2,
// the refusal to write binary data to a terminal, and the default number of
// worker threads.
#ifndef QUARN_PROGRAM_CLI_H
#define QUARN_PROGRAM_CLI_H

#include <string>

// Exit status of a bad command line, in every program.
constexpr int kExitUsage = 2;

// Sets the name the program's messages begin with ("NAME: ..."), whatever
// path started it. It also becomes argv[0], so getopt's own complaints
// ("NAME: unrecognized option '--x'") are worded alike.
void SetProgramName(char **argv, const char *name);
const char *ProgramName();

// Prints "NAME (quarnkit) VERSION" on standard output.
void PrintVersion();

// "NAME: MESSAGE" and "Try 'NAME --help'." on standard error; exit status 2.
[[noreturn]] void UsageFailure(const std::string &message);
[[noreturn]] __attribute__((format(printf, 1, 2))) void UsageFailuref(const char *format, ...);
// After getopt has said what was wrong with an option: only the hint.
[[noreturn]] void OptionFailure();

// Whether writing the binary output `output` ("-": standard output) would
// put it on a terminal: nobody reads a stream there, and the bytes can
// leave the terminal in a state that needs resetting.
bool BinaryOutputOnTerminal(const std::string &output);
// Ends the program with a usage failure when BinaryOutputOnTerminal();
// `what` names the output ("elementary stream", "program stream", ...).
void RefuseBinaryOnTerminal(const std::string &output, const char *what);

// The processors this process may run on (its affinity mask, else what the
// system reports), at least 1.
unsigned AvailableProcessors();
// Worker threads that keep every available processor busy: the calling
// thread works alongside its workers, so one fewer than the processors,
// at most `most`.
int DefaultWorkerThreads(int most);

#endif
