/*
 * Exercises the frame buffering of a picture reader through a counting source whose frame n starts
 * with the sample value n, so a wrong buffer shows at once. The frame count stays at INT_MAX until
 * a fill runs into the end of input, and only then becomes the real number. The tests cover that
 * change, the reuse of released buffers, reads of frames already held and the fatal stop past the
 * end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "encoder_test_support.h"
#include "quarn_logging.h"

namespace {

class PictureReaderTest : public ::testing::Test {
 protected:
  // params is built from options, so options must stay declared first.
  PictureReaderTest() : params(options) { set_tiny_geometry(params); }
  MPEG2EncOptions options;
  EncoderParams params;
};

std::vector<std::string> log_lines;
void Record(int, const char *message) { log_lines.push_back(message); }

TEST_F(PictureReaderTest, EmptyInputSignalsLastFrameMinusOne) {
  CountingReader reader(params, 0);
  log_lines.clear();
  quarn_log_handler previous = quarn_log_set_handler(Record);
  EXPECT_EQ(reader.NumberOfFrames(), INT_MAX);
  reader.FillBufferUpto(0);
  // Restored before the assertions, since a failing ASSERT returns at once and would leave Record
  // installed.
  quarn_log_set_handler(previous);
  EXPECT_EQ(reader.NumberOfFrames(), 0);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_EQ(log_lines[0], "Signaling last frame = -1");
}

TEST_F(PictureReaderTest, ReleasedBuffersAreReused) {
  CountingReader reader(params, 100);
  for (int n = 0; n < 10; ++n)
    EXPECT_EQ(reader.ReadFrame(n)->Plane(0)[0], n);
  // Releasing frame 4 gives up 0 to 4 together, hence the count of 5.
  reader.ReleaseFrame(4);
  EXPECT_GE(reader.RingSize(), 10u);
  EXPECT_EQ(reader.Released(), 5);
  EXPECT_EQ(reader.Front()->Plane(0)[0], 5);  // frame 5 at the front
  const size_t ring = reader.RingSize();
  EXPECT_EQ(reader.ReadFrame(12)->Plane(0)[0], 12);
  EXPECT_EQ(reader.RingSize(), ring);  // frames 10..12 went into released buffers
  EXPECT_EQ(reader.ReadFrame(6)->Plane(0)[0], 6);
  // Only frames up to 12 of the 100 were asked for, so the end is still unknown.
  EXPECT_EQ(reader.NumberOfFrames(), INT_MAX);
}

TEST_F(PictureReaderTest, KnownFramesAreServedWithoutFetching) {
  CountingReader reader(params, 3);
  quarn_log_handler previous = quarn_log_set_handler([](int, const char *) {});
  reader.FillBufferUpto(10);
  quarn_log_set_handler(previous);
  EXPECT_EQ(reader.NumberOfFrames(), 3);
  const int fetches = reader.fetches;
  EXPECT_EQ(reader.ReadFrame(2)->Plane(0)[0], 2);
  EXPECT_EQ(reader.fetches, fetches);
}

using PictureReaderDeathTest = PictureReaderTest;

TEST_F(PictureReaderDeathTest, ReadingBeyondTheEndStops) {
  // The reader is built inside the statement, which runs in a child process. With three frames the
  // last valid number is 2, so 3 is the first to fail.
  EXPECT_DEATH(
      {
        CountingReader reader(params, 3);
        reader.FillBufferUpto(5);
        reader.ReadFrame(3);
      },
      "Internal error: PictureReader::ReadFrame: attempt to reading beyond known EOS");
  // An end found only while filling for the request stops the same way.
  EXPECT_DEATH(
      {
        CountingReader reader(params, 3);
        reader.ReadFrame(4);
      },
      "attempt to reading beyond known EOS");
}

}  // namespace
