/*
 * Tests audio header parsing and frame finding. The first test runs hand-written headers through
 * parse_audio_header one at a time. The second feeds an AC3 stream to AudioFramer, whose listener
 * gathers the start offsets while sync losses go to the Report. It repeats this with several piece
 * sizes, each with a new framer and report, and expects the same result.
 */
#include "audio_frames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quarncheck;

TEST(AudioFrames, HeadersGiveLengthAndRate) {
  const struct {
    const char *name;
    AudioKind kind;
    std::vector<uint8_t> header;
    // Lengths are whole bytes: 1152 samples at 224000 bit/s and 44100 Hz make 731.4 bytes, so 731,
    // or 732 with padding.
    unsigned length, samples, rate, bit_rate;
  } cases[] = {
      {"MPEG-1 layer II 224 kbit/s 44.1 kHz", AudioKind::Mpeg, {0xFF, 0xFD, 0xB0, 0x00}, 731, 1152,
       44100, 224000},
      {"the same, padded", AudioKind::Mpeg, {0xFF, 0xFD, 0xB2, 0x00}, 732, 1152, 44100, 224000},
      {"MPEG-1 layer II 384 kbit/s 48 kHz", AudioKind::Mpeg, {0xFF, 0xFD, 0xE4, 0x00}, 1152, 1152,
       48000, 384000},
      {"MPEG-1 layer I 32 kbit/s 32 kHz", AudioKind::Mpeg, {0xFF, 0xFF, 0x18, 0x00}, 48, 384, 32000,
       32000},
      {"MPEG-2 layer III 64 kbit/s 24 kHz", AudioKind::Mpeg, {0xFF, 0xF3, 0x84, 0x00}, 192, 576,
       24000, 64000},
      {"free format is not followed", AudioKind::Mpeg, {0xFF, 0xFD, 0x00, 0x00}, 0, 0, 0, 0},
      {"AC3 448 kbit/s 48 kHz", AudioKind::Ac3, {0x0B, 0x77, 0, 0, 0x1E}, 1792, 1536, 48000, 448000},
      {"AC3 32 kbit/s 44.1 kHz, odd code", AudioKind::Ac3, {0x0B, 0x77, 0, 0, 0x41}, 140, 1536,
       44100, 32000},
      {"AC3 bad sync", AudioKind::Ac3, {0x0B, 0x78, 0, 0, 0x1E}, 0, 0, 0, 0},
      // DTS: 16 blocks (512 samples), 2013-byte frames, 48 kHz.
      {"DTS 48 kHz", AudioKind::Dts, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x7D, 0xC2, 0x74, 0x00},
       2013, 512, 48000, 1509750},
  };
  for (const auto &c : cases) {
    // No size is passed along, so each row must hold as many header bytes as the parser reads for
    // its kind.
    AudioFrameInfo f = parse_audio_header(c.kind, c.header.data());
    EXPECT_EQ(f.length, c.length) << c.name;
    // Length 0 stands for a refused header; the other figures are then not compared.
    if (!c.length) continue;
    EXPECT_EQ(f.samples, c.samples) << c.name;
    EXPECT_EQ(f.rate, c.rate) << c.name;
    EXPECT_EQ(f.bit_rate, c.bit_rate) << c.name;
  }
}

// Frames are found whatever the pieces, and lost sync is reported once.
TEST(AudioFrames, FramerFollowsFramesAcrossPieces) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> frame(1792, 0x11);
    // Code 0x1E gives the 1792-byte frame of the table above, and the 0x11 filling cannot imitate
    // the sync word 0B 77.
    frame[0] = 0x0B, frame[1] = 0x77, frame[4] = 0x1E;
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // The garbage sits at byte 3584, so the third frame starts at 3587 and later ones are shifted by
  // 3 too.
  stream.insert(stream.begin() + 2 * 1792, {1, 2, 3});  // garbage between frames
  for (size_t piece : {1, 7, 5000}) {
    Report report;
    AudioFramer framer(AudioKind::Ac3, report, "stream 0xBD/0x80");
    std::vector<uint64_t> starts;
    framer.set_listener([&](const AccessUnit &au) { starts.push_back(au.start); });
    for (size_t i = 0; i < stream.size(); i += piece)
      framer.feed(stream.data() + i, std::min(piece, stream.size() - i));
    EXPECT_EQ(starts, (std::vector<uint64_t>{0, 1792, 3587, 5379, 7171})) << piece;
    EXPECT_EQ(report.count("audio-sync"), 1u) << piece;
  }
}
