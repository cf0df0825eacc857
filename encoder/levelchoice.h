// The automatic level and decoder buffer of a generic MPEG-2 stream, for
// clients that leave them to the encoder. The library's own defaults stay
// Main level and the format's buffer: a client opts in by calling
// ChooseLevelAndBuffer before SetFormatPresets and copying the result into
// its options.
#ifndef QUARN_LEVELCHOICE_H
#define QUARN_LEVELCHOICE_H

#include <string>

#include "mpeg2encoptions.h"

namespace quarnkit {

struct LevelChoice {
  // False when the options leave nothing to choose (a level and a buffer
  // given) or lack what the choice needs (no bit rate, no frame rate):
  // the encoder's own checks then speak.
  bool chosen = false;
  int level = 0;            // level code (EncoderParams::ML, H14 or HL); 0 = refused
  int video_buffer_kb = 0;  // the client's when it gave one
  double frame_rate = 0;    // displayed frames per second the choice is for
  std::string refusal;      // the message saying why no level carries the stream
};

// The lowest of Main, High-1440 and High level whose picture size, picture
// rate, sample rate and bit rate carry the stream and whose buffer holds
// the client's buffer or, when it gave none, the four picture intervals
// the rate control needs; and, when the client gave no buffer, one the
// level allows (see levelchoice.cpp for the size). A level the client named
// is kept, even when it cannot carry the stream: the encoder's checks
// refuse it as they always do.
LevelChoice ChooseLevelAndBuffer(const MPEG2EncOptions &options, const MPEG2EncInVidParams &input);

// "High", "High-1440", "Main" or "Low", by level code.
const char *LevelName(int level);

}  // namespace quarnkit

#endif
