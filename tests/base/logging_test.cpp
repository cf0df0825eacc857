/*
 * Sends messages through the logging functions and compares the complete captured stderr text, so
 * that wording, filtering and order are checked together. The handler, the threshold, the
 * identifier and QUARN_VERBOSITY belong to the whole process, which is why the fixture resets them
 * both before and after a test. Cases that end the process run in the child of a death test, and
 * what they install there does not reach the parent. A last test covers the text printed by a
 * failed quarn_assert.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quarn_assert.h"
#include "quarn_logging.h"

namespace {

// Each case starts from the process's initial state: default handler, no
// threshold, no identifier, QUARN_VERBOSITY unset.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    quarn_log_set_handler(default_quarn_log_handler);
    quarn_log_verbosity = 0;
    quarn_default_handler_identifier(nullptr);
    unsetenv("QUARN_VERBOSITY");
  }
  // What the default handler prints for one message of each level.
  static std::string AllLevels() {
    testing::internal::CaptureStderr();
    quarn_debug("d");
    quarn_info("i");
    quarn_warn("w");
    quarn_error("e");
    return testing::internal::GetCapturedStderr();
  }
};

// The four prefixes are padded to nine characters, so the bracketed identifiers line up.
constexpr const char *kDebugLine = "--DEBUG: [???] d\n";
constexpr const char *kInfoLine = "   INFO: [???] i\n";
constexpr const char *kWarnLine = "++ WARN: [???] w\n";
constexpr const char *kErrorLine = "**ERROR: [???] e\n";

// Warnings and errors are added unconditionally, because no row of the table expects them hidden,
// not even the one for -1.
std::string Lines(bool debug, bool info) {
  return std::string(debug ? kDebugLine : "") + (info ? kInfoLine : "") + kWarnLine + kErrorLine;
}

TEST_F(LoggingTest, LineFormatsPerLevel) {
  quarn_default_handler_identifier("prog");
  testing::internal::CaptureStderr();
  quarn_log(1, "one %d", 1);
  quarn_log(2, "two");
  quarn_log(3, "three");
  quarn_log(4, "four");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "--DEBUG: [prog] one 1\n"
            "   INFO: [prog] two\n"
            "++ WARN: [prog] three\n"
            "**ERROR: [prog] four\n");
}

struct EnvCase {
  const char *value;  // nullptr: unset
  bool debug, info;
  bool ignored;  // refused with one warning, before the first message
};

class VerbosityFromEnvironment : public LoggingTest,
                                 public ::testing::WithParamInterface<EnvCase> {};

TEST_P(VerbosityFromEnvironment, ShowsTheLevelsOfTheTable) {
  const EnvCase &c = GetParam();
  if (c.value != nullptr)
    setenv("QUARN_VERBOSITY", c.value, 1);
  // The value is used for ignored rows alone: the unset row has a null pointer, and adding that to
  // a string is undefined.
  const std::string warning =
      c.ignored ? std::string("++ WARN: [???] Ignoring QUARN_VERBOSITY='") + c.value +
                      "': not a whole number from -1 to 2\n"
                : "";
  // Every message looks the variable up again; an ignored value still warns once.
  const std::string first = AllLevels();
  // Rows can share one process, so having warned about one value must not silence the warning for
  // the next.
  const std::string second = AllLevels();
  EXPECT_EQ(first, warning + Lines(c.debug, c.info));
  EXPECT_EQ(second, Lines(c.debug, c.info));
}

// Whole numbers from -1 to 2 are obeyed; the other texts fall back to showing everything. "+1" and
// " 1" are refused although strtol would take them, and 4294967297, which is 2^32 + 1, must not
// turn into 1 by being cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, VerbosityFromEnvironment,
    ::testing::Values(EnvCase{nullptr, true, true, false}, EnvCase{"2", true, true, false},
                      EnvCase{"1", false, true, false}, EnvCase{"0", false, false, false},
                      EnvCase{"-1", false, false, false}, EnvCase{"abc", true, true, true},
                      EnvCase{"1x", true, true, true}, EnvCase{"+1", true, true, true},
                      EnvCase{" 1", true, true, true}, EnvCase{"", true, true, true},
                      EnvCase{"4294967297", true, true, true}, EnvCase{"5", true, true, true},
                      EnvCase{"-2", true, true, true}));

TEST_F(LoggingTest, ClientVerbosityOverridesEnvironmentUntilResetWithThree) {
  setenv("QUARN_VERBOSITY", "2", 1);
  quarn_default_handler_verbosity(1);
  EXPECT_EQ(AllLevels(), Lines(false, true));
  quarn_default_handler_verbosity(3);  // threshold 0: the environment counts again
  EXPECT_EQ(AllLevels(), Lines(true, true));
  // The default handler has stored the threshold it took from the environment: 3 - 2 = 1.
  EXPECT_EQ(quarn_log_verbosity, 1);
}

TEST_F(LoggingTest, VerbosityReturnsPreviousThreshold) {
  // The threshold is 3 minus the verbosity, and each call returns the one it replaces: 0 from the
  // reset, then 3 - 1 = 2, then 3 - 2 = 1, which leaves 3 + 1 = 4.
  EXPECT_EQ(quarn_default_handler_verbosity(1), 0);
  EXPECT_EQ(quarn_default_handler_verbosity(2), 2);
  EXPECT_EQ(quarn_default_handler_verbosity(-1), 1);
  EXPECT_EQ(quarn_log_verbosity, 4);
}

TEST_F(LoggingTest, LargeVerbosityGivesNegativeThresholdThatShowsEverything) {
  quarn_default_handler_verbosity(5);
  EXPECT_EQ(quarn_log_verbosity, -2);
  EXPECT_EQ(AllLevels(), Lines(true, true));
}

TEST_F(LoggingTest, IdentifierRules) {
  // What follows the last '/' is shown, so a trailing slash leaves an empty name. A backslash does
  // not separate.
  struct {
    const char *given, *shown;
  } const cases[] = {
      {"/usr/local/bin/quarnpress", "quarnpress"},
      {"a/b/", ""},
      {"C:\\tools\\quarnweave", "C:\\tools\\quarnweave"},
      {"plain", "plain"},
  };
  for (const auto &c : cases) {
    std::string given = c.given;
    quarn_default_handler_identifier(given.c_str());
    given.assign(given.size(), 'x');  // the caller's string need not outlive the call
    testing::internal::CaptureStderr();
    quarn_warn("m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("++ WARN: [") + c.shown + "] m\n")
        << c.given;
  }
  EXPECT_EQ(quarn_default_handler_identifier(nullptr), 0);
  testing::internal::CaptureStderr();
  quarn_warn("m");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "++ WARN: [???] m\n");
}

TEST_F(LoggingTest, LongMessagesAreCutTo1022Characters) {
  const std::string text(2000, 'z');
  testing::internal::CaptureStderr();
  quarn_warn("%s", text.c_str());
  // The limit covers the message text alone; the prefix and the newline come on top of it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "++ WARN: [???] " + text.substr(0, 1022) + "\n");
}

std::vector<std::pair<int, std::string>> received;
void RecordingHandler(int level, const char *message) { received.emplace_back(level, message); }

TEST_F(LoggingTest, ClientHandlerSeesEverythingUnfiltered) {
  received.clear();
  // Verbosity 0 would hide debug messages in the default handler. That "x=7" still arrives shows
  // that the filtering, like the prefix and newline, is the default handler's work.
  quarn_default_handler_verbosity(0);
  EXPECT_EQ(quarn_log_set_handler(RecordingHandler), default_quarn_log_handler);
  testing::internal::CaptureStderr();
  quarn_debug("x=%d", 7);
  quarn_error("bad");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quarn_log_set_handler(default_quarn_log_handler), RecordingHandler);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], std::make_pair(1, std::string("x=7")));
  EXPECT_EQ(received[1], std::make_pair(4, std::string("bad")));
}

TEST_F(LoggingTest, LevelNames) {
  struct {
    const char *name;
    int level;
  } const cases[] = {{"debug", 1}, {"Info", 2}, {"WARN", 3}, {"error", 4},
                     {"warning", 0}, {"", 0},  {"err", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(quarn_loglev_t(c.name), c.level) << c.name;
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, ErrorExit1LogsAndExitsWithStatusOne) {
  quarn_default_handler_identifier("tool");
  // The anchors make the pattern cover everything the child writes to stderr, so an extra line
  // would fail the test.
  EXPECT_EXIT(quarn_error_exit1("fatal %s", "thing"), ::testing::ExitedWithCode(1),
              "^\\*\\*ERROR: \\[tool\\] fatal thing\n$");
}

TEST_F(LoggingDeathTest, ErrorExit1GoesThroughTheClientHandler) {
  EXPECT_EXIT(
      {
        quarn_log_set_handler([](int level, const char *message) {
          fprintf(stderr, "client %d %s\n", level, message);
        });
        quarn_error_exit1("stop");
      },
      ::testing::ExitedWithCode(1), "client 4 stop");
}

TEST_F(LoggingDeathTest, FatalHandlerThatReturnsStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        quarn_set_fatal_handler([](const char *message) {
          fprintf(stderr, "handler saw '%s'\n", message);
        });
        quarn_error_exit1("broken %d%%", 7);
      },
      ::testing::ExitedWithCode(1), "handler saw 'broken 7%'");
}

TEST_F(LoggingTest, FatalHandlerMayThrowSoTheClientGoesOn) {
  struct Fatal {
    std::string message;
  };
  quarn_log_set_handler([](int, const char *) {});
  quarn_fatal_handler previous =
      quarn_set_fatal_handler([](const char *message) { throw Fatal{message}; });
  std::string caught;
  try {
    quarn_error_exit1("input %s is damaged", "a.m2v");
  } catch (const Fatal &f) {
    caught = f.message;
  }
  // This call returns the throwing lambda it replaces, not previous. The handler has to be put
  // back here, because the fixture's Reset does not touch the fatal handler and a later fatal
  // error would throw.
  EXPECT_EQ(quarn_set_fatal_handler(previous) != nullptr, true);
  quarn_log_set_handler(default_quarn_log_handler);
  EXPECT_EQ(caught, "input a.m2v is damaged");
}

}  // namespace

namespace {

TEST(AssertDeathTest, BrokenConditionIsNamedAndAborts) {
  // The line number is left open in the pattern so that edits above do not break it.
  EXPECT_DEATH(
      {
        const int frame_type = 3;
        quarn_assert(frame_type != 3);
      },
      "Assertion failed: frame_type != 3 \\(.*logging_test.cpp:[0-9]+\\)");
}

}  // namespace
