// The parameters a picture takes from the stream state: where the sequence
// of a stream that ends (or splits) at this frame ends, for frame pictures
// and for each field of a field-coded frame of every type.
#include <gtest/gtest.h>

#include <cstdlib>

#include "coder_test_support.h"
#include "encoder_test_support.h"
#include "picture.h"
#include "streamstate.h"

using namespace quarnkit;

using coder_test::PictureFixture;

namespace {

struct EndCase {
  const char *name;
  bool field_pictures;
  int g_idx, b_idx;  // the frame's place in its GOP and B-group
  int field;
  bool end_sequence;
};

class SequenceEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(SequenceEndTest, FollowsTheWholeFrame) {
  const EndCase &c = GetParam();
  PictureFixture f(false);
  EncoderParams &p = f.setup.params;
  p.field_pictures = c.field_pictures;
  p.M = 3;
  // Ranges for the reference pictures and two B pictures of a B-group.
  free(p.motion_ranges);
  p.motion_ranges = static_cast<MotionRanges *>(calloc(3, sizeof(MotionRanges)));
  for (int i = 0; i < 3; ++i) {
    MotionRanges &r = p.motion_ranges[i];
    r.forward_hor_f_code = r.forward_vert_f_code = r.backward_hor_f_code = r.backward_vert_f_code = 1;
  }
  CountingReader reader(p, 1);
  StreamState ss(p, reader);
  ss.g_idx = c.g_idx;
  ss.b_idx = c.b_idx;
  ss.end_sequence = true;
  f.picture->SetFrameParams(ss, c.field);
  EXPECT_EQ(f.picture->end_sequence, c.end_sequence);
}

INSTANTIATE_TEST_SUITE_P(
    LastFrame, SequenceEndTest,
    ::testing::Values(EndCase{"IFrame", false, 0, 0, 0, true},
                      EndCase{"PFrame", false, 3, 0, 0, true},
                      EndCase{"BFrame", false, 2, 1, 0, true},
                      EndCase{"IFirstField", true, 0, 0, 0, false},
                      EndCase{"ISecondField", true, 0, 0, 1, true},
                      EndCase{"PFirstField", true, 3, 0, 0, false},
                      EndCase{"PSecondField", true, 3, 0, 1, true},
                      EndCase{"BFirstField", true, 2, 2, 0, false},
                      EndCase{"BSecondField", true, 2, 2, 1, true}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return info.param.name; });

}  // namespace
