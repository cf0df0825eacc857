#include "stop_signal.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_signal = 0;

void OnStopSignal(int sig) {
  if (stop_signal == sig) {
    // Asked twice: the user wants out now.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  stop_signal = sig;
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked on a pipe returns, so the stop is seen.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stop_signal != 0; }

int StopExitStatus() { return stop_signal != 0 ? 128 + stop_signal : 0; }
