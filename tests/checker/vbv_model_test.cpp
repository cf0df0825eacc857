#include "vbv_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace quarncheck;

namespace {

// Pictures of the given sizes (bits), 25 a second, each with `delay`.
Report run(const std::vector<uint64_t> &sizes, unsigned delay, double rate, double buffer,
           size_t wrong_delay_at = SIZE_MAX) {
  Report report;
  VbvModel vbv(report, nullptr, "video");
  vbv.configure(rate, buffer);
  uint64_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    PictureRecord p;
    p.index = i;
    p.start_bits = at;
    p.header_bits = at;
    p.end_bits = at + sizes[i];
    p.vbv_delay = i == wrong_delay_at ? delay + 900 : delay;
    p.decode_time = i / 25.0;
    at += sizes[i];
    vbv.add(p);
    vbv.seen(at);
  }
  vbv.finish(at);
  return report;
}

struct Case {
  const char *name;
  std::vector<uint64_t> sizes;
  unsigned vbv_delay;
  uint64_t underflows, overflows, wrong_delays;
  size_t wrong_delay_at;
};

}  // namespace

// 1 Mbit/s into a 200000-bit buffer: 40000 bits a picture is the rate.
TEST(VbvModel, ConstantAndVariableRate) {
  const std::vector<uint64_t> steady(20, 40000);
  std::vector<uint64_t> one_big = steady;
  one_big[10] = 300000;
  std::vector<uint64_t> tiny(200, 2000);  // at constant rate the buffer fills up
  const Case cases[] = {
      // 0.18 s of delay: 180000 bits in the buffer when the first leaves.
      {"constant, steady", steady, 16200, 0, 0, 0, SIZE_MAX},
      // Every picture's delay follows from the first's; one 10 ms off is wrong.
      {"constant, one delay 10 ms off", steady, 16200, 0, 0, 1, 7},
      // After a late picture the coded delays are no longer judged.
      {"constant, picture larger than the buffer", one_big, 16200, 1, 1, 0, SIZE_MAX},
      // 300000 bits held until the stream's end lets the buffer drain, at
      // picture 15.
      {"constant, delay too long for the buffer", steady, 27000, 0, 15, 0, SIZE_MAX},
      // Overflowing from picture 1 until the last 200000 bits are in, at 99;
      // a constant delay cannot be right for pictures smaller than the rate.
      {"constant, small pictures overflow", tiny, 16200, 0, 99, 199, SIZE_MAX},
      {"variable, steady", steady, 0xFFFF, 0, 0, 0, SIZE_MAX},
      {"variable, picture larger than the buffer", one_big, 0xFFFF, 1, 0, 0, SIZE_MAX},
      {"variable, small pictures never overflow", tiny, 0xFFFF, 0, 0, 0, SIZE_MAX},
  };
  for (const Case &c : cases) {
    Report r = run(c.sizes, c.vbv_delay, 1e6, 200000, c.wrong_delay_at);
    EXPECT_EQ(r.count("vbv-underflow"), c.underflows) << c.name;
    EXPECT_EQ(r.count("vbv-overflow"), c.overflows) << c.name;
    EXPECT_EQ(r.count("vbv-delay"), c.wrong_delays) << c.name;
  }
}
