// The audio-like inputs: frame lengths and time stamps per format, the
// private stream 1 sub-headers, subtitle time offsets, and hostile inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "audio_test_support.h"
#include "audiostrm.h"
#include "ps_checker.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

using Inputs = std::vector<std::pair<std::vector<uint8_t>, std::string>>;

// --- MPEG audio --------------------------------------------------------------

// Frame length and samples per frame restated from the standards:
// ISO/IEC 11172-3 2.4.3.1 (Layer I: 4-byte slots, 12 per kbit/s at 1 Hz
// scale; Layers II and III: 144) and ISO/IEC 13818-3 2.4.2.3 (Layer III at
// the low sampling frequencies: one granule, 576 samples, 72 slots).
struct MpaRates {
  // The two-bit code written into the header, not a version number: 3 is MPEG-1, 2 is MPEG-2 and 0
  // is the MPEG-2.5 extension.
  unsigned version;
  // Indexed by the header's frequency code, which the test also passes to the frame builder, so
  // the order 44.1, 48, 32 kHz and its halves and quarters must stay.
  unsigned hz[3];
  unsigned kbps[3][3];  // by layer (I, II, III): rates of indexes 1, 8, 14
};
const MpaRates kMpaRates[] = {
    {3, {44100, 48000, 32000}, {{32, 256, 448}, {32, 128, 384}, {32, 112, 320}}},
    {2, {22050, 24000, 16000}, {{32, 128, 256}, {8, 64, 160}, {8, 64, 160}}},
    {0, {11025, 12000, 8000}, {{32, 128, 256}, {8, 64, 160}, {8, 64, 160}}},
};
// Runs parallel to the last dimension of kbps: changing an index here means changing that column
// of rates in each row above.
const unsigned kRateIndexes[3] = {1, 8, 14};

// `layer` counts from zero here (0 is Layer I), while the header field runs the other way, 3 down
// to 1. Layer II at 192 kbit/s and 44.1 kHz gives 144 * 192000 / 44100 = 626 bytes, or 627 with
// padding.
unsigned ExpectedMpaBytes(unsigned version, unsigned layer, unsigned kbps, unsigned hz,
                          unsigned pad) {
  // The division must round down to whole slots before the multiplication by four. At 32 kbit/s
  // and 44.1 kHz that is 8 slots or 32 bytes; multiplying first would give 34. Padding adds a
  // slot, so four bytes.
  if (layer == 0)
    return (12 * kbps * 1000 / hz + pad) * 4;
  unsigned slots = (layer == 2 && version != 3) ? 72 : 144;
  return slots * kbps * 1000 / hz + pad;
}

unsigned ExpectedMpaSamples(unsigned version, unsigned layer) {
  if (layer == 0) return 384;
  return (layer == 2 && version != 3) ? 576 : 1152;
}

// Writes seven frames for each combination and checks position, length and time of each queued
// unit against the formulas above. Positions are in bits, so the running byte count is multiplied
// by eight.
TEST(MpaStream, FrameLengthsAndTimesForEveryVersionLayerAndRate) {
  for (const MpaRates &r : kMpaRates) {
    for (unsigned layer = 0; layer < 3; ++layer) {
      for (unsigned f = 0; f < 3; ++f) {
        for (unsigned ri = 0; ri < 3; ++ri) {
          SCOPED_TRACE(testing::Message() << "version " << r.version << " layer " << layer + 1
                                          << " " << r.hz[f] << " Hz index " << kRateIndexes[ri]);
          const unsigned kbps = r.kbps[layer][ri];
          const int n = 7;
          std::vector<uint8_t> bytes;
          std::vector<unsigned> lens;
          for (int k = 0; k < n; ++k) {
            // Pads frames 1 and 4 only, so both lengths occur and a scanner that reused one length
            // throughout would lose the later positions.
            unsigned pad = k % 3 == 1;
            lens.push_back(ExpectedMpaBytes(r.version, layer, kbps, r.hz[f], pad));
            AppendMpaFrame(bytes, r.version, 3 - layer, kRateIndexes[ri], f, pad, lens.back());
          }
          TestMux tm(0, Inputs{{bytes, "a.mpa"}}, 200000);
          // The cast is unchecked: it relies on the multiplexor having made an MPAStream for this
          // input.
          MPAStream &s = static_cast<MPAStream &>(tm.Stream(0));
          // The nominal rate takes a kbit as 1024 bits, while frame lengths take it as 1000: 192
          // kbit/s is expected as 196608.
          EXPECT_EQ(s.NominalBitRate(), kbps * 1024);
          s.FillAUbuffer(n);
          // Has to stop the test on a mismatch, because the loop below looks ahead to index n - 1.
          ASSERT_EQ(s.au_queue.MaxAULookahead(), static_cast<unsigned>(n));
          uint64_t pos = 0;
          for (int k = 0; k < n; ++k) {
            const AUnit *au = s.au_queue.Lookahead(k);
            EXPECT_EQ(au->begin_bits, pos * 8) << "frame " << k;
            EXPECT_EQ(au->au_bytes, lens[k]) << "frame " << k;
            // Multiplies the full sample count before dividing, so rounding does not add up from
            // frame to frame. For Layer II at 11025 Hz frame 3 is due at 8463673 ticks, where
            // three times the rounded frame duration would be 8463672.
            int64_t t = static_cast<int64_t>(k) * ExpectedMpaSamples(r.version, layer) *
                        27000000ll / r.hz[f];
            EXPECT_EQ(au->dts, t) << "frame " << k;
            EXPECT_EQ(au->pts, t) << "frame " << k;
            pos += lens[k];
          }
        }
      }
    }
  }
}

struct MpaEdge {
  const char *name;
  // Raw header codes, with layer_field 3, 2, 1 for Layers I, II, III.
  unsigned layer_field, rate_index, freq;
  unsigned unpadded, padded;
};
void PrintTo(const MpaEdge &c, std::ostream *os) { *os << c.name; }
class MpaFrameSize : public ::testing::TestWithParam<MpaEdge> {};

// Nothing is scanned here, so both sizes must already be known from the first header when the
// stream is opened. The index into size_frames is the padding bit, and the first frame itself is
// unpadded.
TEST_P(MpaFrameSize, FirstHeaderSizes) {
  const MpaEdge &c = GetParam();
  std::vector<uint8_t> bytes;
  AppendMpaFrame(bytes, 3, c.layer_field, c.rate_index, c.freq, 0, c.unpadded);
  AppendMpaFrame(bytes, 3, c.layer_field, c.rate_index, c.freq, 1, c.padded);
  TestMux tm(0, Inputs{{bytes, "a.mp2"}}, 200000);
  MPAStream &s = static_cast<MPAStream &>(tm.Stream(0));
  EXPECT_EQ(s.size_frames[0], c.unpadded);
  EXPECT_EQ(s.size_frames[1], c.padded);
}

INSTANTIATE_TEST_SUITE_P(
    MpaStream, MpaFrameSize,
    ::testing::Values(MpaEdge{"layer2_44k1_192k", 2, 10, 0, 626, 627},
                      MpaEdge{"layer1_48k_384k", 3, 12, 1, 384, 388},
                      MpaEdge{"layer3_32k_320k", 1, 14, 2, 1440, 1441}),
    [](const ::testing::TestParamInfo<MpaEdge> &i) { return std::string(i.param.name); });

TEST(MpaStream, BitRateChangesBetweenFramesAreCutAtEachFramesLength) {
  std::vector<uint8_t> bytes;
  AppendMpaFrame(bytes, 3, 2, 10, 1, 0, 576);  // Layer II 48 kHz 192 kbit/s
  AppendMpaFrame(bytes, 3, 2, 8, 1, 0, 384);   // 128 kbit/s
  AppendMpaFrame(bytes, 3, 2, 12, 1, 0, 768);  // 256 kbit/s
  TestMux tm(0, Inputs{{bytes, "a.mp2"}}, 200000);
  ElementaryStream &s = tm.Stream(0);
  // Asks for more units than the three present, so that the scan runs into the end of the input
  // and sets eoscan.
  s.FillAUbuffer(5);
  ASSERT_EQ(s.au_queue.MaxAULookahead(), 3u);
  EXPECT_EQ(s.au_queue.Lookahead(1)->au_bytes, 384u);
  EXPECT_EQ(s.au_queue.Lookahead(2)->au_bytes, 768u);
  EXPECT_TRUE(s.eoscan);
}

TEST(MpaStream, EndTimeKeepsTheFirstFrameAtOrPastIt) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 100; ++k) AppendMpaFrame(bytes, 3, 2, 10, 1, 0, 576);  // 24 ms each
  // The last argument is the end time in seconds. The input lasts 2.4 s, so it is the end time and
  // not the end of the input that stops the stream.
  TestMux tm(3, Inputs{{bytes, "a.mp2"}}, 200000, 1);
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  // Frame 41 starts at 0.984 s, still before the end, so frames 0 to 42 are carried, 43 in all.
  ASSERT_EQ(cs.error, "");
  // Frame 42 (1.008 s) is the first at or past one second.
  EXPECT_EQ(StreamPayload(cs, 0xC0).size(), 43u * 576);
}

// Frames the scanner must not measure: each ends the stream after the
// frames before it, without a hang.
struct MpaStop {
  const char *name;
  std::vector<uint8_t> after;  // what follows two good frames
  unsigned frames_kept;
};
void PrintTo(const MpaStop &c, std::ostream *os) { *os << c.name; }
class MpaHostileTail : public ::testing::TestWithParam<MpaStop> {};

TEST_P(MpaHostileTail, ScanningEndsAtTheLastMeasurableFrame) {
  const MpaStop &c = GetParam();
  std::vector<uint8_t> bytes;
  AppendMpaFrame(bytes, 3, 2, 10, 1, 0, 576);
  AppendMpaFrame(bytes, 3, 2, 10, 1, 0, 576);
  bytes.insert(bytes.end(), c.after.begin(), c.after.end());
  TestMux tm(3, Inputs{{bytes, "a.mp2"}}, 200000);
  ElementaryStream &s = tm.Stream(0);
  // The number of rounds is bounded so that a scan which never reports its end fails the next
  // expectation instead of looping for ever.
  for (int i = 0; i < 5 && !s.eoscan; ++i)
    s.FillAUbuffer(24);
  EXPECT_TRUE(s.eoscan);
  // Looking at the queue does not use up its units, which is why the run below can still carry
  // them.
  EXPECT_EQ(s.au_queue.MaxAULookahead(), c.frames_kept);
  // The multiplex carries exactly the kept frames.
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_EQ(StreamPayload(cs, 0xC0).size(), 576u * c.frames_kept);
}

// A Layer II header at 48 kHz in a block of 600 bytes. For indexes 0 and 15 no length follows from
// the header, so the block size is simply chosen.
std::vector<uint8_t> MpaHeader(unsigned rate_index) {
  std::vector<uint8_t> v;
  AppendMpaFrame(v, 3, 2, rate_index, 1, 0, 600);
  return v;
}

// The truncated frame has a complete header, Layer II at 192 kbit/s and 48 kHz, that promises 576
// bytes where six are left. The cut header ends before its rate field, so no length can be worked
// out at all.
INSTANTIATE_TEST_SUITE_P(
    MpaStream, MpaHostileTail,
    ::testing::Values(MpaStop{"free_format_frame", MpaHeader(0), 2},
                      MpaStop{"forbidden_rate_frame", MpaHeader(15), 2},
                      MpaStop{"garbage", std::vector<uint8_t>(900, 0x5A), 2},
                      MpaStop{"truncated_frame", {0xFF, 0xFD, 0xA4, 0x44, 0, 0}, 2},
                      MpaStop{"header_cut_short", {0xFF, 0xFD}, 2},
                      MpaStop{"nothing", {}, 2}),
    [](const ::testing::TestParamInfo<MpaStop> &i) { return std::string(i.param.name); });

struct FatalHeader {
  const char *name;
  std::vector<uint8_t> bytes;
  const char *file;
  // A regular expression searched for in what the child process writes to stderr, not a literal
  // text; dots and parentheses have their special meaning.
  const char *message;
};
void PrintTo(const FatalHeader &c, std::ostream *os) { *os << c.name; }
class UnusableFirstHeader : public ::testing::TestWithParam<FatalHeader> {};

TEST_P(UnusableFirstHeader, IsRefusedWithAMessage) {
  const FatalHeader &c = GetParam();
  // The statement runs in a child process, so the exit does not end the test program. Building and
  // running both stand inside it, so a refusal counts at either stage.
  EXPECT_EXIT(
      {
        TestMux tm(3, Inputs{{c.bytes, c.file}}, 200000);
        tm.Run();
      },
      ::testing::ExitedWithCode(1), c.message);
}

// Makes two equal blocks of 600 bytes whatever length the codes imply, since several of the
// callers pass codes that have none.
std::vector<uint8_t> Mpa(unsigned layer_field, unsigned rate_index, unsigned freq) {
  std::vector<uint8_t> v;
  AppendMpaFrame(v, 3, layer_field, rate_index, freq, 0, 600);
  AppendMpaFrame(v, 3, layer_field, rate_index, freq, 0, 600);
  return v;
}
std::vector<uint8_t> Ac3(unsigned fscod, unsigned frmsizecod) {
  std::vector<uint8_t> v;
  AppendAc3Frame(v, fscod, frmsizecod, 768);
  return v;
}
// The frame is one byte longer than the field says: fsize 20 makes 21 bytes and 2999 makes 3000,
// the numbers the expected messages quote.
std::vector<uint8_t> Dts(unsigned fsize, unsigned sfreq) {
  std::vector<uint8_t> v;
  AppendDtsFrame(v, 15, fsize, sfreq, 15);
  AppendDtsFrame(v, 15, fsize, sfreq, 15);
  return v;
}

// Code 38 is the first past the 38 valid AC3 size codes, 0 to 37. The `(.|\n)*` in some patterns
// bridges the text between two messages and so also fixes their order. The file extension matters
// too: the LPCM inputs have no header that could identify them.
INSTANTIATE_TEST_SUITE_P(
    AudioInputs, UnusableFirstHeader,
    ::testing::Values(
        FatalHeader{"mpa_free_format", Mpa(2, 0, 1), "a.mp2", "Free-format MPEG Audio"},
        FatalHeader{"mpa_forbidden_rate", Mpa(2, 15, 1), "a.mp2",
                    "Invalid bit rate in MPEG Audio stream header"},
        FatalHeader{"mpa_reserved_layer", Mpa(0, 8, 1), "a.mp2",
                    "Invalid layer in MPEG Audio stream header"},
        FatalHeader{"mpa_reserved_frequency", Mpa(2, 8, 3), "a.mp2",
                    "Invalid frequency in MPEG Audio stream header"},
        FatalHeader{"ac3_reserved_fscod", Ac3(3, 20), "a.ac3",
                    "Invalid AC3 Audio stream header: sample-rate code 3"},
        FatalHeader{"ac3_frmsizecod_beyond_table", Ac3(0, 38), "a.ac3",
                    "Invalid AC3 Audio stream header: sample-rate code 0, frame-size code 38"},
        FatalHeader{"dts_reserved_frequency", Dts(1000, 4), "a.dts",
                    "Invalid dts Audio stream header: sampling frequency code 4"},
        FatalHeader{"dts_tiny_frame", Dts(20, 13), "a.dts",
                    "Invalid dts Audio stream header: frame size 21"},
        FatalHeader{"dts_frame_larger_than_packet", Dts(2999, 13), "a.dts",
                    "frame of 3000 bytes does not fit into a packet"},
        // An input that ends inside its first frame has no frame to carry.
        FatalHeader{"mpa_header_only", {0xFF, 0xFD, 0xA4, 0x44}, "a.mp2",
                    "input ends inside its first frame(.|\n)*no complete access unit"},
        FatalHeader{"ac3_header_only", {0x0B, 0x77, 0, 0, 0x14}, "a.ac3",
                    "input ends inside its first frame(.|\n)*no complete access unit"},
        FatalHeader{"lpcm_empty", {}, "a.lpcm", "no complete access unit"},
        FatalHeader{"lpcm_shorter_than_a_frame", std::vector<uint8_t>(100, 1), "a.lpcm",
                    "Discarding incomplete final frame LPCM(.|\n)*no complete access unit"}),
    [](const ::testing::TestParamInfo<FatalHeader> &i) { return std::string(i.param.name); });

TEST(MpaStream, ReportSaysCrcForProtectionBitZero) {
  std::vector<std::string> lines;
  // The handler is a lambda without captures, which cannot reach the local `lines`. A static
  // pointer can be used in it without capturing.
  static std::vector<std::string> *sink;
  sink = &lines;
  quarn_log_handler old = quarn_log_set_handler(
      [](int, const char *m) { sink->push_back(m); });
  std::vector<uint8_t> bytes;
  AppendMpaFrame(bytes, 3, 2, 10, 1, 0, 576);
  bytes[1] &= 0xFE;  // protection_bit 0: a CRC follows
  {
    // Opening the input is enough to produce the report; nothing is run. The inner scope destroys
    // the multiplexor while the handler is still installed and `lines` still exists.
    TestMux tm(0, Inputs{{bytes, "a.mp2"}}, 200000);
  }
  quarn_log_set_handler(old);
  // Compares whole messages, so the spacing inside the text has to match as well.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CRC checksums  :      yes"), lines.end());
}

// --- AC3 ---------------------------------------------------------------------

// A/52 Table 5.18 restated from its definition: words per frame are
// kbit/s x 1536 samples / sample rate / 16 bits, rounded down, plus one for
// the odd codes at 44.1 kHz.
TEST(Ac3Stream, FrameSizesAtTheThreeRates) {
  // One rate for each pair of size codes, hence the index code / 2 below.
  const unsigned kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                             192, 224, 256, 320, 384, 448, 512, 576, 640};
  const unsigned hz[3] = {48000, 44100, 32000};
  for (unsigned fscod = 0; fscod < 3; ++fscod) {
    for (unsigned code = 0; code < 38; ++code) {
      // Code 15 at 44.1 kHz: 112 * 1000 * 1536 / 44100 = 3900, divided by 16 is 243 words, plus
      // one for the odd code is 244 words or 488 bytes. The largest product, for 640 kbit/s, is
      // 983040000 and still fits 32 bits.
      unsigned words = kbps[code / 2] * 1000 * 1536 / hz[fscod] / 16;
      if (fscod == 1 && (code & 1)) ++words;
      EXPECT_EQ(AC3Stream::FrameBytes(fscod, code), 2 * words) << fscod << " " << code;
    }
    // Zero is the answer for a code without a frame size. 38 is the first such code and 63 the
    // last that six bits can hold.
    EXPECT_EQ(AC3Stream::FrameBytes(fscod, 38), 0u);
    EXPECT_EQ(AC3Stream::FrameBytes(fscod, 63), 0u);
  }
  for (unsigned code = 0; code < 64; ++code)
    EXPECT_EQ(AC3Stream::FrameBytes(3, code), 0u);
  // Literal values, so that a mistake in the formula of the loop cannot hide the same mistake in
  // the stream's table.
  EXPECT_EQ(AC3Stream::FrameBytes(0, 20), 768u);
  EXPECT_EQ(AC3Stream::FrameBytes(0, 14), 448u);
  EXPECT_EQ(AC3Stream::FrameBytes(1, 15), 488u);
  EXPECT_EQ(AC3Stream::FrameBytes(1, 14), 486u);
}

TEST(Ac3Stream, FrameTimesAndTruncatedFinalFrame) {
  for (unsigned fscod : {0u, 1u, 2u}) {
    const unsigned hz[3] = {48000, 44100, 32000};
    unsigned len = AC3Stream::FrameBytes(fscod, 20);
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 4; ++k) AppendAc3Frame(bytes, fscod, 20, len);
    // Ten bytes are missing from the end only, so the last header is still readable and legal. The
    // frame must be dropped because its data is short, which leaves three of the four.
    bytes.resize(bytes.size() - 10);  // the last frame cut short
    TestMux tm(8, Inputs{{bytes, "a.ac3"}});
    AC3Stream &s = static_cast<AC3Stream &>(tm.Stream(0));
    EXPECT_EQ(s.NominalBitRate(), 192u * 1024);
    s.FillAUbuffer(10);
    ASSERT_EQ(s.au_queue.MaxAULookahead(), 3u) << fscod;
    // Each frame holds 1536 samples: 864000 ticks at 48 kHz. At 44.1 kHz the exact time is rounded
    // down once, so frame 2 is due at 1880816.
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(s.au_queue.Lookahead(k)->dts, k * 1536ll * 27000000 / hz[fscod]);
  }
}

// Sub-headers of the AC3 packets: frames starting in each packet and the
// pointer to the first of them (1 + its offset).
TEST(Ac3Stream, SubHeadersCountFramesAndPointToTheFirst) {
  std::vector<uint8_t> bytes;
  const unsigned len = 768;
  for (int k = 0; k < 30; ++k) AppendAc3Frame(bytes, 0, 20, len);
  TestMux tm(8, Inputs{{bytes, "a.ac3"}});
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  ASSERT_EQ(cs.error, "");
  size_t pos = 0;  // of the packet's first audio byte in the input
  int packets = 0;
  for (const CheckedSector &sec : cs.sectors) {
    for (const CheckedPacket &p : sec.packets) {
      if (p.id != 0xBD) continue;
      // Guards the four sub-header bytes read below and keeps the unsigned subtraction of 4 from
      // wrapping.
      ASSERT_GE(p.payload.size(), 4u);
      EXPECT_EQ(p.payload[0], 0x80);
      size_t data = p.payload.size() - 4;
      // The distance from the packet's first audio byte to the next multiple of the frame length.
      // At pos 2000, 2000 % 768 is 464 and the next frame starts 304 bytes in. The outer remainder
      // turns 768 into 0 when the packet itself begins with a frame.
      size_t first = (len - pos % len) % len;  // offset of the first frame start
      unsigned starts = 0;
      // Counts the frames that start in the packet, whether or not they end there. With 2000 bytes
      // of data and first = 304 the starts are 304, 1072 and 1840, so the count is 3 and the
      // pointer 305.
      for (size_t o = first; o < data; o += len) ++starts;
      EXPECT_EQ(p.payload[1], starts) << "packet " << packets;
      unsigned pointer = p.payload[2] << 8 | p.payload[3];
      EXPECT_EQ(pointer, starts ? first + 1 : 1u) << "packet " << packets;
      // A packet whose data starts a frame carries the frame's PTS.
      if (first == 0) {
        EXPECT_TRUE(p.has_pts);
      }
      pos += data;
      ++packets;
    }
  }
  // The packets together must use up the input exactly; the four bytes each adds are its
  // sub-header.
  EXPECT_EQ(pos, bytes.size());
  EXPECT_TRUE(StreamPayload(cs, 0xBD).size() == bytes.size() + 4 * packets);
}

// --- DTS ---------------------------------------------------------------------

TEST(DtsStream, FrameTimesFollowEachFramesBlockCount) {
  std::vector<uint8_t> bytes;
  // A frame has nblks + 1 blocks of 32 samples, so 15 means 512 samples and 7 means 256. The short
  // frame in the middle shows whether the duration is taken from each header or only from the
  // first.
  const unsigned nblks[5] = {15, 15, 7, 15, 15};
  for (unsigned n : nblks) AppendDtsFrame(bytes, n, 1000, 13, 15);
  TestMux tm(8, Inputs{{bytes, "a.dts"}});
  DTSStream &s = static_cast<DTSStream &>(tm.Stream(0));
  EXPECT_EQ(s.NominalBitRate(), 768u * 1024);
  s.FillAUbuffer(10);
  ASSERT_EQ(s.au_queue.MaxAULookahead(), 5u);
  int64_t samples = 0;
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(s.au_queue.Lookahead(k)->dts, samples * 27000000 / 48000) << k;
    EXPECT_EQ(s.au_queue.Lookahead(k)->au_bytes, 1001u);
    samples += (nblks[k] + 1) * 32;
  }
  // The same time worked out another way: three frames of 512 samples less the 256 that the short
  // one lacks are 1280 samples, or 720000 ticks.
  EXPECT_EQ(s.au_queue.Lookahead(3)->dts, 3 * 512ll * 27000000 / 48000 - 256ll * 27000000 / 48000);
}

TEST(DtsStream, PacketsCarryWholeFramesOnly) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 12; ++k) AppendDtsFrame(bytes, 15, 799, 13, 15);  // 800 bytes
  TestMux tm(8, Inputs{{bytes, "a.dts"}});
  ElementaryStream &s = tm.Stream(0);
  // Makes the first unit current by hand, because the payload is read here directly and not
  // through Run.
  ASSERT_TRUE(s.NextAU());
  std::vector<uint8_t> buf(2004);
  // 2000 bytes of room hold 2.5 frames: two are carried.
  EXPECT_EQ(s.ReadPacketPayload(buf.data(), 2004), 4u + 1600);
  EXPECT_EQ(buf[0], 0x88);
  EXPECT_EQ(buf[1], 2);
  // The pointer is 1 plus the offset of the first frame, and DTS data begins with a frame here.
  // The next packet will do so too, which au_at_sector_start then confirms.
  EXPECT_EQ(buf[2] << 8 | buf[3], 1);
  EXPECT_TRUE(s.au_at_sector_start);
  // Carries on after the two frames already taken. The checks below look at each packet by itself,
  // so those missing frames do not disturb them.
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  ASSERT_EQ(cs.error, "");
  for (const CheckedSector &sec : cs.sectors)
    for (const CheckedPacket &p : sec.packets)
      if (p.id == 0xBD) {
        EXPECT_EQ((p.payload.size() - 4) % 800, 0u);
        EXPECT_EQ(p.payload[1], (p.payload.size() - 4) / 800);
      }
}

// --- damage in framed audio ---------------------------------------------------

// What an input is made of, piece by piece.
enum class Piece {
  frame,         // a good frame
  broken_sync,   // a good frame whose first byte is damaged
  reserved,      // a frame-long block whose header has a reserved code
  other_rate,    // a frame at another sample rate
  garbage,       // `bytes` bytes of 0xC3
  near_headers,  // `bytes` bytes of legal headers that no header follows where they say
  cut_frame,     // a good frame cut to `bytes`
};
// `count` repeats the piece; `bytes` is the length and matters only to garbage, near_headers and
// cut_frame. The three helpers below fill in whichever of the two applies.
struct Part {
  Piece piece;
  unsigned count;
  unsigned bytes;
};
Part Frames(unsigned n) { return {Piece::frame, n, 0}; }
Part Pieces(Piece p, unsigned n = 1) { return {p, n, 0}; }
Part Bytes(Piece p, unsigned bytes) { return {p, 1, bytes}; }

struct DamageCase {
  const char *name;
  std::vector<Part> parts;
};

// The input of a case, with what scanning must make of it: where the kept
// frames begin, their bytes in order, and the warnings.
struct DamagedInput {
  std::vector<uint8_t> bytes;
  // Byte offsets in the damaged input, so the gaps left by skipped pieces show in them. `frames`
  // holds the same frames joined without gaps.
  std::vector<size_t> frame_at;
  std::vector<uint8_t> frames;
  // Regular expressions in the order the scan should give them, without the name of the input.
  std::vector<std::string> warnings;
};

// Appends the bytes and at the same time predicts the scan's result. Neighbouring pieces that are
// no frames make one run with one warning, closed by the next good frame or the end of the input.
DamagedInput Build(const FramedKind &kind, const std::vector<Part> &parts) {
  DamagedInput in;
  // Goes up with each frame, so bodies differ and a lost or swapped frame shows when the carried
  // bytes are compared.
  unsigned seed = 0;
  // A run of pieces that are no frames: where it began, and how.
  bool in_run = false, run_other = false, ended = false;
  size_t run_at = 0;
  // The start of a run's warning. The reason in the middle is left open by `(.*)`; the offset is
  // where the run began, not where it was given up.
  auto what = [&] {
    return std::string(run_other ? "audio frame whose" : "damaged audio frame") +
           "(.*) at offset " + std::to_string(run_at) + "; ";
  };
  // Closes the open run, if there is one, and adds its warning. It must be called before the next
  // frame is appended, since the present size of the input is taken as the run's end. 37 bytes of
  // garbage before a frame give "skipped 37 bytes".
  auto end_run = [&](bool at_end) {
    if (!in_run) return;
    in_run = false;
    size_t run = in.bytes.size() - run_at;
    // Tested before at_end: a run longer than the search limit ends the stream in the same way
    // whether or not frames follow it.
    if (run > FramedAudioStream::max_resync_bytes) {
      if (&kind == &kMpaLayer2)
        in.warnings.push_back("Data follows end of last recogniseable MPEG audio frame");
      in.warnings.push_back(what() + "no frame header in the next " +
                            std::to_string(FramedAudioStream::max_resync_bytes) + " bytes");
      // Frames after this point are still written into the input but no longer expected from the
      // scan.
      ended = true;
    } else if (at_end) {
      if (&kind == &kMpaLayer2)
        in.warnings.push_back("Data follows end of last recogniseable MPEG audio frame");
      in.warnings.push_back(what() + "no further frame header, the last " + std::to_string(run) +
                            " bytes are dropped");
    } else {
      in.warnings.push_back(what() + "skipped " + std::to_string(run) +
                            " bytes to the next frame header");
    }
  };
  // Only the first piece of a run sets its offset and its wording; ten frames at another rate are
  // therefore one run with one warning.
  auto start_run = [&](bool other) {
    if (in_run) return;
    in_run = true;
    run_other = other;
    run_at = in.bytes.size();
  };
  for (const Part &part : parts) {
    for (unsigned i = 0; i < part.count; ++i) {
      size_t at = in.bytes.size();
      switch (part.piece) {
      case Piece::frame:
        end_run(false);
        AppendKindFrame(in.bytes, kind, seed++);
        if (!ended) {
          in.frame_at.push_back(at);
          in.frames.insert(in.frames.end(), in.bytes.begin() + at, in.bytes.end());
        }
        break;
      case Piece::broken_sync:
        start_run(false);
        AppendKindFrame(in.bytes, kind, seed++);
        // Destroys the sync word. The bodies form no other, so the next header to be found is that
        // of the following piece.
        in.bytes[at] = 0x00;
        break;
      case Piece::reserved:
        start_run(false);
        AppendReservedFrame(in.bytes, kind);
        break;
      case Piece::other_rate:
        start_run(true);
        AppendKindFrame(in.bytes, kind, seed++, true);
        break;
      case Piece::garbage:
        start_run(false);
        in.bytes.resize(at + part.bytes, 0xC3);
        break;
      case Piece::near_headers: {
        start_run(false);
        // A good header repeated at a period that its frame length is no
        // multiple of, so none is where another one's length ends.
        std::vector<uint8_t> frame;
        AppendKindFrame(frame, kind, 0);
        // The first byte tells the kinds apart: 0xFF is MPEG audio, 0x0B AC3, anything else DTS.
        // 576 % 5 is 1 and 768 % 7 is 5, so in those two kinds a header's stated length does not
        // lead to another copy. The next line checks this for all three.
        unsigned period = frame[0] == 0xFF ? 5 : frame[0] == 0x0B ? 7 : 12;
        EXPECT_NE(kind.frame_bytes % period, 0u);
        // Not at the place of a frame: a legal header there is taken as
        // it is, with nothing to confirm it.
        in.bytes.push_back(0xC3);
        while (in.bytes.size() < at + part.bytes) {
          // Kept as an index because the insertion may move the vector's storage. The fill then
          // clears just the last byte of the copy.
          size_t p = in.bytes.size();
          in.bytes.insert(in.bytes.end(), frame.begin(), frame.begin() + period);
          std::fill(in.bytes.begin() + p + period - 1, in.bytes.end(), 0);
        }
        // The last copy may go past the requested size. For 200 bytes and a period of 5 the loop
        // stops at 201, and one byte is cut off.
        in.bytes.resize(at + part.bytes);
        break;
      }
      case Piece::cut_frame:
        end_run(false);
        AppendKindFrame(in.bytes, kind, seed++);
        in.bytes.resize(at + part.bytes);
        // This text has no offset, which the test uses to tell that no input name goes in front of
        // it.
        in.warnings.push_back("Discarding incomplete final frame");
        break;
      }
    }
  }
  end_run(true);
  return in;
}

// Each case starts with a good frame, so the input opens normally and only the later scan meets
// the damage. In the first case, for MPEG audio, the run begins at 4 * 576 = 2304 and 576 bytes
// are skipped.
const DamageCase kDamageCases[] = {
    {"broken_sync_in_frame_5_of_100", {Frames(4), Pieces(Piece::broken_sync), Frames(95)}},
    {"broken_sync_in_the_second_frame", {Frames(1), Pieces(Piece::broken_sync), Frames(6)}},
    {"two_damaged_frames_in_a_row", {Frames(3), Pieces(Piece::broken_sync, 2), Frames(5)}},
    {"reserved_code_in_a_header", {Frames(3), Pieces(Piece::reserved), Frames(3)}},
    {"random_bytes_between_frames", {Frames(3), Bytes(Piece::garbage, 37), Frames(7)}},
    {"legal_headers_in_the_random_bytes", {Frames(3), Bytes(Piece::near_headers, 200), Frames(7)}},
    {"a_long_run_of_near_headers", {Frames(5), Bytes(Piece::near_headers, 60000), Frames(5)}},
    {"truncated_last_frame", {Frames(9), Bytes(Piece::cut_frame, 300)}},
    {"last_frame_cut_inside_its_header", {Frames(9), Bytes(Piece::cut_frame, 3)}},
    {"damage_followed_by_nothing", {Frames(7), Pieces(Piece::broken_sync)}},
    {"random_bytes_to_the_end", {Frames(5), Bytes(Piece::garbage, 3000)}},
    {"one_frame_at_another_sample_rate", {Frames(10), Pieces(Piece::other_rate), Frames(9)}},
    {"sample_rate_changes_for_good", {Frames(10), Pieces(Piece::other_rate, 10)}},
    {"more_damage_than_is_searched",
     {Frames(3), Bytes(Piece::garbage, FramedAudioStream::max_resync_bytes + 100), Frames(3)}},
};

struct DamageParam {
  const FramedKind *kind;
  const DamageCase *damage;
};
void PrintTo(const DamageParam &p, std::ostream *os) { *os << p.kind->name << "_" << p.damage->name; }
class DamagedAudio : public ::testing::TestWithParam<DamageParam> {};

// The handler is a plain function and receives no pointer of the caller's, so its target is a
// global. It has to be set before the handler is installed and stay valid until the old one is
// back.
std::vector<std::string> *warn_sink;
void CollectWarnings(int level, const char *m) {
  if (level == QUARN_LOG_WARN) warn_sink->push_back(m);
}

// Scanning keeps every good frame, steps over what is not one with a
// warning that names the input, the offset and the bytes skipped, and
// times the kept frames on without a gap; the multiplex carries exactly the
// kept frames.
TEST_P(DamagedAudio, KeepsEveryGoodFrameAndSaysWhatWasSkipped) {
  const FramedKind &kind = *GetParam().kind;
  DamagedInput in = Build(kind, GetParam().damage->parts);
  std::vector<std::string> warnings;
  warn_sink = &warnings;
  // Installed before the input is opened, so a warning given at opening would be counted too.
  quarn_log_handler old = quarn_log_set_handler(CollectWarnings);
  TestMux tm(8, Inputs{{in.bytes, kind.file}});
  ElementaryStream &s = tm.Stream(0);
  for (int i = 0; i < 1000 && !s.eoscan; ++i) s.FillAUbuffer(24);
  // Put back before the first ASSERT, which may leave the function, and before Run, so only
  // warnings from opening and scanning are compared.
  quarn_log_set_handler(old);
  EXPECT_TRUE(s.eoscan);
  ASSERT_EQ(s.au_queue.MaxAULookahead(), in.frame_at.size());
  for (unsigned k = 0; k < in.frame_at.size(); ++k) {
    const AUnit *au = s.au_queue.Lookahead(k);
    EXPECT_EQ(au->begin_bits, 8ull * in.frame_at[k]) << "frame " << k;
    EXPECT_EQ(au->au_bytes, kind.frame_bytes) << "frame " << k;
    EXPECT_EQ(au->decode_index, static_cast<int32_t>(k)) << "frame " << k;
    // Times follow the number of kept frames, not their place in the input. With frame 4 of an
    // MPEG audio input damaged, the next one lies at byte 2880 but gets index 4 and 4 * 648000 =
    // 2592000 ticks.
    EXPECT_EQ(au->dts, k * kind.frame_ticks) << "frame " << k;
    EXPECT_EQ(au->pts, au->dts) << "frame " << k;
  }
  ASSERT_EQ(warnings.size(), in.warnings.size()) << ::testing::PrintToString(warnings);
  for (size_t i = 0; i < warnings.size(); ++i) {
    // Messages that give an offset must also name the input, so the prefix is put before those
    // patterns only.
    std::string input_named = in.warnings[i].rfind("offset") == std::string::npos
                                  ? in.warnings[i]
                                  : "Input " + std::string(kind.file) + ": " + in.warnings[i];
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(warnings[i], input_named.c_str()))
        << warnings[i] << "\n  does not match " << input_named;
  }
  std::vector<uint8_t> out = tm.Run();
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_TRUE(CarriedFrames(cs, kind) == in.frames);
}

// Pairs each kind with each damage case. The parameters keep pointers, which stay valid because
// both the kinds and the table live as long as the program; `d` is a reference into the table and
// not a copy.
std::vector<DamageParam> AllDamageCases() {
  std::vector<DamageParam> all;
  for (const FramedKind *kind : {&kMpaLayer2, &kAc3, &kDts})
    for (const DamageCase &d : kDamageCases) all.push_back({kind, &d});
  return all;
}

INSTANTIATE_TEST_SUITE_P(FramedAudio, DamagedAudio, ::testing::ValuesIn(AllDamageCases()),
                         [](const ::testing::TestParamInfo<DamageParam> &i) {
                           return std::string(i.param.kind->name) + "_" + i.param.damage->name;
                         });

// --- LPCM --------------------------------------------------------------------

struct LpcmCase {
  const char *name;
  unsigned rate, channels, bits;
  // A frame is 1/600 s: 48000 * 2 * 16 / 8 / 600 = 320 bytes. A whole unit is two samples of each
  // channel, the smallest block that stays in whole bytes at 20 bits: 2 * 2 * 16 / 8 = 8 bytes,
  // and 5 for one channel of 20 bits.
  unsigned frame_bytes, whole_unit;
  uint8_t byte5;
};
void PrintTo(const LpcmCase &c, std::ostream *os) { *os << c.name; }
class LpcmFrames : public ::testing::TestWithParam<LpcmCase> {};

TEST_P(LpcmFrames, FrameBytesAndSubHeader) {
  const LpcmCase &c = GetParam();
  // Forty whole frames and three stray bytes, which must not reach the output.
  std::vector<uint8_t> bytes(c.frame_bytes * 40 + 3);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  quarn_default_handler_verbosity(0);
  MultiplexJob job;
  job.format_code = 8;
  job.lpcm_param_list.push_back(new LpcmParams(c.rate, c.channels, c.bits));
  MemOutputStream out;
  MemBitStream *bs = new MemBitStream(bytes, "a.lpcm", 3000);
  std::vector<IBitStream *> in = {bs};
  job.SetupInputStreams(in);
  {
    // Lives in an inner scope so that it is gone before the input and the parameters it was built
    // from are deleted below.
    Multiplexor mux(job, out, nullptr);
    LPCMStream &s = static_cast<LPCMStream &>(*mux.all_streams[0]);
    EXPECT_EQ(s.frame_data_bytes, c.frame_bytes);
    EXPECT_EQ(s.whole_unit, c.whole_unit);
    // Plain bits per second, 1536000 for the first case, without the factor 1024 of the compressed
    // formats.
    EXPECT_EQ(s.NominalBitRate(), c.rate * c.channels * c.bits);
    mux.Multiplex();
  }
  CheckedSegment cs = CheckSegment(out.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  std::vector<uint8_t> data;
  for (const CheckedSector &sec : cs.sectors)
    for (const CheckedPacket &p : sec.packets)
      if (p.id == 0xBD) {
        EXPECT_EQ(p.payload[0], 0xA0);
        EXPECT_EQ(p.payload[5], c.byte5);
        EXPECT_EQ(p.payload[6], 0x80);
        EXPECT_EQ((p.payload.size() - 7) % c.whole_unit, 0u);
        data.insert(data.end(), p.payload.begin() + 7, p.payload.end());
      }
  // The whole frames come back; the incomplete final one is dropped.
  bytes.resize(c.frame_bytes * 40);
  EXPECT_TRUE(data == bytes);
  delete bs;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (VideoParams *p : job.video_param_list) delete p;
}

// The last value packs the format: sample size in the top two bits (0, 1, 2 for 16, 20, 24 bits),
// 16 for 96 kHz, and channels less one at the bottom. Six channels of 24 bits at 96 kHz give 128 +
// 16 + 5.
INSTANTIATE_TEST_SUITE_P(
    LpcmStream, LpcmFrames,
    ::testing::Values(LpcmCase{"s48k_2ch_16", 48000, 2, 16, 320, 8, 0x01},
                      LpcmCase{"s96k_6ch_24", 96000, 6, 24, 2880, 36, (2 << 6) | 16 | 5},
                      LpcmCase{"s48k_1ch_20", 48000, 1, 20, 200, 5, (1 << 6)}),
    [](const ::testing::TestParamInfo<LpcmCase> &i) { return std::string(i.param.name); });

TEST(LpcmStream, PacketAreaOf2000BytesCarriesWholeUnitsAndFrameNumber) {
  std::vector<uint8_t> bytes(320 * 60);
  TestMux tm(8, Inputs{{bytes, "a.lpcm"}});
  ElementaryStream &s = tm.Stream(0);
  ASSERT_TRUE(s.NextAU());
  std::vector<uint8_t> buf(2000);
  // Seven of the 2000 bytes are sub-header. The remaining 1993 are rounded down to whole units of
  // eight, which gives 1992.
  EXPECT_EQ(s.ReadPacketPayload(buf.data(), 2000), 7u + 1992);
  EXPECT_EQ(buf[1], 7);                  // frames 0..6 start in 1992 bytes
  EXPECT_EQ(buf[2] << 8 | buf[3], 4);    // the packet begins with frame 0
  EXPECT_EQ(buf[4], 0);                  // frame 0 ends inside
  // Advance so that a packet starts with frame 23 and ends inside it.
  while (s.DecodeOrder() < 23 || !s.au_at_sector_start)
    s.ReadPacketPayload(buf.data(), 8 + 7);
  // Each read in the loop carries a single unit of eight bytes, 40 to a frame, so the loop cannot
  // step over the start of frame 23.
  EXPECT_EQ(s.DecodeOrder(), 23);
  s.ReadPacketPayload(buf.data(), 7 + 320 + 8);
  // The frame number in the sub-header wraps at 20, so frame 23 is written as 3.
  EXPECT_EQ(buf[4], 3);
}

// Parameters made without LpcmParams::Checked that give no whole frame.
TEST(LpcmStreamDeathTest, ParametersWithoutAWholeFrameAreRefused) {
  // The first three have a factor of zero. The last is legal in form, but two bytes a second
  // divided by 600 round down to an empty frame.
  const unsigned params[][3] = {{0, 2, 16}, {48000, 0, 16}, {48000, 2, 0}, {1, 1, 16}};
  for (const auto &p : params) {
    SCOPED_TRACE(testing::Message() << p[0] << " Hz " << p[1] << " ch " << p[2] << " bits");
    EXPECT_EXIT(
        {
          quarn_default_handler_verbosity(0);
          MultiplexJob job;
          job.format_code = 8;
          job.lpcm_param_list.push_back(new LpcmParams(p[0], p[1], p[2]));
          MemOutputStream out;
          MemBitStream *bs = new MemBitStream(std::vector<uint8_t>(4000, 1), "a.lpcm");
          std::vector<IBitStream *> in = {bs};
          job.SetupInputStreams(in);
          Multiplexor mux(job, out, nullptr);
          mux.Multiplex();
        },
        ::testing::ExitedWithCode(1), "LPCM stream 0 \\(a.lpcm\\): .* give no whole frame");
  }
}

TEST(LpcmStream, ProbeNeedsLowerCaseExtension) {
  // The contents are the same in all the probes, so the name alone decides. It must end in the
  // extension with its dot, and a dot in a directory name, as below, does no harm.
  for (const char *name : {"a.LPCM", "a.lpcm.wav", "lpcm", "a.lpcmx"}) {
    MemBitStream bs(std::vector<uint8_t>(64, 1), name);
    EXPECT_FALSE(LPCMStream::Probe(bs)) << name;
  }
  MemBitStream bs(std::vector<uint8_t>(64, 1), "dir.x/a.lpcm");
  EXPECT_TRUE(LPCMStream::Probe(bs));
}

// --- subtitles ---------------------------------------------------------------

std::vector<uint8_t> Unit(uint8_t id, size_t bytes) {
  std::vector<uint8_t> u(bytes, 0x33);
  // Lets a test ask for an empty payload, which has no first byte to hold the id.
  if (!u.empty()) u[0] = id;
  return u;
}

struct SubCase {
  const char *name;
  // In 27 MHz ticks, like the expected times.
  int64_t offset;
  // -1 keeps the id recorded in the unit's first byte; another value replaces it in the output.
  signed char id;
  int64_t pts0, pts1;  // 27 MHz, before the stream's sync offset
  uint8_t written_id;
};
void PrintTo(const SubCase &c, std::ostream *os) { *os << c.name; }
class SubtitleTimes : public ::testing::TestWithParam<SubCase> {};

TEST_P(SubtitleTimes, FirstUnitAtTheOffsetOthersKeepTheirDistance) {
  const SubCase &c = GetParam();
  std::vector<uint8_t> bytes;
  // Only this record has six extra header bytes, so the payload is found only if the recorded
  // header length is followed. Its time of 10 s becomes zero plus the offset, and the second unit
  // follows 2.5 s or 67500000 ticks later.
  AppendSubtitle(bytes, 10.0, Unit(0x21, 300), 0x30000, 6);
  AppendSubtitle(bytes, 12.5, Unit(0x21, 500));
  quarn_default_handler_verbosity(0);
  MultiplexJob job;
  job.format_code = 8;
  job.subtitle_param_list.push_back(new SubtitleStreamParams(c.offset, c.id));
  MemOutputStream out;
  MemBitStream *bs = new MemBitStream(bytes, "s.sub", 100);
  std::vector<IBitStream *> in = {bs};
  job.SetupInputStreams(in);
  {
    Multiplexor mux(job, out, nullptr);
    ElementaryStream &s = *mux.all_streams[0];
    s.FillAUbuffer(5);
    ASSERT_EQ(s.au_queue.MaxAULookahead(), 2u);
    EXPECT_EQ(s.au_queue.Lookahead(0)->pts, c.pts0);
    EXPECT_EQ(s.au_queue.Lookahead(1)->pts, c.pts1);
    EXPECT_EQ(s.au_queue.Lookahead(1)->au_bytes, 500u);
    mux.Multiplex();
  }
  CheckedSegment cs = CheckSegment(out.segments[0], 2048, 2);
  ASSERT_EQ(cs.error, "");
  std::vector<size_t> sizes;
  for (const CheckedSector &sec : cs.sectors)
    for (const CheckedPacket &p : sec.packets)
      if (p.id == 0xBD) {
        EXPECT_EQ(p.payload[0], c.written_id);
        EXPECT_TRUE(p.has_pts);
        sizes.push_back(p.payload.size());
      }
  // One packet per unit, with nothing put before it: the unit's own first byte serves as the
  // sub-stream id.
  EXPECT_EQ(sizes, (std::vector<size_t>{300, 500}));
  delete bs;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
}

INSTANTIATE_TEST_SUITE_P(
    SubpStream, SubtitleTimes,
    ::testing::Values(SubCase{"no_offset", 0, -1, 0, 67500000, 0x21},
                      SubCase{"one_second", 27000000, -1, 27000000, 94500000, 0x21},
                      SubCase{"configured_id", 0, 0x25, 0, 67500000, 0x25}),
    [](const ::testing::TestParamInfo<SubCase> &i) { return std::string(i.param.name); });

// A record whose time in seconds is not positive is placed by its 90 kHz
// time field, and offset like the others.
TEST(SubpStream, NonPositiveSecondsFallBackToTheNinetyKilohertzTime) {
  std::vector<uint8_t> bytes;
  // Zero seconds also counts as not positive, so this record is taken at 3 s. With the others at 5
  // s and 7 s, the times relative to the first are 0, 2 and 4 s.
  AppendSubtitle(bytes, 0.0, Unit(0x20, 100), 0x30000, 0, 3 * 90000);
  AppendSubtitle(bytes, 5.0, Unit(0x20, 100));
  AppendSubtitle(bytes, -1.0, Unit(0x20, 100), 0x30000, 0, 7 * 90000);
  TestMux tm(8, Inputs{{bytes, "s.sub"}});
  ElementaryStream &s = tm.Stream(0);
  s.FillAUbuffer(5);
  ASSERT_EQ(s.au_queue.MaxAULookahead(), 3u);
  EXPECT_EQ(s.au_queue.Lookahead(0)->pts, 0);
  EXPECT_EQ(s.au_queue.Lookahead(1)->pts, 2 * 27000000ll);
  EXPECT_EQ(s.au_queue.Lookahead(2)->pts, 4 * 27000000ll);
}

// Records that fail their checks in the middle of an input: scanning ends
// there and the units before it are multiplexed.
struct BadRecord {
  const char *name;
  uint32_t version;
  const char *magic;
  size_t payload;
};
void PrintTo(const BadRecord &c, std::ostream *os) { *os << c.name; }
class SubtitleBadRecord : public ::testing::TestWithParam<BadRecord> {};

TEST_P(SubtitleBadRecord, ScanningEndsThere) {
  const BadRecord &c = GetParam();
  std::vector<uint8_t> bytes;
  AppendSubtitle(bytes, 1.0, Unit(0x20, 200));
  AppendSubtitle(bytes, 2.0, Unit(0x20, 200));
  AppendSubtitle(bytes, 3.0, Unit(0x20, c.payload), c.version, 0, 0, c.magic);
  // A good record after the bad one. It must not be carried, which is why 400 bytes are expected
  // and not 600.
  AppendSubtitle(bytes, 4.0, Unit(0x20, 200));
  TestMux tm(8, Inputs{{bytes, "s.sub"}});
  std::vector<uint8_t> out = tm.Run();
  ElementaryStream &s = tm.Stream(0);
  EXPECT_TRUE(s.eoscan);
  CheckedSegment cs = CheckSegment(out, 2048, 2);
  ASSERT_EQ(cs.error, "");
  EXPECT_EQ(StreamPayload(cs, 0xBD).size(), 400u);
}

// Each case spoils a single field and leaves the others valid, so it is that one check which ends
// the scan.
INSTANTIATE_TEST_SUITE_P(
    SubpStream, SubtitleBadRecord,
    ::testing::Values(BadRecord{"bad_magic", 0x30000, "SUBTITLX", 200},
                      BadRecord{"version_2", 0x20000, "SUBTITLE", 200},
                      BadRecord{"empty_payload", 0x30000, "SUBTITLE", 0}),
    [](const ::testing::TestParamInfo<BadRecord> &i) { return std::string(i.param.name); });

TEST(SubpStreamDeathTest, VersionTwoIsRefusedWithTheVersionMessage) {
  std::vector<uint8_t> bytes;
  // The same version that merely ends the scan in the middle of an input is fatal in the first
  // record, where nothing usable comes before it.
  AppendSubtitle(bytes, 1.0, Unit(0x20, 200), 0x20000);
  EXPECT_EXIT(
      {
        TestMux tm(8, Inputs{{bytes, "s.sub"}});
        tm.Run();
      },
      ::testing::ExitedWithCode(1),
      "expected version 0x00030000, got version 0x00020000");
}

TEST(SubpStreamDeathTest, UnitLargerThanAPacketIsRefused) {
  std::vector<uint8_t> bytes;
  AppendSubtitle(bytes, 1.0, Unit(0x20, 200));
  // The first unit fits, so the refusal comes from a later unit and not from opening the input. A
  // unit is not divided among packets.
  AppendSubtitle(bytes, 2.0, Unit(0x20, 4000));
  EXPECT_EXIT(
      {
        TestMux tm(8, Inputs{{bytes, "s.sub"}});
        tm.Run();
      },
      ::testing::ExitedWithCode(1), "unit of 4000 bytes does not fit into a packet");
}

}  // namespace
