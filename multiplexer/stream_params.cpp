/*
 * Creates the parameter records of video, LPCM and subtitle streams with new, so the caller owns
 * them. The Checked functions for video and LPCM return null for a value out of range, and their
 * result must be tested before use.
 */
#include "stream_params.h"

namespace quarnkit {

VideoParams *VideoParams::Default(unsigned int format_code) {
  switch (format_code) {
  case 3: case 4: case 5: case 7:
    return new VideoParams(230);
  case 8: case 9:
    return new VideoParams(232);
  default:
    return new VideoParams(46);
  }
}

VideoParams *VideoParams::Checked(unsigned int buf_size_kib) {
  if (buf_size_kib < 20 || buf_size_kib > 4095)
    return nullptr;
  return new VideoParams(buf_size_kib);
}

// False means either that the format prescribes nothing or that the size already matched. Format 4
// with 46 KiB becomes 230 and gives true; a second call gives false. Formats 3, 5 and 7 default to
// 230 too, but a different size is left alone here.
bool VideoParams::Force(unsigned int format_code) {
  unsigned int prescribed = 0;
  switch (format_code) {
  case 1: prescribed = 46; break;
  case 4: prescribed = 230; break;
  case 8: case 9: prescribed = 232; break;
  default: return false;
  }
  const bool replaced = decode_buffer_kib != prescribed;
  decode_buffer_kib = prescribed;
  return replaced;
}

LpcmParams *LpcmParams::Default(unsigned int) { return new LpcmParams(48000, 2, 16); }

LpcmParams *LpcmParams::Checked(unsigned int samples_per_sec, unsigned int channels,
                                unsigned int bits_per_sample) {
  if (samples_per_sec != 48000 && samples_per_sec != 96000)
    return nullptr;
  if (channels < 1 || channels > 7)
    return nullptr;
  if (bits_per_sample != 16 && bits_per_sample != 20 && bits_per_sample != 24)
    return nullptr;
  return new LpcmParams(samples_per_sec, channels, bits_per_sample);
}

SubtitleStreamParams *SubtitleStreamParams::Default(unsigned int) {
  return new SubtitleStreamParams(0, -1);
}

// Accepts any offset and id, so it does not return null.
SubtitleStreamParams *SubtitleStreamParams::Checked(long long offset, signed char id) {
  return new SubtitleStreamParams(offset, id);
}

}  // namespace quarnkit
