/*
 * Turns progress figures into a line of text and keeps that line redrawn in place. Update and
 * Finish pass the formatted text to Draw, which overwrites the old line and records the new
 * length; Clear relies on that length to know whether anything needs erasing. The times passed in
 * must come from the same clock as the start time, because elapsed time is their difference.
 */
#include "progress.h"

#include <sys/time.h>

#include <cstdarg>

namespace {

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second, with negative times shown as 0: 3725.6 becomes 3726 and prints
  // as 1:02:06.
  const long s = seconds > 0 ? static_cast<long>(seconds + 0.5) : 0;
  if (s >= 3600)
    return Format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return Format("%ld:%02ld", s / 60, s % 60);
}

std::string Size(uint64_t bytes) {
  if (bytes >= 10 * 1000 * 1000)
    return Format("%.1f MB", bytes / 1e6);
  return Format("%.0f KB", bytes / 1e3);
}

constexpr double kRedrawInterval = 0.25;

}  // namespace

double ProgressClock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

std::string FormatProgress(const ProgressFigures &f, double elapsed) {
  // Without a unit the size leads the line, and is then not repeated near the end.
  std::string line;
  if (f.unit == nullptr)
    line = Size(f.bytes);
  else if (f.total > 0)
    line = Format("%ld/%ld %s (%.0f%%)", f.done, f.total, f.unit,
                  100.0 * static_cast<double>(f.done) / f.total);
  else
    line = Format("%ld %s", f.done, f.unit);
  line += (line.empty() ? "" : "  ") + Duration(elapsed);
  // Assumes the rest goes at the average pace so far: 100 of 400 done in 20 s leaves 20 * 300 /
  // 100 = 60 s. The test on done also prevents a division by zero.
  if (f.total > f.done && f.done > 0)
    line += "  ETA " + Duration(elapsed * (f.total - f.done) / f.done);
  if (elapsed > 0) {
    if (f.speed_in_bytes)
      line += Format("  %.1f MB/s", f.bytes / 1e6 / elapsed);
    else
      line += Format("  %.1f fps", f.done / elapsed);
  }
  if (f.bit_rate > 0)
    line += Format("  %.0f kbit/s", f.bit_rate / 1000);
  if (f.unit != nullptr)
    line += "  " + Size(f.bytes);
  if (!f.note.empty())
    line += "  " + f.note;
  return line;
}

void ProgressDisplay::Draw(const std::string &text) {
  fputc('\r', out_);
  fputs(text.c_str(), out_);
  if (terminal_) {
    fputs("\033[K", out_);
  } else if (text.size() < shown_length_) {
    // Blanks over the rest of the longer line, then back to the end of text.
    const size_t rest = shown_length_ - text.size();
    fprintf(out_, "%*s", static_cast<int>(rest), "");
    for (size_t i = 0; i < rest; ++i)
      fputc('\b', out_);
  }
  fflush(out_);
  // Kept above 0 even for empty text, because 0 tells Clear that there is nothing to erase.
  shown_length_ = text.size() > 0 ? text.size() : 1;
}

void ProgressDisplay::Update(const ProgressFigures &figures, double now, bool force) {
  // A negative last_draw_ means nothing was drawn since the start or the last Clear, so the
  // interval does not apply.
  if (!enabled_ || (!force && last_draw_ >= 0 && now - last_draw_ < kRedrawInterval))
    return;
  last_draw_ = now;
  Draw(FormatProgress(figures, now - start_));
}

void ProgressDisplay::Finish(const ProgressFigures &figures, double now) {
  if (!enabled_)
    return;
  Draw(FormatProgress(figures, now - start_));
  fputc('\n', out_);
  fflush(out_);
  shown_length_ = 0;
}

void ProgressDisplay::Clear() {
  if (!enabled_ || shown_length_ == 0)
    return;
  if (terminal_)
    fputs("\r\033[K", out_);
  else
    fprintf(out_, "\r%*s\r", static_cast<int>(shown_length_), "");
  fflush(out_);
  shown_length_ = 0;
  last_draw_ = -1;
}
