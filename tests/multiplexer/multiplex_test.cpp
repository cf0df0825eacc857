// Whole multiplexes of small synthetic video streams, read back with the
// independent checker: sector layouts per profile, time stamps of every
// picture, the index, and splitting.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <memory>

#include "multiplexor.h"
#include "mux_test_support.h"
#include "ps_checker.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

// Length of one field in ticks of 27 MHz: 27000000 / 50 = 540000. Divided by 300 it gives the 90
// kHz units of PTS and DTS, 1800 a field and 3600 a frame.
const int64_t kFieldTicks = 540000;  // 25 frames/s

// What one run wrote. The index is taken from the first segment of its own output stream, even
// when the program stream was split; the records carry the segment number instead.
struct MuxResult {
  std::vector<std::vector<uint8_t>> segments;
  std::vector<uint8_t> index;
};

// Runs one multiplex and copies out what it wrote. The inner scope ends the Multiplexor before the
// input streams and video parameters it was set up with are deleted. The parameter list is then
// cleared, because the job belongs to the caller and would otherwise keep dangling pointers.
// Verbosity 0 keeps the log quiet; a test that reads messages from stderr passes 1.
MuxResult RunMux(const std::vector<uint8_t> &video, MultiplexJob &job, int verbosity = 0) {
  quarn_default_handler_verbosity(verbosity);
  MemOutputStream out, index;
  std::vector<IBitStream *> inputs = {new MemBitStream(video, "v.m2v", 5000)};
  job.SetupInputStreams(inputs);
  {
    Multiplexor mux(job, out, &index);
    mux.Multiplex();
  }
  for (IBitStream *bs : inputs) delete bs;
  for (VideoParams *p : job.video_param_list) delete p;
  job.video_param_list.clear();
  return MuxResult{out.segments, index.segments[0]};
}

// MPEG-2 stream of equal groups, with I, P and B pictures of 20000, 9000 and 4000 bytes. Several
// pictures are larger than a sector, so many packets start no picture and must stay unstamped.
SynthStream DvdVideo(int gops, int gop_len) {
  SynthSequence seq;
  for (int g = 0; g < gops; ++g) seq.gops.push_back(SimpleGop(gop_len, 20000, 9000, 4000));
  return BuildVideo(seq);
}

// MPEG-1 counterpart at 352x288. The rate counts units of 400 bit/s: 2875 * 400 = 1150000 bit/s.
SynthStream VcdVideo(int gops, int gop_len) {
  SynthSequence seq;
  seq.width = 352;
  seq.height = 288;
  seq.aspect = 8;
  seq.bit_rate_400 = 2875;
  seq.vbv_16k = 20;
  seq.mpeg2 = false;
  for (int g = 0; g < gops; ++g) seq.gops.push_back(SimpleGop(gop_len, 9000, 3500, 1500));
  return BuildVideo(seq);
}

// Display fields before each picture of SimpleGop-built streams: the
// expected PTS and DTS in fields, from the decode order and temporal
// references, restated here independently of the scanner.
void ExpectedFields(const SynthStream &ss, const std::vector<int> &trefs,
                    std::vector<int64_t> &pts, std::vector<int64_t> &dts) {
  int gop_base = 0;
  for (size_t i = 0; i < ss.types.size(); ++i) {
    if (ss.types[i] == 1) gop_base = static_cast<int>(i);
    dts.push_back(2 * static_cast<int64_t>(i));
    pts.push_back(2 * (trefs[i] + gop_base) + 2);
  }
}

// Temporal references in decode order, one for each picture of a stream built with the same two
// counts. The picture sizes of 1 are placeholders, since only tref is read.
std::vector<int> TrefsOf(int gops, int gop_len) {
  std::vector<int> t;
  for (int g = 0; g < gops; ++g)
    for (const SynthPicture &p : SimpleGop(gop_len, 1, 1, 1)) t.push_back(p.tref);
  return t;
}

// One output profile and the layout it must produce. The table below fills it by position, so a
// new field has to keep the order of the existing rows.
struct ProfileCase {
  const char *name;
  unsigned format;
  bool vcd_video;      // MPEG-1 352x288 input
  size_t sector;
  int mpeg;
  // In units of 50 bytes/s, as the pack header stores it: 3528 stands for 176400 bytes/s and 25200
  // for 1260000.
  uint32_t mux_rate;   // expected in pack headers, 0 = not checked
  int64_t first_scr;   // 27 MHz
  int sys_header_packs;  // leading sectors with a system header (-1: see test)
  bool leading_padding;  // the first sector is a padding sector
  bool nav_packs;
  bool stamps_only_on_i;
  unsigned packets_per_pack;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name rather than the raw
// bytes of the struct.
void PrintTo(const ProfileCase &c, std::ostream *os) { *os << c.name; }

class ProfileLayout : public ::testing::TestWithParam<ProfileCase> {};

// Multiplexes one stream of 36 pictures, parses it once, and then checks the same parsed sectors
// for layout, clock, time stamps, navigation packs and index. The ASSERTs come before code that
// indexes into the results, so a broken stream ends the test instead of reading out of range.
TEST_P(ProfileLayout, SectorsHeadersAndTimeStamps) {
  const ProfileCase &c = GetParam();
  const int gops = 3, gop_len = 12;
  SynthStream ss = c.vcd_video ? VcdVideo(gops, gop_len) : DvdVideo(gops, gop_len);
  MultiplexJob job;
  job.format_code = c.format;
  job.packets_per_pack = c.packets_per_pack;
  // Only these formats are given a rate by the test. For the others the job's target_rate is left
  // alone, and the mux rate in the table must come out all the same.
  if (c.format == 0 || c.format == 2 || c.format == 3 || c.format == 5)
    job.target_rate = c.vcd_video ? 176400 : 1260000;
  MuxResult r = RunMux(ss.bytes, job);
  ASSERT_EQ(r.segments.size(), 1u);
  const std::vector<uint8_t> &seg = r.segments[0];
  CheckedSegment cs = CheckSegment(seg, c.sector, c.mpeg);
  ASSERT_EQ(cs.error, "");
  // Keeps the loops below from passing on an almost empty stream.
  ASSERT_GT(cs.sectors.size(), 10u);

  // The elementary stream comes back unchanged.
  EXPECT_TRUE(StreamPayload(cs, 0xE0) == ss.bytes);

  // The first sector: its clock starts after the lead-in.
  EXPECT_TRUE(cs.sectors[0].has_pack);
  EXPECT_EQ(cs.sectors[0].scr, c.first_scr);
  if (c.leading_padding) {
    ASSERT_EQ(cs.sectors[0].packets.size(), 1u);
    EXPECT_EQ(cs.sectors[0].packets[0].id, 0xBE);
  }
  // System headers where the profile puts them.
  for (size_t i = 0; i < cs.sectors.size(); ++i) {
    // A sector that opens with private stream 2 (0xBF) is a navigation pack. It carries a system
    // header wherever it stands, on top of the leading sectors counted in the table.
    bool nav = !cs.sectors[i].packets.empty() && cs.sectors[i].packets[0].id == 0xBF;
    bool want = static_cast<int>(i) < c.sys_header_packs || nav;
    EXPECT_EQ(cs.sectors[i].has_sys, want) << "sector " << i;
  }
  if (c.format == 8) {
    // In a system header 0xB9 stands for all video streams and 0xB8 for all audio streams; 0xBD
    // and 0xBF are private streams 1 and 2. The order is checked too.
    std::vector<uint8_t> want = {0xB9, 0xB8, 0xBD, 0xBF};
    EXPECT_EQ(cs.sectors[0].sys_ids, want);
  } else if (c.sys_header_packs > 0) {
    EXPECT_EQ(cs.sectors[0].sys_ids, std::vector<uint8_t>{0xE0});
  }

  // Packs: every sector, or in the generic MPEG-1 profile the pattern of
  // one packet in the first pack and n in every later one.
  for (size_t i = 0; i < cs.sectors.size() - 1; ++i) {
    // With two packets per pack, the packs fall on sectors 0, 1, 3, 5 and so on. The last sector
    // is left out of the loop because the end sector has a pack header whatever the pattern says.
    bool want = c.packets_per_pack == 1 || i == 0 || (i - 1) % c.packets_per_pack == 0;
    EXPECT_EQ(cs.sectors[i].has_pack, want) << "sector " << i;
    if (cs.sectors[i].has_pack && c.mux_rate) {
      EXPECT_EQ(cs.sectors[i].mux_rate, c.mux_rate);
    }
  }
  // The clock only moves forward.
  int64_t last_scr = -1;
  for (const CheckedSector &s : cs.sectors) {
    // A sector without a pack header has no clock of its own to compare.
    if (!s.has_pack) continue;
    EXPECT_GT(s.scr, last_scr);
    last_scr = s.scr;
  }
  // The end: a pack header, padding, and the program end code last.
  const CheckedSector &end = cs.sectors.back();
  EXPECT_TRUE(end.has_pack);
  EXPECT_TRUE(end.end_code);
  const uint8_t end_code[4] = {0, 0, 1, 0xB9};
  // Looks at the raw bytes, so this does not rest on the checker's end_code flag.
  EXPECT_TRUE(std::equal(end_code, end_code + 4, seg.end() - 4));

  // Time stamps of every stamped packet belong to the first picture that
  // starts in it, with one offset for the whole stream.
  std::vector<int64_t> pts_f, dts_f;
  ExpectedFields(ss, TrefsOf(gops, gop_len), pts_f, dts_f);
  // Video bytes carried by earlier packets. It places each packet in the elementary stream, where
  // it can be compared with the picture offsets in au_start.
  size_t es_pos = 0;
  // The first stamped picture fixes the offset, which takes in the start-up delay. Every later PTS
  // and DTS must agree with it, so a drift or a single wrong stamp shows up.
  bool have_offset = false;
  int64_t offset = 0;
  size_t stamped = 0, pic = 0;
  int64_t sector_scr = 0;
  for (size_t si = 0; si < cs.sectors.size(); ++si) {
    const CheckedSector &s = cs.sectors[si];
    // Kept across sectors, so that a packet in a sector without a pack header is measured against
    // the latest clock before it.
    if (s.has_pack) sector_scr = s.scr;
    for (const CheckedPacket &p : s.packets) {
      if (p.id != 0xE0) continue;
      size_t begin = es_pos, finish = es_pos + p.payload.size();
      es_pos = finish;
      while (pic < ss.au_start.size() && ss.au_start[pic] < begin) ++pic;
      // The packet covers the half-open range from begin to finish. With pictures at 0 and 20000,
      // a packet from 18000 to 20020 moves pic to the second picture and counts as starting it;
      // the next packet, from 20020, moves past it. If two pictures start in one packet, only the
      // first is matched with the stamp.
      bool starts = pic < ss.au_start.size() && ss.au_start[pic] < finish;
      if (!p.has_pts) {
        if (starts && !c.stamps_only_on_i && c.format != 6)
          ADD_FAILURE() << "picture " << pic << " starts in an unstamped packet";
        continue;
      }
      // Has to be an ASSERT: without a picture start pic may equal the number of pictures, and the
      // lookups below would run past the end.
      ASSERT_TRUE(starts) << "stamped packet without a picture start, sector " << si;
      ++stamped;
      if (c.stamps_only_on_i) {
        EXPECT_EQ(ss.types[pic], 1);
      }
      EXPECT_EQ(p.has_dts, ss.types[pic] != 3);
      // Fields to 90 kHz units: 32 fields give 32 * 540000 / 300 = 57600.
      int64_t want_pts = pts_f[pic] * kFieldTicks / 300;
      if (!have_offset) {
        offset = p.pts - want_pts;
        have_offset = true;
      }
      EXPECT_EQ(p.pts - offset, want_pts) << "picture " << pic;
      if (p.has_dts) {
        EXPECT_EQ(p.dts - offset, dts_f[pic] * kFieldTicks / 300);
      }
      // Data is in the decoder before it is due.
      EXPECT_GT((p.has_dts ? p.dts : p.pts) * 300, sector_scr) << "picture " << pic;
    }
  }
  // Guards against a run in which hardly anything was stamped. The bound is well below 36 because
  // small pictures, such as the 1500-byte B pictures of the VCD stream, can share a packet and
  // then only one of them is stamped.
  EXPECT_GT(stamped, c.stamps_only_on_i ? 2u : 20u);

  // DVD: a navigation sector right before every sector that starts an I picture.
  if (c.nav_packs) {
    size_t navs = 0;
    for (size_t si = 0; si < cs.sectors.size(); ++si) {
      const CheckedSector &s = cs.sectors[si];
      if (s.packets.empty() || s.packets[0].id != 0xBF) continue;
      ++navs;
      // A DVD navigation pack holds two private stream 2 packets, PCI and then DSI. The first
      // payload byte tells them apart (0x00 and 0x01), and the DSI packet starts at byte 1024 of
      // the sector.
      ASSERT_EQ(s.packets.size(), 2u);
      EXPECT_EQ(s.packets[0].payload.size(), 980u);
      EXPECT_EQ(s.packets[0].payload[0], 0x00);
      EXPECT_EQ(s.packets[1].offset - s.offset, 1024u);
      EXPECT_EQ(s.packets[1].payload[0], 0x01);
      // The next sector is read right after this, so a navigation pack in last place must stop the
      // test here.
      ASSERT_LT(si + 1, cs.sectors.size());
      EXPECT_TRUE(cs.sectors[si + 1].packets[0].has_pts);
    }
    EXPECT_EQ(navs, static_cast<size_t>(gops));
  }

  // Index: each record points at a video packet in which a picture of the
  // recorded type starts.
  const size_t kRec = Multiplexor::kIndexRecordBytes;
  // A record is 16 bytes, little-endian: position in 8 bytes, segment number in 4, picture type in
  // 1, then three zero bytes. Segments count from 1, and this run has only one.
  ASSERT_EQ(r.index.size() % kRec, 0u);
  ASSERT_GT(r.index.size(), 0u);
  for (size_t i = 0; i < r.index.size(); i += kRec) {
    const uint8_t *rec = &r.index[i];
    uint64_t pos = 0;
    for (int b = 7; b >= 0; --b) pos = pos << 8 | rec[b];
    EXPECT_EQ(rec[8] | rec[9] << 8 | rec[10] << 16 | rec[11] << 24, 1);
    EXPECT_EQ(rec[13] | rec[14] | rec[15], 0);
    // The position is that of the packet's start code 00 00 01 E0, so its fourth byte must be the
    // video stream id.
    ASSERT_LT(pos + 4u, seg.size());
    EXPECT_EQ(seg[pos + 3], 0xE0) << "record " << i / kRec;
    EXPECT_TRUE(rec[12] >= 1 && rec[12] <= 3);
  }
}

// The time 30 raw CD sectors of 2352 bytes take at 176400 bytes/s: 70560 / 176400 = 0.4 s, or
// 10800000 ticks of 27 MHz.
const int64_t kVcdLeadIn = 30LL * 2352 * 27000000 / 176400;

INSTANTIATE_TEST_SUITE_P(
    Multiplexor, ProfileLayout,
    ::testing::Values(
        ProfileCase{"generic_mpeg1", 0, true, 2048, 1, 3528, 0, 2, false, false, false, 1},
        ProfileCase{"generic_mpeg1_2_per_pack", 0, true, 2048, 1, 3528, 0, 2, false, false,
                    false, 2},
        ProfileCase{"vcd", 1, true, 2324, 1, 3528, kVcdLeadIn, 1, true, false, false, 1},
        ProfileCase{"user_vcd", 2, true, 2324, 1, 3528, kVcdLeadIn, 1, true, false, false, 1},
        ProfileCase{"generic_mpeg2", 3, false, 2048, 2, 25200, 0, 2, false, false, false, 1},
        ProfileCase{"svcd", 4, false, 2324, 2, 6972, 0, 1, true, false, false, 1},
        ProfileCase{"user_svcd", 5, false, 2324, 2, 25200, 0, 1, true, false, false, 1},
        ProfileCase{"dvd_dvdauthor", 8, false, 2048, 2, 25200, 0, 1, false, true, false, 1},
        ProfileCase{"dvd_generic", 9, false, 2048, 2, 25200, 0, 2, false, false, false, 1}),
    [](const ::testing::TestParamInfo<ProfileCase> &i) { return std::string(i.param.name); });

// A sequence end in the input closes the segment, and the next one starts afresh: its own system
// header, the clock back at the same first value, and exactly one of the two joined sequences.
TEST(Multiplexor, SequenceEndSplitsIntoTwoSegments) {
  SynthStream a = DvdVideo(2, 12), b = DvdVideo(2, 12);
  SynthStream ss = Concat({a, b});
  MultiplexJob job;
  job.format_code = 8;
  MuxResult r = RunMux(ss.bytes, job);
  ASSERT_EQ(r.segments.size(), 2u);
  std::vector<uint8_t> joined;
  int64_t first_scr[2];
  for (int i = 0; i < 2; ++i) {
    CheckedSegment cs = CheckSegment(r.segments[i], 2048, 2);
    ASSERT_EQ(cs.error, "");
    EXPECT_TRUE(cs.sectors.back().end_code) << "segment " << i;
    EXPECT_EQ(cs.sectors[0].sys_ids.size(), 4u) << "segment " << i;
    first_scr[i] = cs.sectors[0].scr;
    std::vector<uint8_t> v = StreamPayload(cs, 0xE0);
    // Each segment holds exactly one sequence.
    EXPECT_TRUE(v == (i == 0 ? a.bytes : b.bytes)) << "segment " << i;
    int64_t last = -1;
    for (const CheckedSector &s : cs.sectors) {
      EXPECT_GT(s.scr, last);
      last = s.scr;
    }
  }
  EXPECT_EQ(first_scr[0], first_scr[1]);  // the clock restarts
  // Index records name their segment.
  bool saw_second = false;
  // Byte 8 is the low byte of the record's segment number, which is enough to recognise segment 2.
  for (size_t i = 0; i < r.index.size(); i += Multiplexor::kIndexRecordBytes)
    saw_second |= r.index[i + 8] == 2;
  EXPECT_TRUE(saw_second);
}

TEST(Multiplexor, VcdSequenceSplitRestartsWithPrefixAndLeadIn) {
  SynthStream a = VcdVideo(2, 12), b = VcdVideo(2, 12);
  MultiplexJob job;
  job.format_code = 1;
  MuxResult r = RunMux(Concat({a, b}).bytes, job);
  ASSERT_EQ(r.segments.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    CheckedSegment cs = CheckSegment(r.segments[i], 2324, 1);
    ASSERT_EQ(cs.error, "");
    const CheckedSector &first = cs.sectors[0];
    // The lead-in applies to each segment, so the second one also starts at 10800000 ticks rather
    // than carrying on from the first.
    EXPECT_EQ(first.scr, 30LL * 2352 * 27000000 / 176400) << "segment " << i;
    EXPECT_TRUE(first.has_sys);
    ASSERT_EQ(first.packets.size(), 1u);
    EXPECT_EQ(first.packets[0].id, 0xBE);
    EXPECT_TRUE(cs.sectors.back().end_code);
    EXPECT_TRUE(StreamPayload(cs, 0xE0) == (i == 0 ? a.bytes : b.bytes)) << "segment " << i;
  }
}

TEST(Multiplexor, NoSplitKeepsOneSegment) {
  SynthStream ss = Concat({DvdVideo(1, 12), DvdVideo(1, 12)});
  MultiplexJob job;
  job.format_code = 8;
  // Without this flag the sequence end between the two joined streams would split the output, as
  // in the tests above.
  job.no_seq_end_split = true;
  MuxResult r = RunMux(ss.bytes, job);
  ASSERT_EQ(r.segments.size(), 1u);
  CheckedSegment cs = CheckSegment(r.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_TRUE(StreamPayload(cs, 0xE0) == ss.bytes);
}

TEST(Multiplexor, SizeLimitSplitsAtIPicturesWithTheClockRunningOn) {
  SynthStream ss = DvdVideo(30, 12);  // about 2.7 MB
  MultiplexJob job;
  job.format_code = 8;
  job.segment_megabytes = 1;
  MuxResult r = RunMux(ss.bytes, job);
  ASSERT_GE(r.segments.size(), 2u);
  std::vector<uint8_t> joined;
  // Declared outside the loop on purpose: after a split by size the clock must go on rising across
  // segments, whereas a split at a sequence end restarts it.
  int64_t last = -1;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    CheckedSegment cs = CheckSegment(r.segments[i], 2048, 2);
    ASSERT_EQ(cs.error, "");
    // Every segment ends like a whole program stream.
    EXPECT_TRUE(cs.sectors.back().end_code) << "segment " << i;
    for (const CheckedSector &s : cs.sectors) {
      EXPECT_GT(s.scr, last);
      last = s.scr;
    }
    std::vector<uint8_t> v = StreamPayload(cs, 0xE0);
    if (i > 0) {
      // A later segment begins with a navigation pack and a sequence header.
      EXPECT_EQ(cs.sectors[0].packets[0].id, 0xBF);
      ASSERT_GE(v.size(), 4u);
      // The fourth byte of the sequence header start code 00 00 01 B3.
      EXPECT_EQ(v[3], 0xB3);
    }
    EXPECT_LE(r.segments[i].size(), 1048576u);
    // The segments are joined in order and compared with the input at the end, which catches bytes
    // lost or repeated at a cut.
    joined.insert(joined.end(), v.begin(), v.end());
  }
  EXPECT_TRUE(joined == ss.bytes);
}

// Both runs get the same stream, whose tiny pictures need far less than 1260000 bytes/s. The spare
// time must appear as jumps of the clock in one output and as padding sectors in the other, which
// sets force_cbr.
TEST(Multiplexor, VariableRateSkipsInsteadOfPadding) {
  SynthSequence seq;
  for (int g = 0; g < 2; ++g) seq.gops.push_back(SimpleGop(12, 3000, 1000, 500));
  SynthStream ss = BuildVideo(seq);
  MultiplexJob job;
  job.format_code = 3;
  job.target_rate = 1260000;
  MuxResult vbr = RunMux(ss.bytes, job);
  MultiplexJob cjob;
  cjob.format_code = 3;
  cjob.target_rate = 1260000;
  cjob.force_cbr = true;
  MuxResult cbr = RunMux(ss.bytes, cjob);
  CheckedSegment v = CheckSegment(vbr.segments[0], 2048, 2);
  CheckedSegment c = CheckSegment(cbr.segments[0], 2048, 2);
  ASSERT_EQ(v.error, "");
  ASSERT_EQ(c.error, "");
  // Counts sectors that hold nothing but padding. The end sector also carries padding, so it is
  // excluded by its end code; otherwise the variable-rate count would not be zero.
  auto padding_sectors = [](const CheckedSegment &s) {
    size_t n = 0;
    for (const CheckedSector &x : s.sectors)
      if (x.packets.size() == 1 && x.packets[0].id == 0xBE && !x.end_code) ++n;
    return n;
  };
  EXPECT_EQ(padding_sectors(v), 0u);
  EXPECT_GT(padding_sectors(c), 0u);
  // A constant-rate clock moves by one sector per sector.
  int64_t step = 2048LL * 27000000 / 1260000;
  for (size_t i = 1; i + 1 < c.sectors.size(); ++i)
    EXPECT_NEAR(c.sectors[i].scr - c.sectors[i - 1].scr, step, 1);
}

TEST(Multiplexor, BytesAfterTheLastUnitAreNotMuxed) {
  SynthStream ss = DvdVideo(2, 12);
  std::vector<uint8_t> with_tail = ss.bytes;
  // The tail uses only the values 0x60 to 0x66. With no zero byte it cannot form a start code, so
  // no picture can be found in it.
  for (int i = 0; i < 5000; ++i) with_tail.push_back(static_cast<uint8_t>(0x60 + i % 7));
  MultiplexJob job;
  job.format_code = 8;
  job.no_seq_end_split = true;  // no other warning about the end
  ::testing::internal::CaptureStderr();
  MuxResult r = RunMux(with_tail, job, 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  CheckedSegment cs = CheckSegment(r.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_TRUE(StreamPayload(cs, 0xE0) == ss.bytes);
  // Not silently: the warning counts them.
  EXPECT_NE(err.find("Video stream e0: 5000 bytes after the last picture (from offset " +
                     std::to_string(ss.bytes.size()) +
                     ") hold no picture and are not multiplexed"),
            std::string::npos)
      << err;
}

// The video time stamps of one segment in stream order, 90 kHz.
struct Stamp {
  // A packet that carries a PTS alone is entered with its DTS equal to the PTS, which lets the
  // rules below treat all frames alike.
  int64_t pts, dts;
};

std::vector<Stamp> VideoStamps(const CheckedSegment &cs) {
  std::vector<Stamp> st;
  for (const CheckedSector &s : cs.sectors)
    for (const CheckedPacket &p : s.packets)
      if (p.id == 0xE0 && p.has_pts) st.push_back({p.pts, p.has_dts ? p.dts : p.pts});
  return st;
}

struct StampRuleCase {
  const char *name;
  unsigned format;
  // Each frame is coded as two field pictures instead of one frame picture.
  bool field_pictures;
  int gop_len;
};

void PrintTo(const StampRuleCase &c, std::ostream *os) { *os << c.name; }

class VideoStampRules : public ::testing::TestWithParam<StampRuleCase> {};

// What players rely on: every frame stamped (each starts a packet here),
// decoding times rising, each frame shown after it is decoded and the
// frames shown one frame apart, and no two successive time stamps more
// than 0.7 s apart (ISO/IEC 13818-1 2.7.4).
TEST_P(VideoStampRules, HoldForLongGopsAndFieldPictures) {
  const StampRuleCase &c = GetParam();
  SynthSequence seq;
  int frames = 0;
  for (int g = 0; g < 3; ++g) {
    std::vector<SynthPicture> gop = GopOf(c.gop_len, 2, g > 0, 7000);
    // Counted before the frames are turned into field pairs, so a pair counts once. The number of
    // stamps is later held against this count: one for each frame, not one for each field.
    frames += static_cast<int>(gop.size());
    seq.gops.push_back(c.field_pictures ? AsFieldPairs(gop) : gop);
  }
  MultiplexJob job;
  job.format_code = c.format;
  job.target_rate = 1260000;
  MuxResult r = RunMux(BuildVideo(seq).bytes, job);
  ASSERT_EQ(r.segments.size(), 1u);
  CheckedSegment cs = CheckSegment(r.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  std::vector<Stamp> st = VideoStamps(cs);
  ASSERT_EQ(st.size(), static_cast<size_t>(frames));
  std::vector<int64_t> shown;
  for (size_t i = 0; i < st.size(); ++i) {
    EXPECT_GE(st[i].pts, st[i].dts) << "frame " << i;
    if (i > 0) {
      EXPECT_GT(st[i].dts, st[i - 1].dts) << "frame " << i;
      // 0.7 s * 90000 = 63000. The difference is taken without its sign because reordering makes
      // the PTS fall as well as rise in stream order.
      EXPECT_LE(std::abs(st[i].pts - st[i - 1].pts), 63000) << "frame " << i;
    }
    shown.push_back(st[i].pts);
  }
  // Sorting turns stream order into display order. Steps of exactly 3600 (90000 / 25) then rule
  // out both gaps and two frames shown at the same time.
  std::sort(shown.begin(), shown.end());
  for (size_t i = 1; i < shown.size(); ++i)
    EXPECT_EQ(shown[i] - shown[i - 1], 3600) << "shown " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexor, VideoStampRules,
    ::testing::Values(StampRuleCase{"generic_mpeg2_fields", 3, true, 12},
                      StampRuleCase{"dvdauthor_fields", 8, true, 12},
                      StampRuleCase{"dvd_generic_fields", 9, true, 12},
                      StampRuleCase{"dvdauthor_gop_24", 8, false, 24},
                      StampRuleCase{"dvd_generic_gop_24", 9, false, 24}),
    [](const ::testing::TestParamInfo<StampRuleCase> &i) { return std::string(i.param.name); });

// A program stream starts with a system header: the generic DVD profile
// writes one at the start of every output sequence.
TEST(Multiplexor, GenericDvdSegmentsStartWithASystemHeader) {
  MultiplexJob job;
  job.format_code = 9;
  MuxResult r = RunMux(Concat({DvdVideo(2, 12), DvdVideo(2, 12)}).bytes, job);
  ASSERT_EQ(r.segments.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    CheckedSegment cs = CheckSegment(r.segments[i], 2048, 2);
    ASSERT_EQ(cs.error, "");
    EXPECT_TRUE(cs.sectors[0].has_sys) << "segment " << i;
    // This profile lists just the video stream, unlike the four ids of format 8.
    EXPECT_EQ(cs.sectors[0].sys_ids, std::vector<uint8_t>{0xE0}) << "segment " << i;
  }
}

TEST(Multiplexor, EndTimeStopsAtAPictureBoundary) {
  SynthStream ss = DvdVideo(8, 12);  // 3.84 s
  MultiplexJob job;
  job.format_code = 8;
  job.end_seconds = 1;
  MuxResult r = RunMux(ss.bytes, job);
  CheckedSegment cs = CheckSegment(r.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  std::vector<uint8_t> v = StreamPayload(cs, 0xE0);
  // The carried size must equal the start offset of some picture, so the cut lies between two
  // pictures. Output that ran to the end of the input fails as well, because no picture starts
  // there.
  auto it = std::find(ss.au_start.begin(), ss.au_start.end(), v.size());
  ASSERT_NE(it, ss.au_start.end()) << "cut at byte " << v.size();
  // The index of the first picture left out is also the number of pictures carried. One second is
  // 25 frames, and the bounds allow a few either side.
  size_t pictures = static_cast<size_t>(it - ss.au_start.begin());
  EXPECT_GE(pictures, 24u);
  EXPECT_LE(pictures, 28u);
  EXPECT_TRUE(std::equal(v.begin(), v.end(), ss.bytes.begin()));
}

TEST(Multiplexor, GuessedRateFromNominalBitRates) {
  // 8 Mbit/s of video: 8000000 * 1.0205 = 8164000 bit/s, a multiple of 50,
  // plus 1250 bit/s, in bytes: 1020656 bytes/s, rounded up to 20414 units
  // of 50 bytes/s so that the stated rate is not below the clock's.
  SynthStream ss = DvdVideo(1, 12);
  // No target_rate is set, so the rate has to be worked out from the one stated in the video.
  MultiplexJob job;
  job.format_code = 3;
  MuxResult r = RunMux(ss.bytes, job);
  CheckedSegment cs = CheckSegment(r.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_EQ(cs.sectors[0].mux_rate, 20414u);
}

// Reads the delay straight after construction and never runs the multiplex: 10 frames at 25 a
// second are 0.4 s, or 10800000 ticks. It needs the Multiplexor itself, so it sets up and frees
// the inputs here instead of calling RunMux.
TEST(Multiplexor, RunInInFrameIntervals) {
  quarn_default_handler_verbosity(0);
  SynthStream ss = DvdVideo(1, 12);
  MultiplexJob job;
  job.format_code = 8;
  job.run_in_frames = 10;
  std::vector<IBitStream *> inputs = {new MemBitStream(ss.bytes)};
  job.SetupInputStreams(inputs);
  MemOutputStream out;
  {
    Multiplexor mux(job, out, nullptr);
    EXPECT_EQ(mux.RunInDelay(), 10LL * 27000000 / 25);
  }
  delete inputs[0];
  delete job.video_param_list[0];
}

// Runs in the child process of the death test, which is expected to exit on the way, so nothing is
// freed. As a function it also keeps the commas of the braced lists out of the EXPECT_EXIT macro,
// which would take them as argument separators.
void MuxTwoVcdVideos() {
  SynthStream ss = VcdVideo(1, 6);
  MultiplexJob job;
  job.format_code = 1;
  std::vector<IBitStream *> inputs = {new MemBitStream(ss.bytes), new MemBitStream(ss.bytes)};
  job.SetupInputStreams(inputs);
  MemOutputStream out;
  Multiplexor mux(job, out, nullptr);
  mux.Multiplex();
}

TEST(MultiplexorDeathTest, VcdTakesOneVideoStreamOnly) {
  EXPECT_EXIT(MuxTwoVcdVideos(), ::testing::ExitedWithCode(1),
              "VCD man only have max. 1 audio and 1 video stream");
}

TEST(MultiplexorDeathTest, VariableRateStreamNeedsARate) {
  SynthSequence seq;
  // All 18 bits set is how an MPEG-1 sequence header marks a variable rate. There is then no
  // figure to derive the output rate from, and the job sets none either.
  seq.bit_rate_400 = 0x3FFFF;
  seq.gops = {SimpleGop(3, 300, 200, 100)};
  SynthStream ss = BuildVideo(seq);
  EXPECT_EXIT(
      {
        MultiplexJob job;
        job.format_code = 3;
        RunMux(ss.bytes, job);
      },
      ::testing::ExitedWithCode(1), "output stream \\(max\\) data-rate \\*must\\* be specified");
}

TEST(MultiplexorDeathTest, TooLowRateReportsUnderruns) {
  SynthStream ss = DvdVideo(2, 12);
  // 24 pictures of at least about 4000 bytes in 0.96 s need some 100000 bytes/s, far above the
  // 20000 allowed. Either message is accepted, as both report data arriving too late.
  EXPECT_EXIT(
      {
        MultiplexJob job;
        job.format_code = 8;
        job.target_rate = 20000;
        RunMux(ss.bytes, job);
      },
      ::testing::ExitedWithCode(1), "Too many frame drops -exiting|Frame data under-runs");
}

}  // namespace
