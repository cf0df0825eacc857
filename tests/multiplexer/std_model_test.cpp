// The system target decoder model against streams that break it in known
// ways (our own clean output, damaged one way at a time), and our output
// of streams that rely on their whole buffer, read by the model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "audio_test_support.h"
#include "mux_test_support.h"
#include "ps_checker.h"
#include "quarn_logging.h"
#include "std_model.h"

namespace {

std::string Joined(const StdReport &r) {
  std::string all = r.parse_error;
  for (const std::string &v : r.violations) all += v + "\n";
  return all;
}

// A generic MPEG-2 multiplex (every pack a 2048-byte sector) of 8 Mbit/s
// video with buffer fields in its first packet, and 48 kHz audio.
std::vector<uint8_t> CleanMpeg2Mux() {
  SynthSequence seq;
  for (int g = 0; g < 3; ++g) seq.gops.push_back(SimpleGop(12, 60000, 30000, 15000));
  std::vector<uint8_t> audio;
  for (int i = 0; i < 75; ++i) AppendKindFrame(audio, kMpaLayer2, i);
  TestMux mux(3, {{BuildVideo(seq).bytes, "v.m2v"}, {audio, "a.mp2"}});
  return mux.Run();
}

void WriteStamp(uint8_t *b, int64_t t90, uint8_t prefix) {
  ASSERT_GE(t90, 0);
  b[0] = static_cast<uint8_t>(prefix << 4 | ((t90 >> 29) & 0xE) | 1);
  b[1] = static_cast<uint8_t>(t90 >> 22);
  b[2] = static_cast<uint8_t>(((t90 >> 14) & 0xFE) | 1);
  b[3] = static_cast<uint8_t>(t90 >> 7);
  b[4] = static_cast<uint8_t>(((t90 << 1) & 0xFE) | 1);
}

// Moves the stamps of video packets by `shift` (90 kHz), from the
// `from`-th stamped one on.
void ShiftVideoStamps(std::vector<uint8_t> &f, int64_t shift, size_t from) {
  CheckedSegment seg = CheckSegment(f, 2048, 2);
  size_t n = 0;
  for (const CheckedSector &s : seg.sectors)
    for (const CheckedPacket &p : s.packets) {
      if (p.id != 0xE0 || !p.has_pts || n++ < from) continue;
      WriteStamp(&f[p.offset + 9], p.pts + shift, p.has_dts ? 3 : 2);
      if (p.has_dts) WriteStamp(&f[p.offset + 14], p.dts + shift, 1);
    }
}

struct Damage {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> apply;
  const char *violation;  // nullptr: none
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

const Damage kDamages[] = {
    {"Undamaged", [](std::vector<uint8_t> &) {}, nullptr},
    {"PicturesDecodedEarly", [](std::vector<uint8_t> &f) { ShiftVideoStamps(f, -54000, 12); },
     "after its decoding time"},
    {"StampsLeaveAGap", [](std::vector<uint8_t> &f) { ShiftVideoStamps(f, 90000, 8); },
     "more than 0.7 s apart"},
    {"BufferDeclaredSmall",
     [](std::vector<uint8_t> &f) {
       // The first video packet's buffer field: 48 KiB instead of 230.
       CheckedSegment seg = CheckSegment(f, 2048, 2);
       for (const CheckedSector &s : seg.sectors)
         for (const CheckedPacket &p : s.packets)
           if (p.id == 0xE0 && p.has_std) {
             size_t at = p.offset + 9 + (p.has_pts ? 5 : 0) + (p.has_dts ? 5 : 0) + 1;
             f[at] = 0x60;  // '01', scale 1024, high bits of the size
             f[at + 1] = 48;
             return;
           }
     },
     "over its 49152"},
    {"RateStatedLow",
     [](std::vector<uint8_t> &f) {
       // The mux_rate of every pack one unit in 500 lower.
       for (size_t at = 0; at < f.size(); at += 2048) {
         uint32_t rate = (f[at + 10] << 14) | (f[at + 11] << 6) | (f[at + 12] >> 2);
         rate -= rate / 500;
         f[at + 10] = static_cast<uint8_t>(rate >> 14);
         f[at + 11] = static_cast<uint8_t>(rate >> 6);
         f[at + 12] = static_cast<uint8_t>((rate << 2) | 3);
       }
     },
     "ahead of the mux rate"},
    {"ScrRepeated",
     [](std::vector<uint8_t> &f) { std::copy(f.begin() + 4, f.begin() + 10, f.begin() + 2048 + 4); },
     "not after the one before"},
};

class StdModelDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(StdModelDamage, IsFound) {
  const Damage &d = GetParam();
  quarn_default_handler_verbosity(0);
  std::vector<uint8_t> f = CleanMpeg2Mux();
  d.apply(f);
  StdReport r = CheckStd(f, 2048, 2);
  ASSERT_EQ(r.parse_error, "");
  ASSERT_EQ(r.streams.size(), 2u);
  if (d.violation == nullptr)
    EXPECT_TRUE(r.violations.empty()) << Joined(r);
  else
    EXPECT_NE(Joined(r).find(d.violation), std::string::npos) << Joined(r);
}

INSTANTIATE_TEST_SUITE_P(Streams, StdModelDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return i.param.name; });

// MPEG-1 video at a constant rate whose every I picture needs most of its
// 40 KiB buffer: decoded a quarter second after its first byte arrives.
std::vector<uint8_t> FullBufferVideo(int bit_rate_400) {
  SynthSequence seq;
  seq.width = 352;
  seq.height = 288;
  seq.aspect = 1;
  seq.mpeg2 = false;
  seq.bit_rate_400 = bit_rate_400;
  seq.vbv_16k = 20;
  // A GOP of 12 pictures carries 12 frame periods of data.
  int per_gop = bit_rate_400 * 400 / 8 / 25 * 12;
  int i_bytes = 34000 * bit_rate_400 / 2875;
  for (int g = 0; g < 3; ++g) {
    std::vector<SynthPicture> gop;
    gop.push_back({1, 0, i_bytes, 3, false});
    for (int k = 1; k < 12; ++k) gop.push_back({2, k, (per_gop - i_bytes) / 11 - 20, 3, false});
    seq.gops.push_back(gop);
  }
  return BuildVideo(seq).bytes;
}

struct DefaultRateCase {
  const char *name;
  int bit_rate_400;
};

void PrintTo(const DefaultRateCase &c, std::ostream *os) { *os << c.name; }

class DefaultOptions : public ::testing::TestWithParam<DefaultRateCase> {};

// With the rate and start-up delay the multiplexer chooses, the stream is
// on time and the clock keeps to the stated rate.
TEST_P(DefaultOptions, KeepTheDecoderModel) {
  const DefaultRateCase &c = GetParam();
  EXPECT_EXIT(
      {
        quarn_default_handler_verbosity(0);
        TestMux mux(0, {{FullBufferVideo(c.bit_rate_400), "v.m1v"}});
        StdReport r = CheckStd(mux.Run(), 2048, 1);
        fprintf(stderr, "%s", Joined(r).c_str());
        exit(r.parse_error.empty() && r.violations.empty() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

const DefaultRateCase kDefaultRates[] = {
    {"At1150kbit", 2875},  // a multiple of 50 bytes/s
    // 12912 bytes/s with the guess's margin, between two units of 50: a
    // clock 0.09% faster than a stated 12900 shows at this low rate.
    {"At100kbit", 250},
};

INSTANTIATE_TEST_SUITE_P(Generic, DefaultOptions, ::testing::ValuesIn(kDefaultRates),
                         [](const ::testing::TestParamInfo<DefaultRateCase> &i) {
                           return i.param.name;
                         });

}  // namespace
