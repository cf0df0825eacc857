/*
 * Tests the program stream checks through check_file, the entry point that reads from disk. The
 * helpers append packs and PES packets to a byte vector, and check_bytes writes it to a temporary
 * file, checks it and removes it. Each case then counts violations by kind. Clock values and time
 * stamps are in 90 kHz ticks throughout.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quarncheck.h"

using namespace quarncheck;

namespace {

// An MPEG-2 pack of `size` bytes: header, then one padding packet.
void append_pack(std::vector<uint8_t> &out, uint64_t scr_base, unsigned mux_rate, size_t size) {
  // The 33-bit clock is split into 3, 15 and 15 bits, each group followed by a marker bit, with
  // the 27 MHz extension left at 0. For 1000 the five bytes from 0x44 on are 44 00 04 1F 44. The
  // rate takes 22 bits and two markers, and the last byte says that no stuffing follows.
  const uint8_t header[14] = {
      0, 0, 1, 0xBA,
      (uint8_t)(0x44 | ((scr_base >> 27) & 0x38) | ((scr_base >> 28) & 3)),
      (uint8_t)(scr_base >> 20),
      (uint8_t)(((scr_base >> 12) & 0xF8) | 4 | ((scr_base >> 13) & 3)),
      (uint8_t)(scr_base >> 5),
      (uint8_t)(((scr_base << 3) & 0xF8) | 4),
      1,
      (uint8_t)(mux_rate >> 14), (uint8_t)(mux_rate >> 6), (uint8_t)((mux_rate << 2) | 3),
      0xF8};
  out.insert(out.end(), header, header + 14);
  // 14 bytes of pack header and 6 of packet header come off, so a 2048-byte pack gets 2028 bytes
  // of padding. `size` must be at least 20, or the subtraction wraps around.
  const size_t padding = size - 14 - 6;
  out.insert(out.end(), {0, 0, 1, 0xBE, (uint8_t)(padding >> 8), (uint8_t)padding});
  out.insert(out.end(), padding, 0xFF);
}

// Spreads 33 bits over five bytes, again as 3, 15 and 15 bits with a marker after each. 9000 with
// prefix 2 becomes 21 00 01 46 51.
void put_timestamp(std::vector<uint8_t> &out, unsigned prefix, uint64_t t) {
  out.insert(out.end(), {(uint8_t)(prefix << 4 | ((t >> 29) & 0x0E) | 1), (uint8_t)(t >> 22),
                         (uint8_t)((t >> 14) | 1), (uint8_t)(t >> 7), (uint8_t)((t << 1) | 1)});
}

// An audio PES packet with a PTS (and a DTS if `dts` is not 0) and a few
// bytes of payload.
void append_pes(std::vector<uint8_t> &out, uint64_t pts, uint64_t dts) {
  const uint8_t header_length = dts ? 10 : 5;
  // Counts what follows the length field: 3 bytes of flags and header length, 5 for each time
  // stamp and 4 of payload, so 12 or 17.
  const size_t length = 3 + header_length + 4;
  out.insert(out.end(), {0, 0, 1, 0xC0, 0, (uint8_t)length, 0x81, (uint8_t)(dts ? 0xC0 : 0x80),
                         header_length});
  // The prefix tells the stamps apart: 2 for a PTS alone, 3 for a PTS with a DTS after it, 1 for
  // the DTS.
  put_timestamp(out, dts ? 3 : 2, pts);
  if (dts) put_timestamp(out, 1, dts);
  out.insert(out.end(), 4, 0);
}

Report check_bytes(const std::vector<uint8_t> &bytes) {
  // Named after the test: CTest runs the cases in parallel.
  const std::string path = testing::TempDir() + "quarncheck_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".mpg";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  Report report;
  std::string error;
  CheckOptions options;
  // These tiny streams are not meant to match any disc format, so none is guessed for them.
  options.guess_format = false;
  // An ASSERT would not compile in a function that returns a value; EXPECT also lets the file be
  // removed after a failure.
  EXPECT_TRUE(check_file(path, options, report, &error)) << error;
  remove(path.c_str());
  return report;
}

}  // namespace

// 2048-byte packs at 25200 units (1260000 bytes/s) need 1.625 ms, 146.3
// ticks of 90 kHz, each.
TEST(ProgramChecker, ScrOrderAndMuxRate) {
  const struct {
    const char *name;
    std::vector<uint64_t> scrs;
    unsigned mux_rate;
    // Steps of 147 ticks just cover the 146.3 needed. At 20000 units a pack needs 184.3 ticks, so
    // all three steps are too short. A clock moved back or forward gives one drop, counted once.
    uint64_t order, rate;
  } cases[] = {
      {"in order, spaced for the rate", {1000, 1147, 1294, 1441}, 25200, 0, 0},
      {"one moved back", {1000, 1147, 1100, 1441}, 25200, 1, 0},
      {"one moved forward", {1000, 2000, 1294, 1441}, 25200, 1, 0},
      {"repeated", {1000, 1147, 1147, 1441}, 25200, 1, 0},
      {"rate too low for the spacing", {1000, 1147, 1294, 1441}, 20000, 0, 3},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes;
    for (uint64_t scr : c.scrs) append_pack(bytes, scr, c.mux_rate, 2048);
    bytes.insert(bytes.end(), {0, 0, 1, 0xB9});
    Report r = check_bytes(bytes);
    EXPECT_EQ(r.count("scr-order"), c.order) << c.name;
    EXPECT_EQ(r.count("scr-rate"), c.rate) << c.name;
    EXPECT_EQ(r.total(), c.order + c.rate) << c.name << "\n" << r.human("test");
  }
}

TEST(ProgramChecker, GarbageBetweenPacksIsSkippedAndReported) {
  std::vector<uint8_t> bytes;
  append_pack(bytes, 1000, 25200, 2048);
  bytes.insert(bytes.end(), {0x12, 0x34, 0x56});
  append_pack(bytes, 1147, 25200, 2048);
  bytes.insert(bytes.end(), {0, 0, 1, 0xB9});
  Report r = check_bytes(bytes);
  // ASSERT stops here on a failure, since kept()[0] below needs an entry.
  ASSERT_EQ(r.count("sync"), 1u) << r.human("test");
  EXPECT_NE(r.kept()[0].what.find("3 bytes skipped"), std::string::npos) << r.kept()[0].what;
  // The offset is that of the first skipped byte, right after the 2048-byte pack.
  EXPECT_EQ(r.kept()[0].offset, 2048u);
}

// Presentation times at least every 0.7 s; decoding times increasing and
// never after the presentation time.
TEST(ProgramChecker, TimeStamps) {
  const struct {
    const char *name;
    // A DTS of 0 means none is written, and the PTS then serves as decoding time. 0.8 s is 72000
    // ticks, as from 9000 to 81000.
    std::vector<std::pair<uint64_t, uint64_t>> stamps;  // PTS, DTS at 90 kHz
    uint64_t gaps, order;
  } cases[] = {
      {"0.5 s apart", {{9000, 0}, {54000, 0}, {99000, 0}}, 0, 0},
      {"0.8 s gap", {{9000, 0}, {81000, 0}, {99000, 0}}, 1, 0},
      {"decoding time repeated", {{9000, 0}, {9000, 0}}, 0, 1},
      {"DTS after PTS", {{9000, 0}, {18000, 20000}}, 0, 1},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes;
    uint64_t scr = 1000;
    for (const auto &[pts, dts] : c.stamps) {
      append_pack(bytes, scr, 25200, 1000);
      append_pes(bytes, pts, dts);
      // A pack and its packet take about 73 ticks at this rate, so 300 leaves ample room.
      scr += 300;
    }
    Report r = check_bytes(bytes);
    EXPECT_EQ(r.count("pts-gap"), c.gaps) << c.name << "\n" << r.human("test");
    EXPECT_EQ(r.count("timestamps"), c.order) << c.name << "\n" << r.human("test");
  }
}
