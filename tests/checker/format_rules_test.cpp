/*
 * Tests the limits that each disc format sets and the guessing of a format. Video cases go through
 * check_as, which builds a stream and runs it through a VideoChecker holding the FormatRules.
 * Program stream cases skip the parsing and hand a filled ProgramFacts to check_program. Both
 * tables start from valid DVD values and apply a row's change to a fresh copy, so rows do not
 * affect each other.
 */
#include "format_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "stream_builder.h"
#include "video_checker.h"

using namespace quarncheck;
using quarncheck_test::PictureParams;
using quarncheck_test::VideoParams;
using quarncheck_test::VideoStreamBuilder;

namespace {

Report check_as(Format format, const VideoParams &params, unsigned pictures = 1) {
  VideoStreamBuilder b(params);
  b.sequence().gop();
  for (unsigned i = 0; i < pictures; ++i) {
    PictureParams p;
    p.type = i ? 2 : 1;
    p.temporal_reference = i;
    p.payload_bytes = 10;
    b.picture(p);
  }
  b.end();
  Report report;
  FormatRules rules(format);
  // The checker keeps using the rules while it is fed, so they are declared first and outlive it.
  VideoChecker video(report, "video", nullptr, &rules);
  video.feed(b.bytes().data(), b.bytes().size());
  // finish() must come before the report is returned, so that anything found only at the end of
  // the stream is counted.
  video.finish();
  return report;
}

// A compliant base for the table. The rate is in units of 400 bit/s, so 9800000 becomes 24500; the
// buffer is in units of 16384 bits, so 112 means 1835008 bits. MPEG-2 and 25 Hz come from the
// defaults of VideoParams.
VideoParams dvd_pal() {
  VideoParams v;
  v.width = 720;
  v.height = 576;
  v.aspect = 2;
  v.bit_rate_value = 9800000 / 400;
  v.vbv_buffer_size = 112;
  return v;
}

}  // namespace

TEST(FormatRules, VideoSequenceAndGroupLimits) {
  const struct {
    const char *name;
    Format format;
    std::function<void(VideoParams &)> change;
    unsigned pictures;
    const char *kind;  // nullptr: compliant
  } cases[] = {
      {"DVD PAL", Format::Dvd, [](VideoParams &) {}, 15, nullptr},
      {"DVD, 16 pictures in a group", Format::Dvd, [](VideoParams &) {}, 16, "gop-length"},
      {"DVD, square samples", Format::Dvd, [](VideoParams &v) { v.aspect = 1; }, 1, "format"},
      {"DVD, 640 wide", Format::Dvd, [](VideoParams &v) { v.width = 640; }, 1, "format"},
      {"DVD, NTSC size at 25 Hz", Format::Dvd, [](VideoParams &v) { v.height = 480; }, 1, "format"},
      {"DVD, 10 Mbit/s", Format::Dvd, [](VideoParams &v) { v.bit_rate_value = 25000; }, 1,
       "format"},
      {"DVD, buffer of 113 units", Format::Dvd, [](VideoParams &v) { v.vbv_buffer_size = 113; }, 1,
       "format"},
      {"DVD, MPEG-1", Format::Dvd, [](VideoParams &v) { v.mpeg2 = false; v.aspect = 8; }, 1,
       "format"},
      {"generic, 1920x1088 at main level", Format::Generic,
       [](VideoParams &v) { v.width = 1920; v.height = 1088; }, 1, "profile-level"},
      {"VCD", Format::Vcd,
       [](VideoParams &v) {
         // In MPEG-1 the aspect field codes the shape of a sample, not of the display, so the base
         // value of 2 has to be replaced as well.
         v.mpeg2 = false, v.width = 352, v.height = 288, v.aspect = 8;
         v.bit_rate_value = 2875, v.vbv_buffer_size = 20;
       }, 1, nullptr},
      {"VCD at 1152000 bit/s", Format::Vcd,
       [](VideoParams &v) {
         // 2880 units are 1152000 bit/s, slightly above the 1150000 of the row before, and must
         // still pass.
         v.mpeg2 = false, v.width = 352, v.height = 288, v.aspect = 8;
         v.bit_rate_value = 2880, v.vbv_buffer_size = 20;
       }, 1, nullptr},
      {"VCD at 2 Mbit/s", Format::Vcd,
       [](VideoParams &v) {
         // 5000 units are 2000000 bit/s; the other values match the passing rows, so the rate
         // alone is at fault.
         v.mpeg2 = false, v.width = 352, v.height = 288, v.aspect = 8;
         v.bit_rate_value = 5000, v.vbv_buffer_size = 20;
       }, 1, "format"},
  };
  for (const auto &c : cases) {
    VideoParams v = dvd_pal();
    c.change(v);
    Report r = check_as(c.format, v, c.pictures);
    // A compliant row allows no violation of any kind. A failing row needs at least one of its own
    // kind, as one change may break several rules.
    if (!c.kind)
      EXPECT_EQ(r.total(), 0u) << c.name << "\n" << r.human("test");
    else
      EXPECT_GE(r.count(c.kind), 1u) << c.name << "\n" << r.human("test");
  }
}

TEST(FormatRules, ProgramStreamShape) {
  ProgramFacts dvd;
  dvd.mpeg2 = true, dvd.pack_size = 2048, dvd.mux_rate = 25200, dvd.navigation_packs = true;
  const struct {
    const char *name;
    std::function<void(ProgramFacts &)> change;
    // Exact counts: each change must break one rule and set off no other.
    uint64_t violations;
  } cases[] = {
      {"DVD", [](ProgramFacts &) {}, 0},
      {"2324-byte packs", [](ProgramFacts &f) { f.pack_size = 2324; }, 1},
      {"lower mux rate", [](ProgramFacts &f) { f.mux_rate = 20000; }, 1},
      {"no navigation packs", [](ProgramFacts &f) { f.navigation_packs = false; }, 1},
      {"MPEG-1 packs", [](ProgramFacts &f) { f.mpeg2 = false; }, 1},
  };
  for (const auto &c : cases) {
    ProgramFacts f = dvd;
    c.change(f);
    Report r;
    FormatRules(Format::Dvd).check_program(f, r);
    EXPECT_EQ(r.total(), c.violations) << c.name << "\n" << r.human("test");
  }
  // Either source may be null; here the guess rests on the program stream alone.
  EXPECT_EQ(guess_format(&dvd, nullptr), Format::Dvd);
  ProgramFacts vcd;
  // The pack size is the only fact set, and it has to be enough to tell a VCD.
  vcd.pack_size = 2324;
  EXPECT_EQ(guess_format(&vcd, nullptr), Format::Vcd);
}

// The format is guessed from the first sequence even when the stream read
// so far has already ended it.
TEST(FormatRules, GuessedFromAnEndedSequence) {
  VideoStreamBuilder b(dvd_pal());
  PictureParams p;
  b.sequence().gop().picture(p).end();
  Report report;
  // No rules are attached, as the format is not known yet; the guess reads the sequence back from
  // the checker.
  VideoChecker video(report, "video");
  video.feed(b.bytes().data(), b.bytes().size());
  EXPECT_EQ(guess_format(nullptr, &video), Format::Dvd);
}
