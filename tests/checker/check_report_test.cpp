#include "check_report.h"

#include <gtest/gtest.h>

using namespace quarncheck;

// Every violation is counted; only the first few of a kind are kept and
// the rest summed up in one line, so a long broken stream stays readable.
TEST(Report, CapsEachKindAndCountsTheRest) {
  Report r(2);
  for (int i = 0; i < 5; ++i) r.add("vbv-underflow", 100 + i, "video picture", "short");
  r.add("syntax", 7, "video", "bad");
  EXPECT_EQ(r.total(), 6u);
  EXPECT_EQ(r.count("vbv-underflow"), 5u);
  EXPECT_EQ(r.kept().size(), 3u);
  const std::string text = r.human("f.mpg");
  EXPECT_NE(text.find("f.mpg: byte 101: video picture: short [vbv-underflow]\n"), std::string::npos);
  EXPECT_EQ(text.find("byte 102"), std::string::npos);
  EXPECT_NE(text.find("f.mpg: ... and 3 more [vbv-underflow]\n"), std::string::npos);
  EXPECT_NE(text.find("f.mpg: 6 violations\n"), std::string::npos);
  EXPECT_NE(Report().human("g").find("g: compliant\n"), std::string::npos);
}

TEST(Report, JsonEscapesAndCounts) {
  Report r;
  r.add("syntax", 3, "a \"quoted\"\\name", "line\nbreak");
  r.set_figure("video.pictures", "2");
  EXPECT_EQ(r.json("x.m2v"),
            "{\"file\": \"x.m2v\", \"compliant\": false, \"violations\": [{\"kind\": \"syntax\", "
            "\"offset\": 3, \"where\": \"a \\\"quoted\\\"\\\\name\", \"what\": "
            "\"line\\u000abreak\"}], \"counts\": {\"syntax\": 1}, \"figures\": "
            "{\"video.pictures\": \"2\"}}\n");
}
