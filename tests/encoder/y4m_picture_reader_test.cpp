// The YUV4MPEG2 frame source reading ahead on its own thread gives what
// reading each frame when asked gives: the same frames, the same messages
// at the same frames, and a fatal error thrown at the frame where it
// happened after the frames before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encoder_test_support.h"
#include "fatal_throws.h"
#include "quarn_logging.h"
#include "y4m_picture_reader.h"
#include "yuv4mpeg.h"

using namespace quarnkit;

namespace {

constexpr int kSide = 32;  // set_tiny_geometry's coded size
constexpr size_t kFrameBytes = 6 + kSide * kSide * 3 / 2;
const std::string kHeader = "YUV4MPEG2 W32 H32 F25:1 Ip A1:1 C420jpeg\n";

// `frames` frames, each luma filled with its number.
std::string Clip(int frames) {
  std::string clip = kHeader;
  for (int n = 0; n < frames; ++n) {
    clip += "FRAME\n";
    clip.append(kSide * kSide, static_cast<char>(n));
    clip.append(kSide * kSide / 2, static_cast<char>(128));
  }
  return clip;
}

// An input in memory whose reads fail fatally from byte `fail_at` on.
struct MemoryInput {
  std::string bytes;
  size_t at = 0;
  size_t fail_at = std::string::npos;
};

int ReadMemory(void *data, void *buf, size_t len) {
  auto &input = *static_cast<MemoryInput *>(data);
  if (input.fail_at != std::string::npos && input.at + len > input.fail_at)
    quarn_error_exit1("Cannot read beyond byte %zu: connection lost", input.fail_at);
  const size_t n = std::min(len, input.bytes.size() - input.at);
  memcpy(buf, input.bytes.data() + input.at, n);
  input.at += n;
  return static_cast<int>(len - n);
}

std::vector<std::string> *log_lines = nullptr;
void Record(int, const char *message) { log_lines->push_back(message); }

// What the encoder sees of `bytes`, frame by frame, with the log between.
std::vector<std::string> EncoderView(const std::string &bytes, int read_ahead) {
  MemoryInput memory{bytes};
  Y4MInput input;
  input.name = "memory";
  input.source = {&memory, ReadMemory};
  EXPECT_TRUE(input.ReadStreamHeader());
  MPEG2EncOptions options;
  EncoderParams params(options);
  set_tiny_geometry(params);
  std::vector<std::string> view;
  log_lines = &view;
  const quarn_log_handler previous = quarn_log_set_handler(Record);
  {
    Y4MPictureReader reader(params, input, read_ahead);
    for (int n = 0;; ++n) {
      reader.FillBufferUpto(n);
      if (reader.NumberOfFrames() <= n)
        break;
      view.push_back("frame " + std::to_string(n) + " luma " +
                     std::to_string(reader.ReadFrame(n)->Plane(0)[0]));
      // Never more than the frames asked for and the read-ahead.
      EXPECT_LE(memory.at, kHeader.size() + (n + 1 + read_ahead) * kFrameBytes) << "frame " << n;
      reader.ReleaseFrame(n);
    }
    view.push_back(reader.InputDamaged() ? "damaged" : "whole");
  }
  quarn_log_set_handler(previous);
  return view;
}

TEST(Y4MReadAhead, GivesTheFramesAndMessagesOfReadingInTurn) {
  std::string damaged = Clip(8);
  damaged[kHeader.size() + 5 * kFrameBytes] = 'X';  // "XRAME" for frame 5
  const struct {
    const char *what;
    std::string bytes;
    int frames;
  } cases[] = {
      {"whole", Clip(9), 9},
      {"ends inside frame 6", Clip(7).substr(0, kHeader.size() + 6 * kFrameBytes + 100), 6},
      {"damaged frame 5", damaged, 5},
      {"no frames", kHeader, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> in_turn = EncoderView(c.bytes, 0);
    EXPECT_EQ(c.frames, std::count_if(in_turn.begin(), in_turn.end(), [](const std::string &line) {
                return line.compare(0, 6, "frame ") == 0;
              }));
    if (c.frames > 0)
      EXPECT_EQ("frame " + std::to_string(c.frames - 1) + " luma " + std::to_string(c.frames - 1),
                in_turn[static_cast<size_t>(c.frames - 1)]);
    for (int read_ahead : {1, 4})
      EXPECT_EQ(in_turn, EncoderView(c.bytes, read_ahead)) << "reading " << read_ahead << " ahead";
  }
}

TEST(Y4MReadAhead, AFatalErrorComesAtItsFrameAfterTheFramesBefore) {
  FatalThrows handler;
  for (int read_ahead : {0, 1, 4}) {
    SCOPED_TRACE(read_ahead);
    MemoryInput memory{Clip(10)};
    memory.fail_at = kHeader.size() + 6 * kFrameBytes + 10;
    Y4MInput input;
    input.source = {&memory, ReadMemory};
    ASSERT_TRUE(input.ReadStreamHeader());
    MPEG2EncOptions options;
    EncoderParams params(options);
    set_tiny_geometry(params);
    Y4MPictureReader reader(params, input, read_ahead);
    for (int n = 0; n < 6; ++n)
      EXPECT_EQ(n, reader.ReadFrame(n)->Plane(0)[0]);
    try {
      reader.ReadFrame(6);
      ADD_FAILURE() << "frame 6 was read";
    } catch (const Fatal &fatal) {
      const std::string message =
          "Cannot read beyond byte " + std::to_string(memory.fail_at) + ": connection lost";
      EXPECT_NE(std::string::npos, std::string(fatal.what()).find(message)) << fatal.what();
    }
    // The input failed for good: asking again fails the same way.
    EXPECT_THROW(reader.FillBufferUpto(6), Fatal);
  }
}

}  // namespace
