/*
 * Checks how bit fields are packed into bytes, held in a growing buffer and handed to a writer.
 * Puts fill the byte under way, alignment pads it with zeros, and a flush passes the finished
 * bytes to MemoryWriter as one call, so a test can tell a committed fragment from one dropped by a
 * reset. The fragment must be byte-aligned before a flush. A counting variant takes the same calls
 * and is checked by its totals alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "elemstrmwriter.h"

using namespace quarnkit;

namespace {

// Keeps every call's bytes.
class MemoryWriter : public ElemStrmWriter {
public:
  void WriteOutBytes(const uint8_t *bytes, unsigned count) override {
    calls.emplace_back(bytes, bytes + count);
    written_count += count;
  }
  uint64_t BitsWritten() override { return written_count * 8; }
  std::vector<std::vector<uint8_t>> calls;
};

class FragBufTest : public ::testing::Test {
protected:
  std::vector<uint8_t> Bytes() const {
    return std::vector<uint8_t>(buf.Bytes(), buf.Bytes() + buf.ByteCount());
  }
  // The writer is declared before the buffer because members are built in order and the buffer's
  // initializer takes the writer.
  MemoryWriter writer;
  ElemStrmFragBuf buf{writer};
};

struct PackCase {
  const char *what;
  std::vector<std::pair<unsigned, int>> puts;  // (value, n)
  bool align;
  std::vector<uint8_t> bytes;
  bool aligned;
};

TEST_F(FragBufTest, PacksBitsMostSignificantFirst) {
  // In the row that crosses bytes, the leading 1 moves the word right by one bit, so 0x12 0x34
  // becomes 0x89 0x1A, and seven zeros fill up the fifth byte. In the last row twelve bits make
  // one whole byte and leave four pending, so the buffer counts one byte and is not aligned.
  const PackCase cases[] = {
      {"n = 0 changes nothing", {{0xFFFFFFFF, 0}}, false, {}, true},
      {"32 one-bits", {{0xFFFFFFFF, 32}}, false, {0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"3 then 5 bits", {{5, 3}, {1, 5}}, false, {0xA1}, true},
      {"bits above n are dropped", {{0xFF, 4}}, true, {0xF0}, true},
      {"align after three bits", {{7, 3}}, true, {0xE0}, true},
      {"align when aligned", {{0xAB, 8}}, true, {0xAB}, true},
      {"a word across bytes", {{1, 1}, {0x12345678, 32}, {0, 7}}, false,
       {0x89, 0x1A, 0x2B, 0x3C, 0x00}, true},
      {"start code", {{0x000001B3, 32}, {0x2D0, 12}, {0x240, 12}}, false,
       {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40}, true},
      {"value bits above n after a full byte", {{0x3, 2}, {0xFFF0F, 12}}, true, {0xFC, 0x3C}, true},
      {"an unfinished byte", {{1, 12}}, false, {0x00}, false},
  };
  for (const auto &c : cases) {
    buf.ResetBuffer();
    for (const auto &p : c.puts)
      buf.PutBits(p.first, p.second);
    if (c.align)
      buf.AlignBits();
    EXPECT_EQ(Bytes(), c.bytes) << c.what;
    EXPECT_EQ(buf.Aligned(), c.aligned) << c.what;
  }
}

TEST_F(FragBufTest, GrowsAndShrinksBackOnReset) {
  EXPECT_EQ(buf.Capacity(), 32768);
  for (int i = 0; i < 40000; ++i)
    buf.PutBits(static_cast<unsigned>(i & 0xFF), 8);
  EXPECT_EQ(buf.Capacity(), 65536);
  ASSERT_EQ(buf.ByteCount(), 40000);
  // Steps of 997 sample both sides of byte 32768, so bytes written before the growth must have
  // survived it.
  for (int i = 0; i < 40000; i += 997)
    EXPECT_EQ(buf.Bytes()[i], i & 0xFF);
  buf.ResetBuffer();
  EXPECT_EQ(buf.Capacity(), 32768);
  EXPECT_EQ(buf.ByteCount(), 0);
  EXPECT_TRUE(writer.calls.empty());  // discarded, never committed
}

// Puts of every width, with value bits above n set, through the end of the
// first block and its growth, against the bits taken one at a time.
TEST_F(FragBufTest, MixedWidthsAcrossTheGrowthMatchBitByBit) {
  MemoryWriter bit_writer;
  ElemStrmFragBuf bitwise(bit_writer);
  unsigned seed = 1;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  while (buf.ByteCount() < 33000) {
    const int n = static_cast<int>(next() % 33);
    const unsigned value = next() ^ (next() << 16);
    buf.PutBits(value, n);
    // The highest of the n bits goes first. With n = 0 nothing is put, and with n = 32 the largest
    // shift is 31, still defined for a 32-bit value.
    for (int i = n - 1; i >= 0; --i)
      bitwise.PutBits((value >> i) & 1, 1);
    ASSERT_EQ(buf.ByteCount(), bitwise.ByteCount());
    ASSERT_EQ(buf.Aligned(), bitwise.Aligned());
  }
  EXPECT_EQ(buf.Capacity(), 65536);
  buf.AlignBits();
  bitwise.AlignBits();
  ASSERT_EQ(buf.ByteCount(), bitwise.ByteCount());
  EXPECT_EQ(Bytes(), std::vector<uint8_t>(bitwise.Bytes(), bitwise.Bytes() + bitwise.ByteCount()));
}

TEST_F(FragBufTest, FlushCommitsOnceAndEmpties) {
  buf.FlushBuffer();  // an empty fragment is still handed over
  buf.PutBits(0x1234, 16);
  buf.FlushBuffer();
  ASSERT_EQ(writer.calls.size(), 2u);
  EXPECT_TRUE(writer.calls[0].empty());
  EXPECT_EQ(writer.calls[1], (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(buf.ByteCount(), 0);
  EXPECT_TRUE(buf.Aligned());
  EXPECT_EQ(writer.BitsWritten(), 16u);
  // A discarded coding never reaches the writer.
  buf.PutBits(0xAA, 8);
  buf.ResetBuffer();
  buf.PutBits(0x55, 8);
  buf.FlushBuffer();
  EXPECT_EQ(writer.calls.back(), (std::vector<uint8_t>{0x55}));
}

#ifndef NDEBUG
TEST(FragBufDeathTest, FlushingAnUnalignedFragmentIsAnInternalError) {
  MemoryWriter writer;
  ElemStrmFragBuf buf(writer);
  buf.PutBits(1, 3);
  // Three bits leave a byte unfinished. The expected text is the condition of a failed assertion,
  // which is why the test exists only without NDEBUG.
  EXPECT_DEATH(buf.FlushBuffer(), "outcnt == 8");
}
#endif

TEST(CountOnlyFragBuf, CountsWithoutStoring) {
  CountOnlyFragBuf buf;
  // 3 + 13 bits make two whole bytes, 5 more are padded to a third, and 32 bits then add four.
  buf.PutBits(0, 3);
  buf.PutBits(0, 13);
  EXPECT_EQ(buf.ByteCount(), 2);
  EXPECT_TRUE(buf.Aligned());
  buf.PutBits(0, 5);
  buf.AlignBits();
  EXPECT_EQ(buf.ByteCount(), 3);
  buf.PutBits(0, 32);
  EXPECT_EQ(buf.ByteCount(), 7);
  buf.PutBits(0, 1);
  buf.FlushBuffer();  // clears the count, keeps the byte under way
  EXPECT_EQ(buf.ByteCount(), 0);
  EXPECT_FALSE(buf.Aligned());
  buf.ResetBuffer();
  EXPECT_TRUE(buf.Aligned());
}

}  // namespace
