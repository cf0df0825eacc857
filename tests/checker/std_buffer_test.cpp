#include "std_buffer.h"

#include <gtest/gtest.h>

using namespace quarncheck;

namespace {

struct Case {
  const char *name;
  double arrival_step;  // seconds between packets of 1000 bytes
  double first_decode;  // DTS of the first access unit (one per packet)
  double size;          // buffer, bytes
  uint64_t underflows, overflows, held;
};

// Ten packets of 1000 bytes, one access unit each, decoded 40 ms apart.
Report run(const Case &c) {
  Report report;
  StdBuffer buffer(report, "stream 0xE0", nullptr);
  buffer.set_size(c.size);
  for (int i = 0; i < 10; ++i) {
    const uint64_t begin = i * 1000;
    buffer.packet(begin, begin + 1000, i * c.arrival_step, begin, true, c.first_decode + i * 0.04,
                  false, 0);
    buffer.access_unit({begin, begin + 1000, begin, 0.04});
    buffer.settle(i * c.arrival_step);
  }
  buffer.finish();
  return report;
}

}  // namespace

TEST(StdBuffer, OverflowUnderflowAndHeldData) {
  const Case cases[] = {
      // All 10000 bytes are in before the first leaves at 0.1 s.
      {"in time and within the buffer", 0.01, 0.1, 10000, 0, 0, 0},
      // Data comes every 50 ms but leaves every 40 ms from 0.05 s: unit i
      // is late once 0.05 i > 0.05 + 0.04 i, for units 6 to 9.
      {"late data", 0.05, 0.05, 10000, 4, 0, 0},
      // All ten arrive within 90 ms and wait: a 3000-byte buffer overflows.
      {"buffer too small", 0.01, 0.1, 3000, 0, 1, 0},
      {"held over a second", 0.01, 1.2, 20000, 0, 0, 10},
  };
  for (const Case &c : cases) {
    Report r = run(c);
    EXPECT_EQ(r.count("std-underflow"), c.underflows) << c.name;
    EXPECT_EQ(r.count("std-overflow"), c.overflows) << c.name;
    EXPECT_EQ(r.count("std-held"), c.held) << c.name;
  }
}

// Units without a time stamp of their own follow the previous one by its
// duration: the second packet's stamp belongs to its first unit only.
TEST(StdBuffer, UnstampedUnitsFollowTheirPredecessor) {
  Report report;
  StdBuffer buffer(report, "stream 0xC0", nullptr);
  buffer.set_size(100000);
  buffer.packet(0, 3000, 0.0, 0, true, 0.10, false, 0);
  for (uint64_t u = 0; u < 3; ++u) buffer.access_unit({u * 1000, u * 1000 + 1000, u * 1000, 0.5});
  buffer.settle(0.0);
  // The third unit is decoded at 1.1 s: more than a second after it came.
  buffer.finish();
  EXPECT_EQ(report.count("std-held"), 1u);
}
