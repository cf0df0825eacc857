// Finds the frames of an audio elementary stream (MPEG audio, AC3, DTS)
// fed in pieces, from their sync words and the frame lengths their headers
// give; LPCM has no frames of its own and is cut in 1/600 s units of its
// byte rate. Each frame is an access unit of the system target decoder.
#ifndef QUARN_CHECK_AUDIO_FRAMES_H
#define QUARN_CHECK_AUDIO_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "check_report.h"
#include "video_checker.h"

namespace quarncheck {

enum class AudioKind { Mpeg, Ac3, Dts, Lpcm };
const char *audio_kind_name(AudioKind kind);

struct AudioFrameInfo {
  unsigned length = 0;     // bytes, 0 if the header is not valid
  unsigned samples = 0;
  unsigned rate = 0;       // Hz
  unsigned bit_rate = 0;   // bit/s
  unsigned layer = 0;      // MPEG audio only
};

// The frame a header describes; `header` holds at least header_bytes(kind).
AudioFrameInfo parse_audio_header(AudioKind kind, const uint8_t *header);
unsigned audio_header_bytes(AudioKind kind);

class AudioFramer {
 public:
  AudioFramer(AudioKind kind, Report &report, std::string where)
      : kind_(kind), report_(report), where_(std::move(where)) {}

  void set_listener(AccessUnitListener listener) { listener_ = std::move(listener); }
  void set_lpcm_format(unsigned bytes_per_second, unsigned sample_rate) {
    lpcm_rate_ = bytes_per_second;
    lpcm_sample_rate_ = sample_rate;
  }
  void set_file_offset(uint64_t file_offset) { file_offset_ = file_offset; }
  void feed(const uint8_t *data, size_t size);

  const AudioFrameInfo &first_frame() const { return first_; }
  uint64_t frames() const { return frames_; }

 private:
  void found(const AudioFrameInfo &info);

  AudioKind kind_;
  Report &report_;
  std::string where_;
  AccessUnitListener listener_;
  unsigned lpcm_rate_ = 0, lpcm_sample_rate_ = 0;
  uint64_t file_offset_ = 0;
  uint64_t position_ = 0;    // bytes fed
  uint64_t next_frame_ = 0;  // where the next header should start
  std::vector<uint8_t> header_;
  bool synced_ = false;
  AudioFrameInfo first_;
  uint64_t frames_ = 0;
};

}  // namespace quarncheck

#endif
