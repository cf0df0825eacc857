// The encoder as an outside client uses it: components handed over as
// std::unique_ptr, the ready-made YUV4MPEG2 reader and file writer, and a
// fatal-error handler that throws, after which the client encodes again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_elemstrm_writer.h"
#include "mpeg2encoder.h"
#include "mpeg2encoptions.h"
#include "ontheflyratectlpass1.h"
#include "ontheflyratectlpass2.h"
#include "quantizer.h"
#include "fatal_throws.h"
#include "quarn_logging.h"
#include "seqencoder.h"
#include "y4m_picture_reader.h"
#include "yuv4mpeg.h"

using namespace quarnkit;

namespace {


// A 64x48 clip of `frames` frames with a moving ramp, in a scratch file.
std::string WriteClip(int frames) {
  char path[] = "/tmp/quarn-client-XXXXXX";
  const int fd = mkstemp(path);
  y4m_stream_info si;
  y4m_frame_info fi;
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  y4m_si_set_width(&si, 64);
  y4m_si_set_height(&si, 48);
  y4m_si_set_framerate(&si, y4m_fps_PAL);
  y4m_si_set_interlace(&si, Y4M_ILACE_NONE);
  y4m_si_set_sampleaspect(&si, y4m_sar_SQUARE);
  y4m_si_set_chroma(&si, Y4M_CHROMA_420JPEG);
  std::vector<uint8_t> y(64 * 48), c(32 * 24, 128);
  uint8_t *planes[3] = {y.data(), c.data(), c.data()};
  EXPECT_EQ(Y4M_RESULT_OK, y4m_write_stream_header(fd, &si));
  for (int n = 0; n < frames; ++n) {
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<uint8_t>(16 + (i % 64 + 3 * n) % 200);
    EXPECT_EQ(Y4M_RESULT_OK, y4m_write_frame(fd, &si, &fi, planes));
  }
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
  close(fd);
  return path;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A source whose input fails for good after `good_frames` frames, as a
// client's reader over a lost network stream would.
class FailingReader : public Y4MPictureReader {
 public:
  FailingReader(EncoderParams &params, Y4MInput &input, int good_frames)
      : Y4MPictureReader(params, input), good(good_frames) {}

 protected:
  bool FetchFrame(ImagePlanes &frame) override {
    if (FramesFetched() == good)
      quarn_error_exit1("Cannot read frame %d: connection lost", good);
    return Y4MPictureReader::FetchFrame(frame);
  }

 private:
  int good;
};

// Encodes `clip` into `output` as an MPEG-2 stream with every component
// handed over as a unique_ptr; the reader fails after `good_frames` frames
// when that is not negative.
void Encode(const std::string &clip, const std::string &output, int good_frames = -1) {
  Y4MInput input;
  ASSERT_TRUE(input.Open(clip));
  MPEG2EncInVidParams strm;
  describe_input(input.si, strm);
  MPEG2EncOptions options;
  options.format = 3;
  options.bitrate = 1000 * 1000;
  ASSERT_FALSE(options.SetFormatPresets(strm));
  MPEG2Encoder encoder(options);
  encoder.params.Init(options);
  PictureReader &reader =
      good_frames < 0 ? encoder.Attach(std::make_unique<Y4MPictureReader>(encoder.params, input))
                      : encoder.Attach(std::make_unique<FailingReader>(encoder.params, input, good_frames));
  ElemStrmWriter &writer = encoder.Attach(std::make_unique<FileElemStrmWriter>(output));
  Quantizer &quantizer = encoder.Attach(std::make_unique<Quantizer>(encoder.params));
  Pass1RateCtl &pass1 = encoder.Attach(std::make_unique<OnTheFlyPass1>(encoder.params));
  Pass2RateCtl &pass2 = encoder.Attach(std::make_unique<OnTheFlyPass2>(encoder.params));
  quantizer.Init();
  reader.Init();
  SeqEncoder &seq = encoder.Attach(
      std::make_unique<SeqEncoder>(encoder.params, reader, quantizer, writer, pass1, pass2));
  seq.Init();
  seq.EncodeStream();
}

void ExpectWholeStream(const std::string &path) {
  const std::string stream = ReadFile(path);
  ASSERT_GT(stream.size(), 8u);
  EXPECT_EQ(std::string("\x00\x00\x01\xb3", 4), stream.substr(0, 4)) << "no sequence header";
  EXPECT_EQ(std::string("\x00\x00\x01\xb7", 4), stream.substr(stream.size() - 4)) << "no end code";
}

TEST(EncoderClient, EncodesWithOwnedComponents) {
  const std::string clip = WriteClip(12), output = clip + ".m2v";
  Encode(clip, output);
  ExpectWholeStream(output);
  remove(clip.c_str());
  remove(output.c_str());
}

// A fatal error in the middle of a run unwinds out of the encoder (the
// sanitizer run checks that nothing leaks), and the next run succeeds.
TEST(EncoderClient, GoesOnAfterAFatalErrorThrown) {
  const std::string clip = WriteClip(20), output = clip + ".m2v";
  struct Case {
    const char *what;
    std::string output;
    int good_frames;
    const char *message;
  } cases[] = {
      {"input lost after 9 frames", output, 9, "Cannot read frame 9: connection lost"},
      {"disk full", "/dev/full", -1, "Writing /dev/full failed"},
  };
  FatalThrows handler;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Encode(clip, c.output, c.good_frames);
      ADD_FAILURE() << "the run ended without the fatal error";
    } catch (const Fatal &fatal) {
      EXPECT_NE(std::string::npos, std::string(fatal.what()).find(c.message)) << fatal.what();
    }
    Encode(clip, output);
    ExpectWholeStream(output);
  }
  remove(clip.c_str());
  remove(output.c_str());
}

}  // namespace
