// Shared helpers of the encoder-configuration tests: typical inputs, a log
// recorder, and the client's calling order (presets, then Init).
#ifndef QUARN_TESTS_ENCODER_CONFIG_TEST_SUPPORT_H
#define QUARN_TESTS_ENCODER_CONFIG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoderparams.h"
#include "mpeg2encoptions.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace quarn_test {

// Frame-rate codes and interlacing codes, by name.
enum { FILM_NTSC = 1, FILM = 2, PAL = 3, NTSC = 4, FPS30 = 5, FPS50 = 6, NTSC_FIELD = 7, FPS60 = 8 };
enum { PROG = 0, TFF = 1, BFF = 2, UNKNOWN_ILACE = -1 };

inline MPEG2EncInVidParams Input(int width, int height, int rate_code, int aspect = 2,
                                 int interlacing = PROG) {
  return MPEG2EncInVidParams{width, height, aspect, rate_code, interlacing};
}

// Records every log line (level, text) while it lives; restores the default
// handler afterwards.
class LogRecorder {
 public:
  LogRecorder() {
    lines().clear();
    quarn_log_set_handler(&Record);
  }
  ~LogRecorder() { quarn_log_set_handler(default_quarn_log_handler); }
  LogRecorder(const LogRecorder &) = delete;
  LogRecorder &operator=(const LogRecorder &) = delete;

  void Clear() { lines().clear(); }
  // How many lines of this level had exactly this text.
  int Count(int level, const std::string &text) const {
    int n = 0;
    for (const auto &line : lines())
      n += line.first == level && line.second == text;
    return n;
  }
  bool Has(int level, const std::string &text) const { return Count(level, text) > 0; }
  int CountLevel(int level) const {
    int n = 0;
    for (const auto &line : lines())
      n += line.first == level;
    return n;
  }
  // All lines, one per row, for failure messages.
  std::string Dump() const {
    std::string all;
    for (const auto &line : lines())
      all += std::to_string(line.first) + ": " + line.second + "\n";
    return all;
  }

 private:
  static std::vector<std::pair<int, std::string>> &lines() {
    static std::vector<std::pair<int, std::string>> recorded;
    return recorded;
  }
  // Errors also reach standard error, so that an unexpected fatal error
  // ending a test program shows its reason.
  static void Record(int level, const char *message) {
    lines().emplace_back(level, message);
    if (level >= QUARN_LOG_ERROR)
      default_quarn_log_handler(level, message);
  }
};

// Runs the statement in a child process with the default log handler, which
// writes the fatal message to standard error, and expects exit status 1.
#define EXPECT_FATAL(statement, regex)                        \
  EXPECT_EXIT(                                                \
      {                                                       \
        quarn_log_set_handler(default_quarn_log_handler);     \
        statement;                                            \
      },                                                      \
      ::testing::ExitedWithCode(1), regex)

}  // namespace quarn_test

#endif
