// Small pictures for driving the rate controllers without the rest of the
// encoder: encoding parameters set field by field, pictures whose coded
// size is set by writing bytes into their coder and whose macroblocks carry
// a chosen prediction-error variance.
#ifndef QUARN_TESTS_RATECTL_FIXTURE_H
#define QUARN_TESTS_RATECTL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "elemstrmwriter.h"
#include "encoderparams.h"
#include "mpeg2coder.h"
#include "mpeg2encoptions.h"
#include "picture.h"
#include "quantizer.h"
#include "quarn_logging.h"
#include "ratectl.h"

using namespace quarnkit;

namespace ratectl_test {

class NullWriter : public ElemStrmWriter {
 public:
  void WriteOutBytes(const uint8_t *, unsigned count) override { bits += 8ull * count; }
  uint64_t BitsWritten() override { return bits; }
  uint64_t bits = 0;
};

// Geometry and rates of a small constant-rate MPEG-2 stream; tests change
// what they need before Build().
struct StreamSetup {
  int mb_width = 8;
  int mb_rows = 2;
  double bit_rate = 5000000;
  double target_bitrate = 0;  // above 0: variable rate
  double frame_rate = 25;
  double decode_frame_rate = 25;
  int video_buffer_size = 1835008;  // 224 KiB in bits
  double quant_floor = 0;
  int still_size = 0;
  int hires_vcd_still = 0;
  bool field_pictures = false;
  int M = 3;
  int N_max = 12;
  double activity_boost = 1.0;
  double boost_variance_ceiling = 0.0;
  int stream_frames = 0;
  double stream_complexity = 0;
  double vbv_end_fullness_bits = 0;
};

// Captures log lines so tests stay quiet and can look for messages.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool Contains(int level, const std::string &text) const;
  static std::vector<std::pair<int, std::string>> lines;

 private:
  quarn_log_handler previous_;
};

class Stream {
 public:
  explicit Stream(const StreamSetup &setup);
  ~Stream();

  // A picture of the given type (new_sequence, g_idx and so on as the
  // caller sets them afterwards); every macroblock's chosen mode has the
  // prediction-error variance `variance`.
  Picture &NewPicture(int type, int variance = 1000, int q_scale_type = 1);
  static void SetVariances(Picture &picture, int variance);
  // Replaces the picture's coding by `bytes` bytes.
  static void SetCodedBytes(Picture &picture, int bytes);
  static void AddCodedBytes(Picture &picture, int bytes);

  MPEG2EncOptions options;
  EncoderParams params;
  NullWriter writer;
  std::unique_ptr<Quantizer> quantizer;

 private:
  std::vector<std::unique_ptr<Picture>> pictures_;
};

// One coding of a picture under a controller, as the picture coder and the
// sequence encoder drive it: the quantisers handed out, with `bytes` coded
// spread evenly over the macroblocks. Returns the padding requested.
struct Coding {
  int initial_quant = 0;
  std::vector<int> quants;
  int padding = 0;
};
Coding CodePicture(RateCtl &ratectl, Picture &picture, int bytes);

}  // namespace ratectl_test

#endif
