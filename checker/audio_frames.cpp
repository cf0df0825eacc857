/*
 * Turns the headers of three codecs into one description, where a length of 0 means rejected, and
 * walks a stream by hopping from header to header with those lengths. AudioFramer::feed() skips
 * payload up to next_frame_, gathers header bytes in header_ and hands each accepted header to
 * found(), which informs the listener and moves next_frame_ on. Positions count from the start of
 * the stream, so frames and headers may straddle calls. LPCM bypasses the parsers and needs its
 * format set before data is fed.
 */
#include "audio_frames.h"

#include <algorithm>

namespace quarncheck {

const char *audio_kind_name(AudioKind kind) {
  switch (kind) {
    case AudioKind::Mpeg: return "mpeg-audio";
    case AudioKind::Ac3: return "ac3";
    case AudioKind::Dts: return "dts";
    default: return "lpcm";
  }
}

// Each parser indexes within this many bytes, so feed() collects that number before parsing.
unsigned audio_header_bytes(AudioKind kind) {
  switch (kind) {
    case AudioKind::Mpeg: return 4;
    case AudioKind::Ac3: return 5;
    case AudioKind::Dts: return 10;
    default: return 0;
  }
}

static AudioFrameInfo parse_mpeg_audio(const uint8_t *h) {
  // kbit/s by version (MPEG-1, MPEG-2/2.5) and layer.
  static const unsigned short kRates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const unsigned kSampleRates[3] = {44100, 48000, 32000};
  AudioFrameInfo f;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return f;
  const unsigned version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const unsigned layer_bits = (h[1] >> 1) & 3;
  const unsigned rate_index = h[2] >> 4, sr_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  // Reserved values are refused, and so is rate index 0, free format, whose header does not give
  // the frame length. The checks also keep the table indexes below in range.
  if (version == 1 || layer_bits == 0 || rate_index == 0 || rate_index == 15 || sr_index == 3)
    return f;
  const unsigned layer = 4 - layer_bits;
  const bool lsf = version != 3;
  f.layer = layer;
  f.bit_rate = kRates[lsf][layer - 1][rate_index] * 1000;
  f.rate = kSampleRates[sr_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  if (layer == 1) {
    f.samples = 384;
    f.length = (12 * f.bit_rate / f.rate + padding) * 4;
  } else {
    f.samples = layer == 3 && lsf ? 576 : 1152;
    // The division truncates and the padding bit makes up for it: layer III at 128 kbit/s and
    // 44100 Hz gives 417 bytes, or 418 when padded.
    f.length = f.samples / 8 * f.bit_rate / f.rate + padding;
  }
  return f;
}

static AudioFrameInfo parse_ac3(const uint8_t *h) {
  static const unsigned short kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                           192, 224, 256, 320, 384, 448, 512, 576, 640};
  AudioFrameInfo f;
  if (h[0] != 0x0B || h[1] != 0x77) return f;
  const unsigned fscod = h[4] >> 6, code = h[4] & 0x3F;
  // Codes come in pairs per rate, so the limit of 38 keeps code / 2 within the 19 entries.
  if (fscod == 3 || code >= 38) return f;
  const unsigned kbps = kKbps[code / 2];
  static const unsigned kRates[3] = {48000, 44100, 32000};
  f.rate = kRates[fscod];
  f.bit_rate = kbps * 1000;
  f.samples = 1536;
  // 1536 samples of 16-bit words at the frame's rate; 44.1 kHz alternates.
  unsigned words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3
                                          : kbps * 1000 * 1536 / (44100 * 16) + (code & 1);
  // At 44.1 kHz and 448 kbit/s the quotient is 975 words, so the frame has 1950 bytes, or 1952
  // with an odd code.
  f.length = words * 2;
  return f;
}

static AudioFrameInfo parse_dts(const uint8_t *h) {
  static const unsigned kRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050,
                                      44100, 0, 0, 12000, 24000, 48000, 0, 0};
  AudioFrameInfo f;
  if (h[0] != 0x7F || h[1] != 0xFE || h[2] != 0x80 || h[3] != 0x01) return f;
  // Packs the six bytes after the sync word into 48 bits, so a field whose last bit is number n,
  // counted from 0, is shifted down by 47 - n.
  const uint64_t bits = (uint64_t)h[4] << 40 | (uint64_t)h[5] << 32 | (uint64_t)h[6] << 24 |
                        (uint64_t)h[7] << 16 | (uint64_t)h[8] << 8 | h[9];
  const unsigned nblks = (bits >> (47 - 13)) & 0x7F;
  const unsigned fsize = (bits >> (47 - 27)) & 0x3FFF;
  const unsigned sfreq = (bits >> (47 - 37)) & 0xF;
  if (fsize < 95 || kRates[sfreq] == 0) return f;
  f.length = fsize + 1;
  f.samples = (nblks + 1) * 32;
  f.rate = kRates[sfreq];
  // The product needs 64 bits: 16384 * 8 * 48000 exceeds 32. A frame of 1006 bytes and 512 samples
  // at 48000 Hz gives 754500 bit/s.
  f.bit_rate = (unsigned)((uint64_t)f.length * 8 * f.rate / f.samples);
  return f;
}

AudioFrameInfo parse_audio_header(AudioKind kind, const uint8_t *header) {
  switch (kind) {
    case AudioKind::Mpeg: return parse_mpeg_audio(header);
    case AudioKind::Ac3: return parse_ac3(header);
    case AudioKind::Dts: return parse_dts(header);
    default: return AudioFrameInfo();
  }
}

void AudioFramer::found(const AudioFrameInfo &info) {
  if (frames_++ == 0) first_ = info;
  if (listener_)
    listener_({next_frame_, next_frame_ + info.length, next_frame_,
               info.rate ? (double)info.samples / info.rate : 0});
  next_frame_ += info.length;
}

void AudioFramer::feed(const uint8_t *data, size_t size) {
  const uint64_t end = position_ + size;
  if (kind_ == AudioKind::Lpcm) {
    // Below 600 the unit length would be 0 and the loop would never end. At 192000 bytes per
    // second a unit is 320 bytes.
    if (lpcm_rate_ < 600) {
      position_ = end;
      return;
    }
    AudioFrameInfo unit;
    unit.length = lpcm_rate_ / 600;
    unit.rate = lpcm_sample_rate_;
    unit.samples = lpcm_sample_rate_ / 600;
    unit.bit_rate = lpcm_rate_ * 8;
    while (next_frame_ + unit.length <= end) found(unit);
    position_ = end;
    return;
  }
  const unsigned need = audio_header_bytes(kind_);
  size_t i = 0;
  while (i < size) {
    const uint64_t at = position_ + i;
    // While header_ holds bytes, its first one lies at next_frame_; the skip applies only between
    // headers.
    if (header_.empty() && at < next_frame_) {
      i += (size_t)std::min<uint64_t>(next_frame_ - at, size - i);
      continue;
    }
    header_.push_back(data[i++]);
    if (header_.size() < need) continue;
    AudioFrameInfo info = parse_audio_header(kind_, header_.data());
    // A frame shorter than its header would put next_frame_ behind bytes already consumed.
    if (info.length >= need) {
      synced_ = true;
      header_.clear();
      found(info);
      continue;
    }
    // Not a frame header where one was due: look for the next sync word.
    if (synced_) {
      synced_ = false;
      report_.add("audio-sync", file_offset_, where_,
                  format_string("no %s frame header at byte %llu of the stream",
                                audio_kind_name(kind_), (unsigned long long)next_frame_));
    }
    // Dropping one byte keeps the rest as the start of the next attempt, so a sync word
    // overlapping the failed header is still found.
    header_.erase(header_.begin());
    ++next_frame_;
  }
  position_ = end;
}

}  // namespace quarncheck
