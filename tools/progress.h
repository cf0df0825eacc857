// The progress line both programs draw on standard error while they run:
// what is done (of how much, and the percentage, when the length is known),
// the time taken and left, the speed, the stream's bit rate and the output
// size. It is redrawn in place with a carriage return, and every redraw
// erases what a longer earlier line left behind. The programs draw it only
// on a terminal: a log file or pipe gets the end-of-run summary alone.
#ifndef QUARN_TOOLS_PROGRESS_H
#define QUARN_TOOLS_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

struct ProgressFigures {
  long done = 0;
  long total = 0;             // 0: unknown
  const char *unit = "frames";  // nullptr: no count shown
  bool speed_in_bytes = false;  // MB/s of output rather than units per second
  double bit_rate = 0;        // of the stream, bit/s; 0: not shown
  uint64_t bytes = 0;         // output so far
  std::string note;           // shown last (e.g. the segment written)
};

// One line of text (no control characters) for the figures after
// `elapsed` seconds.
std::string FormatProgress(const ProgressFigures &figures, double elapsed);

// Wall-clock seconds, for the elapsed time.
double ProgressClock();

class ProgressDisplay {
 public:
  // `terminal`: the output is a terminal, whose rest of line is erased with
  // the ANSI sequence; elsewhere the line is padded with blanks instead.
  ProgressDisplay(FILE *out, bool enabled, bool terminal, double start_time)
      : out_(out), enabled_(enabled), terminal_(terminal), start_(start_time) {}
  // Redraws the line, at most every quarter second unless forced.
  void Update(const ProgressFigures &figures, double now, bool force = false);
  // Draws the final figures and ends the line, so that what follows starts
  // on a line of its own.
  void Finish(const ProgressFigures &figures, double now);
  // Erases the line (before a message is printed); the next Update draws
  // it again.
  void Clear();
  bool Enabled() const { return enabled_; }

 private:
  void Draw(const std::string &text);
  FILE *out_;
  bool enabled_, terminal_;
  double start_;
  double last_draw_ = -1;
  size_t shown_length_ = 0;  // 0: nothing on the line
};

#endif
