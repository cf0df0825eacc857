// Collects the library's log lines during a test.
#ifndef QUARN_TESTS_LOG_CAPTURE_H
#define QUARN_TESTS_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "quarn_logging.h"

// Installs a static handler for as long as an instance lives and puts the previous one back
// afterwards. The handler has no object to write to, so lines go to one static list shared by
// every instance.
class LogCapture {
public:
  // The list outlives each instance, so lines from an earlier capture are dropped here.
  LogCapture() { previous = quarn_log_set_handler(&LogCapture::Handler); Lines().clear(); }
  ~LogCapture() { quarn_log_set_handler(previous); }
  static std::vector<std::pair<int, std::string>> &Lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
  }
  bool Contains(int level, const std::string &text) const {
    for (const auto &l : Lines())
      if (l.first == level && l.second == text)
        return true;
    return false;
  }

private:
  static void Handler(int level, const char *message) { Lines().emplace_back(level, message); }
  quarn_log_handler previous;
};

#endif
