// SIGINT and SIGTERM for the programs: the first one asks the program to
// stop at its next whole unit (picture, sector) and end its outputs the way
// their format ends; the libraries never see a signal. A second signal of
// the same kind ends the process at once, as users expect of a second ^C.
#ifndef QUARN_STOP_SIGNAL_H
#define QUARN_STOP_SIGNAL_H

// Installs the handlers (once per process).
void InstallStopHandlers();
// Whether a stop was asked for.
bool StopRequested();
// The exit status of a stopped run: 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM); 0 when no stop was asked for.
int StopExitStatus();

#endif
