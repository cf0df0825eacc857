// The buffered input bit stream: bit reads, sync search, skipping, payload
// copies, flushing and rewinding.
#include <gtest/gtest.h>

#include <string>

#include <ostream>

#include <random>

#include "bits.h"
#include "mux_test_support.h"

using namespace quarnkit;

namespace {

// Drives the input bit stream over byte vectors held in memory and compares its counters with
// hand-computed or reference values. Two cursors share one buffer: bit reads, SeekSync and
// SeekFwdBits move the scan position, while GetBytes copies payload from a separate read position.
// Tests of the second cursor scan ahead first, then copy, and then Flush what was copied. Fatal
// cases run in a death test's child process, which must exit with status 1 and the expected
// message.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

// The end is flagged as soon as the last bit is consumed, not on the first read that fails.
TEST(BitStream, LastByteReadByGetBitsSetsEos) {
  MemBitStream bs(Bytes({0xAB, 0xCD}));
  EXPECT_EQ(bs.GetBits(16), 0xABCDu);
  EXPECT_TRUE(bs.eos());
}

// Eight bits remain when sixteen are asked for; the result is 0, not the partial 0x56, so only eos
// tells it from sixteen real zero bits.
TEST(BitStream, ReadCutShortByEndReturnsZero) {
  MemBitStream bs(Bytes({0x12, 0x34, 0x56}));
  EXPECT_EQ(bs.GetBits(16), 0x1234u);
  EXPECT_EQ(bs.GetBits(16), 0u);
  EXPECT_TRUE(bs.eos());
}

// 0xA5 is 1010 0101: the first bit gives 1, the next three (010) give 2, and the remaining 0101
// joined to 0x0F gives 0x50F. One byte is left, so eos stays false.
TEST(BitStream, UnalignedBitReads) {
  MemBitStream bs(Bytes({0xA5, 0x0F, 0xF0}));
  EXPECT_EQ(bs.Get1Bit(), 1u);
  EXPECT_EQ(bs.GetBits(3), 2u);
  EXPECT_EQ(bs.GetBits(12), 0x50Fu);
  EXPECT_EQ(bs.bitcount(), 16u);
  EXPECT_FALSE(bs.eos());
}

struct SyncCase {
  const char *name;
  std::vector<uint8_t> data;
  unsigned int sync;
  int width;
  // Number of start positions tried, the current byte being the first. A word nine bytes on needs
  // 10; with 9 the last try covers bytes 8 to 11, which leaves the scan at byte 12.
  int limit;
  bool found;
  uint64_t bits_after;  // scan position afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SyncCase.
void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.name; }

class SeekSyncCases : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SeekSyncCases, FindsWhatTheStandardSearchFinds) {
  const SyncCase &c = GetParam();
  MemBitStream bs(c.data);
  EXPECT_EQ(bs.SeekSync(c.sync, c.width, c.limit), c.found);
  EXPECT_EQ(bs.bitcount(), c.bits_after);
}

// The names become test-name suffixes, so they must be unique and use only letters, digits and
// underscores. In the width-32 case FF 00 01 B5 is passed over because its top byte differs; the
// match ends at byte 8, hence 64 bits.
INSTANTIATE_TEST_SUITE_P(
    BitStream, SeekSyncCases,
    ::testing::Values(
        SyncCase{"at_current_position", Bytes({0, 0, 1, 0xB3, 0x11}), 1, 24, 1, true, 24},
        SyncCase{"limit_9_word_9_bytes_on",
                 Bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1, 0xB5, 0, 0}), 0x1B5, 32, 9, false,
                 8 * 12},
        SyncCase{"limit_10_word_9_bytes_on",
                 Bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1, 0xB5, 0, 0}), 0x1B5, 32, 10, true,
                 8 * 13},
        SyncCase{"width_32_compares_all_bits", Bytes({0xFF, 0, 1, 0xB5, 0, 0, 1, 0xB5, 7}),
                 0x1B5, 32, 100, true, 64},
        SyncCase{"word_ending_on_last_byte_is_not_found", Bytes({5, 0, 0, 1}), 1, 24, 100,
                 false, 32},
        SyncCase{"no_word", Bytes({1, 2, 3, 4, 5, 6}), 1, 24, 100, false, 48}),
    [](const ::testing::TestParamInfo<SyncCase> &i) { return std::string(i.param.name); });

// Three bits leave the scan inside 0xFF. The search drops the other five, starts at byte 1 and
// stops after byte 3, at bit 32.
TEST(BitStream, SeekSyncAlignsFirst) {
  MemBitStream bs(Bytes({0xFF, 0, 0, 1, 0xB8}));
  bs.GetBits(3);
  EXPECT_TRUE(bs.SeekSync(1, 24, 10));
  EXPECT_EQ(bs.bitcount(), 32u);
}

// The memchr-based search against the byte-by-byte reference, on random
// streams dense in start-code prefixes, over word widths, limits, start
// alignments and fetch sizes.
TEST(BitStream, FastSeekSyncMatchesReference) {
  std::mt19937 rng(1234);
  const unsigned int words[][2] = {{1, 24}, {0x1B5, 32}, {0x1B3, 32}, {0xB7, 8}, {0x0B77, 16}};
  for (int iter = 0; iter < 3000; ++iter) {
    size_t len = rng() % 300;
    if (iter % 50 == 0) len = 70000 + rng() % 70000;
    std::vector<uint8_t> d(len);
    for (auto &b : d) {
      unsigned r = rng() % 16;
      // Half the bytes are 0, three in sixteen are 1 and at least one in sixteen is 0xB5, so
      // partial and complete words are frequent.
      b = r < 8 ? 0 : r < 11 ? 1 : r == 11 ? 0xB5 : static_cast<uint8_t>(rng());
    }
    // Every third stream is fetched 1 to 40 bytes at a time, which makes words straddle fetches;
    // the others get a fetch size above any length used here.
    unsigned int chunk = (iter % 3 == 0) ? 1 + rng() % 40 : 1u << 30;
    const auto &w = words[iter % 5];
    int limit = 1 + static_cast<int>(rng() % (iter % 7 == 0 ? 2000000 : 64));
    int skip_bits = rng() % 12;
    MemBitStream a(d, "a", chunk), b(d, "b", chunk);
    a.GetBits(skip_bits);
    b.GetBits(skip_bits);
    // Each round resumes where the last one stopped, so a wrong position after a hit or a miss
    // also upsets the later rounds.
    for (int round = 0; round < 6; ++round) {
      bool ra = a.SeekSync(w[0], static_cast<int>(w[1]), limit);
      bool rb = b.SeekSyncReference(w[0], static_cast<int>(w[1]), limit);
      ASSERT_EQ(ra, rb) << "iter " << iter << " round " << round;
      ASSERT_EQ(a.bitcount(), b.bitcount()) << "iter " << iter;
      ASSERT_EQ(a.eos(), b.eos());
      // The buffer state must agree too: the fast search has to fetch and grow the buffer exactly
      // as the reference does.
      ASSERT_EQ(a.scan_byte, b.scan_byte);
      ASSERT_EQ(a.bfr_size, b.bfr_size);
      ASSERT_EQ(a.buffered, b.buffered);
      if (a.eos()) break;
    }
  }
}

TEST(BitStream, SeekFwdToExactEndSetsEos) {
  MemBitStream bs(Bytes({1, 2, 3, 4}));
  bs.SeekFwdBits(4);
  EXPECT_TRUE(bs.eos());
  EXPECT_EQ(bs.bitcount(), 32u);
}

TEST(BitStream, SeekFwdBeyondEndCountsOnlyExistingBytes) {
  MemBitStream bs(Bytes({1, 2, 3, 4}));
  bs.GetBits(8);
  bs.SeekFwdBits(100);
  EXPECT_TRUE(bs.eos());
  EXPECT_EQ(bs.bitcount(), 32u);
}

// With a fetch size of 2, skipping three bytes crosses a fetch boundary.
TEST(BitStream, SeekFwdInsideDataKeepsReading) {
  MemBitStream bs(Bytes({1, 2, 3, 4, 5}), "x", 2);
  bs.SeekFwdBits(3);
  EXPECT_FALSE(bs.eos());
  EXPECT_EQ(bs.GetBits(8), 4u);
}

TEST(BitStream, SmallFlushKeepsOriginAndReadPosition) {
  std::vector<uint8_t> d(100000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7);
  MemBitStream bs(d);
  bs.SeekFwdBits(90000);
  uint8_t out[16];
  ASSERT_EQ(bs.GetBytes(out, 10), 10u);
  // The argument is an absolute input offset. So small a flush leaves the data where it is, and
  // bfr_origin stays 0.
  bs.Flush(10);
  EXPECT_EQ(bs.bfr_origin, 0u);
  ASSERT_EQ(bs.GetBytes(out, 4), 4u);
  EXPECT_EQ(out[0], static_cast<uint8_t>(10 * 7));
}

TEST(BitStream, LargeFlushMovesDataAndKeepsCursors) {
  std::vector<uint8_t> d(400000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 13);
  MemBitStream bs(d);
  bs.SeekFwdBits(300000);
  uint64_t bits = bs.bitcount();
  // Ties the flush size to the capacity: this flush covers at least half the buffer, and
  // bfr_origin is expected to move.
  ASSERT_GE(280000u, bs.bfr_size / 2);
  std::vector<uint8_t> out(280000);
  ASSERT_EQ(bs.GetBytes(out.data(), 280000), 280000u);
  bs.Flush(280000);
  EXPECT_EQ(bs.bfr_origin, 280000u);
  EXPECT_EQ(bs.bitcount(), bits);
  // After the move the scan cursor must still be at input byte 300000 and the read cursor at
  // 280000, although both bytes now sit elsewhere in the buffer.
  EXPECT_EQ(bs.GetBits(8), static_cast<uint8_t>(300000 * 13));
  uint8_t b;
  bs.GetBytes(&b, 1);
  EXPECT_EQ(b, static_cast<uint8_t>(280000 * 13));
}

TEST(BitStream, GetBytesAfterScanDoneReturnsOnlyBuffered) {
  MemBitStream bs(Bytes({1, 2, 3}));
  bs.SeekFwdBits(3);
  bs.ScanDone();
  uint8_t out[10];
  EXPECT_EQ(bs.GetBytes(out, 10), 3u);
  EXPECT_EQ(bs.GetBytePos(), 3u);
}

// 40000 reads of 13 bits cover 65000 bytes, some 65 fetches of 1000, and start 5 bits into a byte.
// Undo must restore the bit offset as well as the byte position.
TEST(BitStream, UndoAcrossRefillRereadsSameBits) {
  std::vector<uint8_t> d(200000);
  std::mt19937 rng(5);
  for (auto &b : d) b = static_cast<uint8_t>(rng());
  MemBitStream bs(d, "u", 1000);
  bs.GetBits(5);
  IBitStreamUndo undo;
  bs.PrepareUndo(undo);
  std::vector<uint32_t> first;
  for (int i = 0; i < 40000; ++i) first.push_back(bs.GetBits(13));
  bs.UndoChanges(undo);
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(bs.GetBits(13), first[i]);
}

using BitStreamDeathTest = ::testing::Test;

TEST(BitStreamDeathTest, CapacityAboveCeilingIsFatal) {
  MemBitStream bs(Bytes({1}));
  EXPECT_EXIT(bs.SetBufSize(BitStreamBuffering::BUFFER_CEILING + 1),
              ::testing::ExitedWithCode(1),
              "INTERNAL: input buffer of 33554433 bytes requested, above the ceiling");
}

// Scanning holds the input from the read cursor on: an input without a
// start code within the ceiling is refused as not being an MPEG stream,
// naming the input and where the search began.
TEST(BitStreamDeathTest, NoStartCodeWithinTheCeilingIsBadInput) {
  const size_t ceiling = BitStreamBuffering::BUFFER_CEILING;
  for (size_t origin : {size_t{0}, size_t{280000}}) {
    // The data outlasts the ceiling by 100000 bytes, so the search meets the ceiling before the
    // end of the input.
    MemBitStream bs(std::vector<uint8_t>(origin + ceiling + 100000, 7), "noise.m2v");
    if (origin != 0) {
      bs.SeekFwdBits(300000);
      std::vector<uint8_t> out(origin);
      bs.GetBytes(out.data(), static_cast<unsigned int>(origin));
      bs.Flush(origin);
      ASSERT_EQ(bs.bfr_origin, origin);
    }
    // In the second pass the scan is already at 300000, yet the message reports 280000, the read
    // cursor's offset.
    EXPECT_EXIT(bs.SeekSync(0x1B3, 32, 0x7FFFFFFF), ::testing::ExitedWithCode(1),
                "Input noise.m2v: no start code or frame header found in 32 MiB from offset " +
                    std::to_string(origin) + "; is this an MPEG stream\\?");
  }
}

// The ceiling itself is allowed; one byte more is the fatal case above.
TEST(BitStream, CapacityAtCeilingIsAccepted) {
  MemBitStream bs(Bytes({1}));
  bs.SetBufSize(BitStreamBuffering::BUFFER_CEILING);
  EXPECT_EQ(bs.bfr_size, BitStreamBuffering::BUFFER_CEILING);
}

TEST(BitStreamDeathTest, FlushBeyondBufferedIsFatal) {
  MemBitStream bs(Bytes({1, 2}));
  EXPECT_EXIT(bs.Flush(100), ::testing::ExitedWithCode(1),
              "attempt to flush input beyond buffered amount");
}

TEST(BitStreamDeathTest, ReadsBeforeTheBufferAreFatal) {
  std::vector<uint8_t> d(400000, 7);
  MemBitStream bs(d);
  bs.SeekFwdBits(300000);
  std::vector<uint8_t> out(280000);
  bs.GetBytes(out.data(), 280000);
  bs.Flush(280000);
  ASSERT_EQ(bs.bfr_origin, 280000u);
  // Offset 100 lies before bfr_origin, so those bytes are gone. The exit happens in the child
  // process, and the stream here stays usable for the next check.
  EXPECT_EXIT(bs.Flush(100), ::testing::ExitedWithCode(1),
              "attempt to flush input stream before  first buffered byte");
  bs.read_pos = 10;
  EXPECT_EXIT(bs.GetBytes(out.data(), 1), ::testing::ExitedWithCode(1),
              "before first buffered byte");
}

}  // namespace
