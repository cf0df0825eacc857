// The multiplexer as an outside client drives it: inputs handed over as
// std::unique_ptr, and a fatal-error handler that throws, after which the
// client cleans up once and multiplexes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "multiplexor.h"
#include "mux_test_support.h"
#include "fatal_throws.h"
#include "quarn_logging.h"

using namespace quarnkit;

namespace {

void Quiet(int, const char *) {}


std::vector<uint8_t> Video() {
  SynthSequence seq;
  for (int g = 0; g < 4; ++g) seq.gops.push_back(SimpleGop(12, 20000, 9000, 4000));
  return BuildVideo(seq).bytes;
}

// An input whose source fails for good halfway, as a file on a failing
// disk does.
class FailingBitStream : public MemBitStream {
 public:
  using MemBitStream::MemBitStream;
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override {
    if (pos > data.size() / 2)
      quarn_error_exit1("Cannot read input %s: Input/output error", source_name);
    return MemBitStream::FetchBytes(dst, count);
  }
};

// Multiplexes `input` as a DVD program stream; the job owns the input.
std::vector<uint8_t> Multiplex(std::unique_ptr<IBitStream> input) {
  MultiplexJob job;
  job.format_code = 8;
  std::vector<std::unique_ptr<IBitStream>> inputs;
  inputs.push_back(std::move(input));
  job.SetupInputStreams(std::move(inputs));
  MemOutputStream out;
  Multiplexor mux(job, out, nullptr);
  mux.Multiplex();
  return out.segments[0];
}

TEST(MultiplexClient, JobOwnsInputsAndParameters) {
  quarn_log_handler previous = quarn_log_set_handler(Quiet);
  const std::vector<uint8_t> ps = Multiplex(std::make_unique<MemBitStream>(Video(), "v.m2v", 5000));
  quarn_log_set_handler(previous);
  ASSERT_GT(ps.size(), 2048u);
  EXPECT_EQ(0u, ps.size() % 2048);
  EXPECT_EQ(0xBA, ps[3]) << "no pack header first";
}

// A fatal error in the middle of a multiplex unwinds out of the
// multiplexor (the sanitizer run checks that nothing leaks), and the next
// multiplex succeeds.
TEST(MultiplexClient, GoesOnAfterAFatalErrorThrownMidway) {
  FatalThrows handler;
  try {
    Multiplex(std::make_unique<FailingBitStream>(Video(), "failing.m2v", 5000));
    ADD_FAILURE() << "the multiplex ended without the fatal error";
  } catch (const Fatal &fatal) {
    EXPECT_STREQ("Cannot read input failing.m2v: Input/output error", fatal.what());
  }
  EXPECT_GT(Multiplex(std::make_unique<MemBitStream>(Video(), "v.m2v", 5000)).size(), 2048u);
}

// The set-up deletes an input it does not recognise before its refusal:
// a client that then cleans up its own list deletes every input once.
TEST(MultiplexClient, UnrecognisedInputIsDeletedOnce) {
  FatalThrows handler;
  const std::vector<uint8_t> junk(70000, 0x55);
  {
    MultiplexJob job;
    std::vector<IBitStream *> inputs = {new MemBitStream(Video(), "v.m2v"),
                                        new MemBitStream(junk, "junk.bin")};
    EXPECT_THROW(job.SetupInputStreams(inputs), Fatal);
    EXPECT_EQ(nullptr, inputs[1]) << "the deleted input is still in the client's list";
    for (IBitStream *bs : inputs) delete bs;
    for (VideoParams *p : job.video_param_list) delete p;
  }
  {
    MultiplexJob job;
    std::vector<std::unique_ptr<IBitStream>> inputs;
    inputs.push_back(std::make_unique<MemBitStream>(Video(), "v.m2v"));
    inputs.push_back(std::make_unique<MemBitStream>(junk, "junk.bin"));
    EXPECT_THROW(job.SetupInputStreams(std::move(inputs)), Fatal);
  }
}

// A client's own input that follows the set-up through InitBuffer.
class VectorBitStream : public IBitStream {
 public:
  explicit VectorBitStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    InitBuffer("vector.m2v");
  }
  ~VectorBitStream() override { Release(); }
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override {
    const size_t n = std::min<size_t>(count, data.size() - pos);
    std::copy(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n), dst);
    pos += n;
    return static_cast<unsigned int>(n);
  }
  bool SourceAtEnd() override { return pos == data.size(); }

 private:
  std::vector<uint8_t> data;
  size_t pos = 0;
};

TEST(MultiplexClient, InputSetUpByInitBufferIsRecognised) {
  FatalThrows handler;
  const std::vector<uint8_t> ps = Multiplex(std::make_unique<VectorBitStream>(Video()));
  EXPECT_GT(ps.size(), 2048u);
}

}  // namespace
