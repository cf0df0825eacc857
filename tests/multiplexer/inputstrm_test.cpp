// Access-unit queue, decoder-buffer model and the accounting of packetised
// bytes against access units.
#include <gtest/gtest.h>

#include "inputstrm.h"
#include "multiplexor.h"
#include "mux_test_support.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

// Checks the decoder-buffer model and the access-unit queue separately, then the two working
// together in an elementary stream. There, reading payload charges bytes to the current access
// unit and enters them in decoder_buf under that unit's decode time, moving on to the next unit
// when one is used up. The fixture calls NextAU before any read, because the accounting needs a
// current unit.
TEST(DecodeBufModel, CleanedKeepsEntryDueAtThatTime) {
  DecodeBufModel m;
  m.Init(1000);
  EXPECT_EQ(m.Space(), 1000u);
  EXPECT_EQ(m.NextChange(), 0);
  m.Queued(100, 50);
  m.Queued(200, 60);
  EXPECT_EQ(m.Space(), 700u);
  EXPECT_EQ(m.NextChange(), 50);
  // Only entries due before the given time are released: at 50 the first entry still counts, and
  // at 51 its 100 bytes come back.
  m.Cleaned(50);
  EXPECT_EQ(m.Space(), 700u);
  m.Cleaned(51);
  EXPECT_EQ(m.Space(), 800u);
  EXPECT_EQ(m.NextChange(), 60);
  m.Flushed();
  EXPECT_EQ(m.Space(), 1000u);
}

// Scale 1 counts in units of 1024 bytes and scale 0 in units of 128, rounding down: 2000 / 128
// gives 15.
TEST(MuxStream, BufferSizeCodes) {
  struct { unsigned scale, size, code; } cases[] = {
      {1, 46 * 1024, 46}, {0, 4096, 32}, {1, 232 * 1024, 232}, {0, 2000, 15}};
  for (auto &c : cases) {
    DummyMuxStream s(0xE0, c.scale, c.size);
    EXPECT_EQ(s.BufferSizeCode(), c.code);
  }
}

TEST(AUStream, QueueOrderLookaheadAndDropLast) {
  AUStream q;
  for (int i = 0; i < 3; ++i) {
    AUnit au;
    au.decode_index = i;
    q.Append(au);
  }
  EXPECT_EQ(q.MaxAULookahead(), 3u);
  EXPECT_EQ(q.Lookahead(2)->decode_index, 2);
  EXPECT_EQ(q.Lookahead(3), nullptr);
  q.DropLast();
  // Next takes the unit out of the queue and hands it to the caller to delete. Of three units one
  // was dropped and one taken, so one remains.
  AUnit *a = q.Next();
  EXPECT_EQ(a->decode_index, 0);
  delete a;
  EXPECT_EQ(q.MaxAULookahead(), 1u);
}

TEST(AUStreamDeathTest, OverflowAndEmptyDropAreFatal) {
  // The queue is built inside the statement, so the overflow happens entirely in the child
  // process.
  EXPECT_EXIT(
      {
        AUStream q;
        AUnit au;
        for (int i = 0; i < 1001; ++i) q.Append(au);
      },
      ::testing::ExitedWithCode(1), "INTERNAL ERROR: AU buffer overflow");
  EXPECT_EXIT(
      {
        AUStream q;
        q.DropLast();
      },
      ::testing::ExitedWithCode(1), "INTERNAL ERROR: droplast empty AU buffer");
}

// An elementary stream whose access units are given in advance.
class ScriptedStream : public ElementaryStream {
public:
  ScriptedStream(IBitStream &in, Multiplexor &m, std::vector<unsigned> sizes)
      : ElementaryStream(in, m, audio), script(std::move(sizes)) {
    MuxStream::Init(0xC0, 0, 100000, 0, false, false);
  }
  void Close() override {}
  unsigned int NominalBitRate() override { return 0; }
  bool RunOutComplete() override { return MuxCompleted(); }
  void OutputSector() override {}
  // Appends at most n units and remembers its place in next between calls. Unit i gets decode time
  // 1000 * (i + 1), which the tests use as release times. The scan moves over each unit's bytes as
  // it is queued, so scanning stays ahead of payload reads; eoscan is set in the same call that
  // queues the last unit.
  void FillAUbuffer(unsigned int n) override {
    for (unsigned i = 0; i < n && next < script.size(); ++i, ++next) {
      AUnit au;
      au.au_bytes = script[next];
      au.decode_index = static_cast<int>(next);
      au.dts = au.pts = 1000 * static_cast<int64_t>(next + 1);
      au_queue.Append(au);
      input.SeekFwdBits(script[next]);
    }
    eoscan = next == script.size();
  }
  std::vector<unsigned> script;
  size_t next = 0;
};

class MuxedAccounting : public ::testing::Test {
protected:
  void SetUp() override {
    quarn_default_handler_verbosity(0);
    mux = new Multiplexor(job, out, nullptr);
    // 380 is the sum of the four scripted sizes, so the script ends exactly with the input.
    input = new MemBitStream(std::vector<uint8_t>(380, 0x11));
    strm = new ScriptedStream(*input, *mux, {100, 50, 30, 200});
    strm->NextAU();
  }
  void TearDown() override {
    // The stream was built on references to the input and the multiplexor, so it goes first.
    delete strm;
    delete input;
    delete mux;
  }
  unsigned Read(unsigned n) {
    std::vector<uint8_t> buf(n);
    return strm->ReadPacketPayload(buf.data(), n);
  }
  MultiplexJob job;
  MemOutputStream out;
  Multiplexor *mux = nullptr;
  MemBitStream *input = nullptr;
  ScriptedStream *strm = nullptr;
};

TEST_F(MuxedAccounting, PacketEndingOnBoundaryStartsNextUnit) {
  EXPECT_EQ(Read(100), 100u);
  EXPECT_TRUE(strm->au_at_sector_start);
  EXPECT_EQ(strm->DecodeOrder(), 1);
  EXPECT_EQ(strm->cur_au_left, 50u);
}

// The 60 bytes occupy the decoder buffer at once, although their unit is not complete.
TEST_F(MuxedAccounting, PacketEndingInsideUnitReducesWhatIsLeft) {
  EXPECT_EQ(Read(60), 60u);
  EXPECT_FALSE(strm->au_at_sector_start);
  EXPECT_EQ(strm->cur_au_left, 40u);
  EXPECT_EQ(strm->decoder_buf.Space(), 100000u - 60);
}

// 170 bytes split into 100, 50 and 20, due at 1000, 2000 and 3000. Releasing the first two leaves
// 70 and then 20 bytes held, and 10 of the third unit's 30 bytes are still to come.
TEST_F(MuxedAccounting, PacketSpanningThreeUnitsQueuesThreeChunks) {
  EXPECT_EQ(Read(170), 170u);
  DecodeBufModel &m = strm->decoder_buf;
  EXPECT_EQ(m.NextChange(), 1000);
  m.Cleaned(1001);
  EXPECT_EQ(m.Space(), 100000u - 70);
  EXPECT_EQ(m.NextChange(), 2000);
  m.Cleaned(2001);
  EXPECT_EQ(m.Space(), 100000u - 20);
  EXPECT_EQ(m.NextChange(), 3000);
  EXPECT_EQ(strm->cur_au_left, 10u);
}

// 180 bytes use up three units, making the last one current; with no successor the next DTS is 0.
// Asking for 500 then yields only the 200 that remain.
TEST_F(MuxedAccounting, LastUnitHasNoNextDTSAndCompletes) {
  Read(180);
  EXPECT_EQ(strm->NextRequiredDTS(), 0);
  EXPECT_EQ(Read(500), 200u);
  EXPECT_TRUE(strm->MuxCompleted());
}

// The comparison is strict: with 99900 bytes free, a packet of exactly 99900 is refused and one of
// 99899 is accepted.
TEST_F(MuxedAccounting, MuxPossibleNeedsMoreSpaceThanOnePacket) {
  Read(100);
  ASSERT_EQ(strm->decoder_buf.Space(), 99900u);
  strm->SetMaxPacketData(99900);
  EXPECT_FALSE(strm->MuxPossible(0));
  strm->SetMaxPacketData(99899);
  EXPECT_TRUE(strm->MuxPossible(0));
}

}  // namespace
