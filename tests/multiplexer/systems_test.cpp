// Sector assembly of the program-stream writer, checked byte by byte and
// with the independent checker.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <memory>

#include "mux_test_support.h"
#include "ps_checker.h"
#include "systems.h"

using namespace quarnkit;

namespace {

// Supplies `give` bytes of 0x42 whatever room it is offered (0 = all).
class FixedPayload : public MuxStream {
public:
  // The zero argument is the number of zero bytes the sector must end with. It lies outside the
  // packet, so it reduces the room offered to the payload.
  FixedPayload(int id, unsigned zero, unsigned give_bytes) : give(give_bytes) {
    MuxStream::Init(id, 1, 46 * 1024, zero, false, false);
  }
  // The result is capped at n, so a large `give` cannot write past dst. Returning less than n is
  // how a test makes the writer fill the difference with stuffing or padding.
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int n) override {
    unsigned int g = give == 0 || give > n ? n : give;
    memset(dst, 0x42, g);
    offered = n;
    return g;
  }
  unsigned give;
  // Keeps the room from the latest call, so a test can learn it from the writer instead of
  // computing header sizes itself.
  unsigned offered = 0;
};

TEST(PS_Stream, VcdPayloadWithZeroFillAndPackHeader) {
  MemOutputStream out;
  PS_Stream ps(1, 2324, out);
  Pack_struc pack;
  ps.CreatePack(&pack, 0, 3528);
  EXPECT_EQ(pack.hdr_len, 12u);
  FixedPayload s(0xC0, 20, 0);
  // 2324 bytes less 12 of pack header, 20 of zero fill, 6 of start code and length, and the single
  // byte an MPEG-1 packet carries when it has no time stamp: 2285.
  EXPECT_EQ(ps.PacketPayload(s, nullptr, &pack, false, false, false), 2285);
  // CreateSector must arrive at the same room as PacketPayload when given the same headers, flags
  // and stream; a caller that plans with one and writes with the other depends on this.
  EXPECT_EQ(ps.CreateSector(&pack, nullptr, 0, s, false, false, 0, 0, STAMP_NONE), 2285u);
  ASSERT_EQ(out.segments[0].size(), 2324u);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(out.segments[0][2324 - i], 0);
}

TEST(PS_Stream, PackHeaderLayouts) {
  MemOutputStream out;
  PS_Stream ps2(2, 2048, out), ps1(1, 2048, out);
  Pack_struc p2, p1;
  // A 90 kHz count times 300 plus a 27 MHz remainder of 123. The remainder is there to show which
  // pack header can carry it.
  int64_t scr = 123456789LL * 300 + 123;
  ps2.CreatePack(&p2, scr, 25200);
  ps1.CreatePack(&p1, scr, 25200);
  EXPECT_EQ(p2.hdr_len, 14u);
  // The last byte of an MPEG-2 pack header holds five reserved one bits and a three-bit stuffing
  // length, here 0.
  EXPECT_EQ(p2.hdr_bytes[13], 0xF8);
  EXPECT_EQ(p1.hdr_len, 12u);
  std::vector<uint8_t> sec2(2048, 0), sec1(2048, 0);
  memcpy(sec2.data(), p2.hdr_bytes, 14);
  memcpy(sec1.data(), p1.hdr_bytes, 12);
  // The rest of each sector: a padding packet, so that the checker can parse it.
  sec2[14] = 0; sec2[15] = 0; sec2[16] = 1; sec2[17] = 0xBE;
  // A packet length doesn't count its own start code and length field, so 14 + 6 bytes come off:
  // 2028, stored as 7 and 236.
  sec2[18] = (2048 - 20) >> 8; sec2[19] = (2048 - 20) & 0xFF;
  sec1[12] = 0; sec1[13] = 0; sec1[14] = 1; sec1[15] = 0xBE;
  sec1[16] = (2048 - 18) >> 8; sec1[17] = (2048 - 18) & 0xFF;
  CheckedSegment c2 = CheckSegment(sec2, 2048, 2), c1 = CheckSegment(sec1, 2048, 1);
  ASSERT_EQ(c2.error, "");
  ASSERT_EQ(c1.error, "");
  EXPECT_EQ(c2.sectors[0].scr, scr);
  // An MPEG-1 pack header has only the 90 kHz count, so the remainder of 123 is lost.
  EXPECT_EQ(c1.sectors[0].scr, scr - 123);
  EXPECT_EQ(c2.sectors[0].mux_rate, 25200u);
  EXPECT_EQ(c1.sectors[0].mux_rate, 25200u);
}

struct ShortCase {
  const char *name;
  unsigned mpeg;
  unsigned shortfall;
};

void PrintTo(const ShortCase &c, std::ostream *os) { *os << c.name; }

class ShortPayload : public ::testing::TestWithParam<ShortCase> {};

// A payload a few bytes short of the room is stuffed inside the packet
// header; ten or more short gets a padding packet.
TEST_P(ShortPayload, IsStuffedOrPadded) {
  const ShortCase &c = GetParam();
  MemOutputStream out;
  PS_Stream ps(c.mpeg, 2048, out);
  Pack_struc pack;
  ps.CreatePack(&pack, 27000000, 25200);
  // The probe takes everything offered, which reveals the exact room under the same headers and
  // time stamp as the real sector below.
  FixedPayload probe(0xE0, 0, 0);
  ps.CreateSector(&pack, nullptr, 0, probe, false, false, 27000000, 0, STAMP_PTS);
  unsigned room = probe.offered;
  // Drops the probe's sector; otherwise the sector under test would follow it and the size check
  // would see 4096 bytes.
  out.segments[0].clear();
  FixedPayload s(0xE0, 0, room - c.shortfall);
  ps.CreateSector(&pack, nullptr, 0, s, false, false, 27000000, 0, STAMP_PTS);
  const std::vector<uint8_t> &sec = out.segments[0];
  ASSERT_EQ(sec.size(), 2048u);
  CheckedSegment cs = CheckSegment(sec, 2048, static_cast<int>(c.mpeg));
  ASSERT_EQ(cs.error, "");
  const CheckedSector &cx = cs.sectors[0];
  ASSERT_EQ(cx.packets[0].id, 0xE0);
  EXPECT_EQ(cx.packets[0].payload.size(), room - c.shortfall);
  EXPECT_TRUE(cx.packets[0].has_pts);
  // 27000000 ticks of 27 MHz are one second, which is 90000 in the 90 kHz units of a coded time
  // stamp.
  EXPECT_EQ(cx.packets[0].pts, 90000);
  size_t hdr = pack.hdr_len;
  if (c.shortfall >= 10) {
    ASSERT_EQ(cx.packets.size(), 2u);
    EXPECT_EQ(cx.packets[1].id, 0xBE);
    // The padding packet's own 6 header bytes count towards the gap: a shortfall of 10 leaves 4
    // bytes of payload, and 500 leaves 494.
    EXPECT_EQ(cx.packets[1].payload.size() + 6, c.shortfall);
    if (c.mpeg == 1) {
      EXPECT_EQ(cx.packets[1].payload[0], 0x0F);
    }
  } else {
    ASSERT_EQ(cx.packets.size(), 1u);
    if (c.mpeg == 1) {
      // MPEG-1 stuffing bytes come straight after the 6 bytes of start code and length, ahead of
      // the time stamp.
      for (unsigned i = 0; i < c.shortfall; ++i) EXPECT_EQ(sec[hdr + 6 + i], 0xFF);
    } else {
      // The length byte follows 6 bytes of start code and length and 2 of flags. It counts the 5
      // PTS bytes plus the stuffing, so a shortfall of 5 gives 10.
      EXPECT_EQ(sec[hdr + 8], 5 + c.shortfall);  // PES_header_data_length
    }
  }
}

// Shortfalls of 9 and 10 sit on either side of the switch from stuffing to a padding packet.
INSTANTIATE_TEST_SUITE_P(
    PS_Stream, ShortPayload,
    ::testing::Values(ShortCase{"mpeg1_short5", 1, 5}, ShortCase{"mpeg2_short5", 2, 5},
                      ShortCase{"mpeg1_short9", 1, 9}, ShortCase{"mpeg2_short1", 2, 1},
                      ShortCase{"mpeg1_short10", 1, 10}, ShortCase{"mpeg2_short10", 2, 10},
                      ShortCase{"mpeg2_short500", 2, 500}),
    [](const ::testing::TestParamInfo<ShortCase> &i) { return std::string(i.param.name); });

TEST(PS_Stream, MpegOnePaddingPacketOfTenBytes) {
  MemOutputStream out;
  PS_Stream ps(1, 2048, out);
  uint8_t buf[10];
  uint8_t *p = buf;
  // The pointer is advanced past the bytes written, so a caller can go on writing from it.
  ps.BufferPaddingPacket(10, p);
  const uint8_t want[10] = {0, 0, 1, 0xBE, 0, 4, 0x0F, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(p - buf, 10);
  EXPECT_EQ(memcmp(buf, want, 10), 0);
}

TEST(PS_Stream, EndMarkerIsFollowedOnlyByZeroFill) {
  MemOutputStream out;
  PS_Stream ps(1, 2324, out);
  Pack_struc pack;
  ps.CreatePack(&pack, 0, 3528);
  FixedPayload s(0xBE, 20, 0);
  ps.CreateSector(&pack, nullptr, 0, s, false, true, 0, 0, STAMP_NONE);
  const std::vector<uint8_t> &sec = out.segments[0];
  const uint8_t end[4] = {0, 0, 1, 0xB9};
  // The 4-byte end code sits directly before the 20 zero bytes, hence 24 from the end of the
  // sector.
  EXPECT_EQ(memcmp(&sec[2324 - 24], end, 4), 0);
}

TEST(PS_Stream, SystemHeaderListsStreamsWithBounds) {
  MemOutputStream out;
  PS_Stream ps(2, 2048, out);
  DummyMuxStream v(0xE0, 1, 232 * 1024), a(0xC0, 0, 4096), p1(0xBD, 1, 59392);
  std::vector<MuxStream *> list = {&v, &a, &p1};
  Sys_header_struc sys;
  ps.CreateSysHeader(&sys, 25200, false, 0, true, true, list);
  // The fixed part takes 12 bytes and each listed stream id 3 more. The length field checked next
  // leaves out the first 6 bytes: 21 - 6 = 15.
  ASSERT_EQ(sys.hdr_len, 12u + 9);
  EXPECT_EQ(sys.hdr_bytes[4] * 256 + sys.hdr_bytes[5], 15);
  EXPECT_EQ(sys.hdr_bytes[9] >> 2, 2);     // audio bound: C0 and BD
  EXPECT_EQ(sys.hdr_bytes[10] & 0x1F, 1);  // video bound
  EXPECT_EQ(sys.hdr_bytes[12], 0xE0);
  // Two marker bits, then the scale bit, which selects units of 1024 bytes rather than 128, then
  // the top five bits of the size. 232 fits in the low byte, so those are 0.
  EXPECT_EQ(sys.hdr_bytes[13], 0xC0 | 0x20 | 0);
  EXPECT_EQ(sys.hdr_bytes[14], 232);
}

TEST(PS_Stream, SystemHeaderNamesPrivateStreamOneOnceWithItsLargestBuffer) {
  MemOutputStream out;
  PS_Stream ps(2, 2048, out);
  DummyMuxStream ac3(0xBD, 1, 16 * 1024), lpcm(0xBD, 1, 58 * 1024), sub(0xBD, 1, 8 * 1024),
      a(0xD0, 0, 4096);
  std::vector<MuxStream *> list = {&ac3, &lpcm, &sub, &a};
  Sys_header_struc sys;
  ps.CreateSysHeader(&sys, 25200, false, 0, true, true, list);
  // Three streams share id 0xBD and make one entry, so there are two entries of 3 bytes for four
  // streams.
  ASSERT_EQ(sys.hdr_len, 12u + 6);
  EXPECT_EQ(sys.hdr_len, PS_Stream::SysHeaderBytes(list));
  EXPECT_EQ(sys.hdr_bytes[9] >> 2, 2);  // audio bound: BD and D0
  EXPECT_EQ(sys.hdr_bytes[12], 0xBD);
  // The largest buffer is in the middle of the list, so neither taking the first nor the last
  // stream's size would pass.
  EXPECT_EQ((sys.hdr_bytes[13] & 0x1F) * 256 + sys.hdr_bytes[14], 58);
  EXPECT_EQ(sys.hdr_bytes[15], 0xD0);
}

// Headers that would leave a packet no room are an error of the caller
// (set-up refuses such sector sizes), never a write past the sector.
TEST(PS_StreamDeathTest, HeadersLargerThanTheSectorAreFatal) {
  MemOutputStream out;
  PS_Stream ps(1, 256, out);
  // Owns the streams, while `list` holds plain pointers to them. Growing this vector moves only
  // the owning pointers, so those in `list` stay valid.
  std::vector<std::unique_ptr<DummyMuxStream>> owned;
  std::vector<MuxStream *> list;
  for (int id = 0; id < 74; ++id) {
    owned.emplace_back(new DummyMuxStream(id, 1, 8192));
    list.push_back(owned.back().get());
  }
  Sys_header_struc sys;
  ps.CreateSysHeader(&sys, 25200, false, 0, true, true, list);
  ASSERT_EQ(sys.hdr_len, 12u + 3 * 74);
  Pack_struc pack;
  ps.CreatePack(&pack, 0, 25200);
  FixedPayload s(0xC0, 0, 0);  // headers: 12 + 234 + 6 + 2 (buffer) + 5 (PTS)
  // The exit happens in a child process, so `ps`, `sys` and `pack` are unchanged here for the
  // checks that follow.
  EXPECT_EXIT(ps.PacketPayload(s, &sys, &pack, true, true, false), ::testing::ExitedWithCode(1),
              "INTERNAL: a 256-byte sector has no room for a payload after 259 bytes of headers");
  EXPECT_EXIT(ps.CreateSector(&pack, &sys, 0, s, true, false, 0, 0, STAMP_PTS),
              ::testing::ExitedWithCode(1),
              "INTERNAL: a 256-byte sector cannot hold 259 bytes of headers");
  for (int id = 74; id < 90; ++id) {
    owned.emplace_back(new DummyMuxStream(id, 1, 8192));
    list.push_back(owned.back().get());
  }
  EXPECT_EXIT(ps.CreateSysHeader(&sys, 25200, false, 0, true, true, list),
              ::testing::ExitedWithCode(1), "INTERNAL: a system header cannot list 90 streams");
}

}  // namespace
