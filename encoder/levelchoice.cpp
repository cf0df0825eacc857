// The automatic level and buffer of generic MPEG-2 streams.
#include "levelchoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "encoderparams.h"
#include "mpegconsts.h"
#include "y4m_ratio.h"

namespace quarnkit {

const char *LevelName(int level) {
  switch (level) {
    case EncoderParams::HL: return "High";
    case EncoderParams::H14: return "High-1440";
    case EncoderParams::ML: return "Main";
    case EncoderParams::LL: return "Low";
    default: return "undefined";
  }
}

namespace {

// What the stream asks of its level.
struct Demand {
  int width, height;
  int frame_rate_code;   // displayed, as the sequence header carries it
  double frame_rate;     // displayed
  double decode_rate;    // pictures per second the rate control plans for
  double bit_rate;       // bit/s
  int named_buffer_kb;   // 0 = none
};

// The rate control needs a buffer of at least four frame intervals at the
// bit rate (field pictures halve the interval, so frames are the larger).
double four_intervals_bits(const Demand &d) { return 4.0 * d.bit_rate / d.decode_rate; }

int buffer_kb_of(const EncoderParams::LevelLimits &limits) { return 2 * limits.vbv_buffer; }

// The first limit of the level the stream breaks, as a phrase; empty when
// the level carries it.
std::string broken_limit(const Demand &d, int level) {
  const EncoderParams::LevelLimits &l = *EncoderParams::LimitsOfLevel(level);
  const std::string name = LevelName(level);
  if (d.width > l.width || d.height > l.height)
    return name + " level's " + std::to_string(l.width) + "x" + std::to_string(l.height) + " pictures";
  if (d.frame_rate_code > l.frame_rate_code)
    return name + " level's 30 frames/s";
  if (static_cast<double>(d.width) * d.height * d.frame_rate > l.sample_rate)
    return name + " level's " + std::to_string(l.sample_rate) + " samples/s";
  if (d.bit_rate > 1.0e6 * l.bit_rate)
    return name + " level's " + std::to_string(l.bit_rate * 1000) + " kbit/s";
  if (d.named_buffer_kb == 0 && four_intervals_bits(d) > l.vbv_buffer * 16384.0)
    return name + " level's " + std::to_string(buffer_kb_of(l)) +
           " KB video buffer (the rate control needs four frame intervals, " +
           std::to_string(static_cast<long>(std::ceil(four_intervals_bits(d) / 8192))) + " KB)";
  return std::string();
}

// A named buffer the level holds, the few KB of slack included.
bool holds_named_buffer(const Demand &d, int level) {
  return d.named_buffer_kb <= buffer_kb_of(*EncoderParams::LimitsOfLevel(level)) + EncoderParams::kBufferSlackKb;
}

// Eight frame intervals at the bit rate: twice what the rate control
// needs, so that it has room to give the pictures of a scene change more
// bits. Measured on 30-frame 1080p clips at 8 and 20 Mbit/s, the level's
// whole buffer coded no better (within 0.2 dB either way), and a smaller
// buffer shortens the decoder's start-up delay and the multiplexer's
// buffering. Never below Main level's 224 KB, which this format declared
// before it chose, nor beyond the level's maximum.
int chosen_buffer_kb(const Demand &d, int level) {
  const int level_kb = buffer_kb_of(*EncoderParams::LimitsOfLevel(level));
  const int main_level_kb = 2 * EncoderParams::LevelVbvUnits(EncoderParams::ML);
  const double eight_intervals_kb = 2.0 * four_intervals_bits(d) / 8192.0;
  // Whole 2 KB units, rounded up.
  const int wanted_kb = static_cast<int>(2.0 * std::ceil(eight_intervals_kb / 2.0));
  return std::min(level_kb, std::max(main_level_kb, wanted_kb));
}

// The displayed frame-rate code the encoder will use: the client's or the
// input's, film with 3:2 pulldown shown at 29.97 or 30 frames/s.
int displayed_rate_code(const MPEG2EncOptions &options, const MPEG2EncInVidParams &input) {
  int code = options.frame_rate != 0 ? options.frame_rate : input.frame_rate_code;
  if (options.pulldown_32 && (code == 1 || code == 2))
    code += 3;
  return code;
}

}  // namespace

LevelChoice ChooseLevelAndBuffer(const MPEG2EncOptions &options, const MPEG2EncInVidParams &input) {
  LevelChoice choice;
  if (options.format != MPEG_FORMAT_MPEG2 || (options.level != 0 && options.video_buffer_kb != 0))
    return choice;
  const int code = displayed_rate_code(options, input);
  if (options.bitrate <= 0 || !mpeg_valid_framerate_code(static_cast<mpeg_framerate_code_t>(code)))
    return choice;
  if (options.level != 0 && EncoderParams::LimitsOfLevel(options.level) == nullptr)
    return choice;

  Demand d;
  d.width = input.horizontal_size;
  d.height = input.vertical_size;
  d.frame_rate_code = code;
  d.frame_rate = y4m_ratio_dbl(mpeg_framerate(static_cast<mpeg_framerate_code_t>(code)));
  d.decode_rate = options.pulldown_32 ? d.frame_rate * 4.0 / 5.0 : d.frame_rate;
  d.bit_rate = std::max(options.bitrate, 10000);  // the encoder's least rate
  d.named_buffer_kb = options.video_buffer_kb;

  choice.chosen = true;
  choice.frame_rate = d.frame_rate;
  choice.video_buffer_kb = options.video_buffer_kb;
  if (options.level != 0) {
    choice.level = options.level;
  } else {
    static const int kCandidates[] = {EncoderParams::ML, EncoderParams::H14, EncoderParams::HL};
    for (int level : kCandidates) {
      if (broken_limit(d, level).empty() && holds_named_buffer(d, level)) {
        choice.level = level;
        break;
      }
    }
    // A named buffer beyond every level's is no reason to refuse: High
    // level then declares its largest and the encoder says so.
    if (choice.level == 0 && broken_limit(d, EncoderParams::HL).empty())
      choice.level = EncoderParams::HL;
    if (choice.level == 0) {
      char stream[96];
      snprintf(stream, sizeof stream, "%dx%d at %.3f frames/s and %.0f kbit/s", d.width, d.height, d.frame_rate,
               d.bit_rate / 1000.0);
      choice.refusal = std::string("No MPEG-2 level carries ") + stream + ": beyond " +
                       broken_limit(d, EncoderParams::HL);
      return choice;
    }
  }
  if (choice.video_buffer_kb == 0)
    choice.video_buffer_kb = chosen_buffer_kb(d, choice.level);
  return choice;
}

}  // namespace quarnkit
