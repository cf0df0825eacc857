/*
 * Builds small video streams in memory with VideoStreamBuilder, runs them through VideoChecker and
 * compares the violations gathered in a Report with what each stream should cause. Fault cases
 * look for one expected message among the kept violations, while compliant streams must give a
 * total of 0. The later tests cover the buffer model, the decoding intervals handed to a listener,
 * and truncated or altered input.
 */
#include "video_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stream_builder.h"

using namespace quarncheck;
using quarncheck_test::PictureParams;
using quarncheck_test::VideoParams;
using quarncheck_test::VideoStreamBuilder;

namespace {

// Some violations, such as a missing sequence end code or a first field without its second, can
// only be known once the stream has ended, so finish() has to come before the report is read.
Report check(const std::vector<uint8_t> &bytes) {
  Report report;
  VideoChecker video(report, "video");
  video.feed(bytes.data(), bytes.size());
  video.finish();
  return report;
}

PictureParams pic(unsigned type, unsigned tr) {
  PictureParams p;
  p.type = type;
  p.temporal_reference = tr;
  return p;
}

std::string kinds(const Report &r) {
  std::string s;
  for (const Violation &v : r.kept()) s += v.kind + ": " + v.what + "\n";
  return s;
}

struct Case {
  const char *name;
  std::function<void(VideoStreamBuilder &)> build;
  const char *kind;  // nullptr: compliant
  const char *text;  // part of the message
};

}  // namespace

// A clean stream passes; each fault makes its own kind of violation.
TEST(VideoChecker, FaultsAreFlagged) {
  const Case cases[] = {
      {"clean", [](VideoStreamBuilder &b) {
         b.sequence().gop().picture(pic(1, 2)).picture(pic(3, 0)).picture(pic(3, 1)).end();
       }, nullptr, ""},
      {"forbidden frame rate", [](VideoStreamBuilder &b) {
         b.params().frame_rate_code = 0;
         b.sequence().gop().picture(pic(1, 0)).end();
       }, "syntax", "frame_rate_code 0 is forbidden"},
      {"reserved aspect", [](VideoStreamBuilder &b) {
         b.params().aspect = 9;
         b.sequence().gop().picture(pic(1, 0)).end();
       }, "syntax", "aspect_ratio_information 9 is reserved"},
      {"no sequence end code", [](VideoStreamBuilder &b) {
         b.sequence().gop().picture(pic(1, 0));
       }, "syntax", "does not end with a sequence end code"},
      {"quantiser 0", [](VideoStreamBuilder &b) {
         PictureParams p = pic(1, 0);
         p.quantiser_code = 0;
         b.sequence().gop().picture(p).end();
       }, "syntax", "quantiser_scale_code 0"},
      {"rows without slices", [](VideoStreamBuilder &b) {
         PictureParams p = pic(1, 0);
         // The picture is 9 macroblock rows high and gets slices for 5 of them, hence the 4 in the
         // expected message.
         p.slice_rows = 5;
         b.sequence().gop().picture(p).end();
       }, "slices", "4 of its 9 macroblock rows have no slice"},
      {"picture missing from the group", [](VideoStreamBuilder &b) {
         // Two pictures have to carry references 0 and 1; here they carry 0 and 2, which leaves a
         // gap at 1.
         b.sequence().gop().picture(pic(1, 0)).picture(pic(2, 2)).end();
       }, "temporal-reference", "not 0 to 1"},
      {"group starting with P", [](VideoStreamBuilder &b) {
         b.sequence().gop().picture(pic(2, 0)).end();
       }, "syntax", "first picture of a group of pictures is P"},
      {"time code out of range", [](VideoStreamBuilder &b) {
         b.sequence().gop(24, 0).picture(pic(1, 0)).end();
       }, "syntax", "time code 24:00:00:00 out of range"},
      {"unpaired fields", [](VideoStreamBuilder &b) {
         b.params().progressive = false;
         PictureParams top = pic(1, 0);
         // Structure 1 is a top field, and using it twice leaves the first one without a bottom
         // field.
         top.structure = 1;
         b.sequence().gop().picture(top).picture(top).end();
       }, "fields", "does not pair"},
      {"lone first field", [](VideoStreamBuilder &b) {
         b.params().progressive = false;
         PictureParams top = pic(1, 0);
         top.structure = 1;
         b.sequence().gop().picture(top).end();
       }, "fields", "first field without its second"},
  };
  for (const Case &c : cases) {
    VideoStreamBuilder b;
    c.build(b);
    Report r = check(b.bytes());
    if (!c.kind) {
      EXPECT_EQ(r.total(), 0u) << c.name << ":\n" << kinds(r);
      continue;
    }
    // One fault may bring other violations with it, so a single kept one with the right kind and
    // text is enough.
    bool found = false;
    for (const Violation &v : r.kept())
      found = found || (v.kind == c.kind && v.what.find(c.text) != std::string::npos);
    EXPECT_TRUE(found) << c.name << ": wanted " << c.kind << " '" << c.text << "', got:\n"
                       << kinds(r);
  }
}

TEST(VideoChecker, PairedFieldsAndMpeg1AreClean) {
  VideoParams interlaced;
  interlaced.progressive = false;
  VideoStreamBuilder b(interlaced);
  PictureParams top = pic(1, 0), bottom = pic(2, 0);
  top.structure = 1;
  bottom.structure = 2;
  b.sequence().gop().picture(top).picture(bottom).end();
  Report r = check(b.bytes());
  EXPECT_EQ(r.total(), 0u) << kinds(r);

  VideoParams mpeg1;
  mpeg1.mpeg2 = false;
  VideoStreamBuilder one(mpeg1);
  one.sequence().gop().picture(pic(1, 1)).picture(pic(3, 0)).end();
  r = check(one.bytes());
  EXPECT_EQ(r.total(), 0u) << kinds(r);
}

// A picture far larger than the buffer underflows it, fed whole or in
// pieces.
TEST(VideoChecker, OversizedPictureUnderflowsTheVbv) {
  VideoStreamBuilder b;
  PictureParams big = pic(1, 0);
  big.payload_bytes = 4000;  // 9 rows: 288000 bits in a 163840-bit buffer
  b.sequence().gop().picture(pic(1, 0)).gop().picture(big).end();
  Report r = check(b.bytes());
  EXPECT_EQ(r.count("vbv-underflow"), 1u) << kinds(r);
}

// Decoding intervals with 3:2 pulldown: each reference picture waits for
// the display of the one before it; the first for one frame period.
TEST(VideoChecker, PulldownDecodingIntervals) {
  VideoParams film;
  film.progressive = false;
  film.frame_rate_code = 4;  // 29.97 Hz
  VideoStreamBuilder b(film);
  b.sequence().gop();
  for (unsigned i = 0; i < 4; ++i) {
    PictureParams p = pic(i ? 2 : 1, i);
    p.progressive_frame = 1;
    p.repeat_first_field = i % 2 == 0;  // 3, 2, 3, 2 fields
    b.picture(p);
  }
  b.end();
  Report report;
  VideoChecker video(report, "video");
  std::vector<double> fields;
  // Durations are in seconds and a frame lasts 1001/30000 s, so multiplying by 2 * 30000 / 1001
  // gives field periods. The listener has to be in place before the first feed() to see all four
  // pictures.
  video.set_access_unit_listener(
      [&](const AccessUnit &au) { fields.push_back(au.duration * 2 * 30000 / 1001); });
  video.feed(b.bytes().data(), b.bytes().size());
  video.finish();
  EXPECT_EQ(report.total(), 0u) << kinds(report);
  ASSERT_EQ(fields.size(), 4u);
  // The display lengths 3, 2, 3, 2 turn up one picture later: picture 0 waits one frame, or 2
  // fields, picture 1 waits for the 3 fields of picture 0, and picture 2 for the 2 of picture 1.
  const double expected[] = {2, 3, 2, 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(fields[i], expected[i], 1e-6) << "picture " << i;
}

// A stream cut at any byte, or with any byte changed, is reported on, not
// read out of bounds (the sanitizer build checks the reads).
TEST(VideoChecker, CutOrChangedStreamsAreReported) {
  VideoStreamBuilder b;
  PictureParams p = pic(1, 0);
  p.payload_bytes = 2;
  b.sequence().gop().picture(p).picture(pic(2, 1)).end();
  const std::vector<uint8_t> whole = b.bytes();
  // The full length is left out, so every prefix lacks at least the last byte, and even the empty
  // stream has to give a violation.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    Report r = check(part);
    EXPECT_GT(r.total(), 0u) << "cut at " << cut;
  }
  for (size_t at = 0; at < 200; ++at) {
    std::vector<uint8_t> changed = whole;
    // The XOR flips four bits, so the byte always differs from the one it replaces. Nothing is
    // asserted on the result, because a changed byte can still leave a compliant stream.
    changed[at] ^= 0xA5;
    check(changed);
  }
}
