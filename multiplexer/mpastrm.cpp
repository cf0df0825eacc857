// MPEG audio input: header report, frame lengths and frame timing
// (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3).
#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "tracelog.h"

namespace quarnkit {

namespace {

// [version][layer][bitrate_index], kbit/s. Version 3 is MPEG-1 (ISO/IEC
// 11172-3 Table 3-B.1 per layer); versions 2 and 0 the low sampling
// frequencies (ISO/IEC 13818-3 Table 3-B.1: Layers II and III share a row).
const unsigned int mpa_bitrates_kbps[4][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0}, {0}, {0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};

// [version][sampling_frequency], Hz.
const unsigned int mpa_freq_table[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// Slots per frame per kbit/s at 1 Hz, and samples per frame, by layer.
const unsigned int mpa_slots[3] = {12, 144, 144};
const unsigned int mpa_samples[3] = {384, 1152, 1152};

const char *const mpa_audio_version[4] = {"2.5", "2.0", "reserved", "1.0"};
const char *const mpa_stereo_mode[4] = {"stereo", "joint stereo", "dual channel",
                                        "single channel"};
const char *const mpa_copyright_status[2] = {"no copyright", "copyright protected"};
const char *const mpa_original_bit[2] = {"copy", "original"};
const char *const mpa_emphasis_mode[4] = {"none", "50/15 microseconds", "reserved",
                                          "CCITT J.17"};

// ISO/IEC 13818-3 2.4.2.3: a Layer III frame at the low sampling
// frequencies (versions 2 and 0) holds one granule, 576 samples, and so half
// the slots of an MPEG-1 Layer III frame.
bool HalfLayer3(unsigned int version_id, unsigned int layer) {
  return layer == 2 && version_id != 3;
}

// The four header bytes (ISO/IEC 11172-3 2.4.1.3).
struct MpaHeader {
  // Reads h[0] to h[3], so four bytes must be present. FF FB 90 00 gives sync 0xFF << 3 | 7 =
  // 0x7FF, version_id 3, layer_field 1 (Layer III), bit_rate_code 9 and frequency 0, which the
  // tables turn into 128 kbit/s at 44100 Hz. Nothing is checked here: reserved codes come through
  // as they stand.
  explicit MpaHeader(const uint8_t *h)
      : sync(static_cast<unsigned int>(h[0]) << 3 | h[1] >> 5), version_id(h[1] >> 3 & 3),
        layer_field(h[1] >> 1 & 3), protection(h[1] & 1), bit_rate_code(h[2] >> 4),
        frequency(h[2] >> 2 & 3), padding(h[2] >> 1 & 1), mode(h[3] >> 6),
        mode_extension(h[3] >> 4 & 3), copyright(h[3] >> 3 & 1), original_copy(h[3] >> 2 & 1),
        emphasis(h[3] & 3) {}
  unsigned int sync, version_id, layer_field, protection, bit_rate_code, frequency, padding;
  unsigned int mode, mode_extension, copyright, original_copy, emphasis;
};

// Mode 3 is single channel, the other modes carry two. CheckHeader compares this count and not the
// mode, so a stream may switch between stereo and joint stereo.
unsigned int Channels(unsigned int mode) { return mode == 3 ? 1 : 2; }

const FramedAudioStream::FrameSyntax mpa_syntax = {0xFF, 8, 4, "MPA",
                                                   "layer, sample rate or channels"};

}  // namespace

MPAStream::MPAStream(IBitStream &ibs, Multiplexor &into)
    : FramedAudioStream(ibs, into, mpa_syntax) {
  // Both arrays are indexed by the padding bit: element 0 for unpadded frames, element 1 for
  // padded ones.
  num_frames[0] = num_frames[1] = 0;
  size_frames[0] = size_frames[1] = 0;
}

// Tests just the 11 sync bits. A header with a reserved layer, rate or frequency still passes here
// and is turned down in Init.
bool MPAStream::Probe(IBitStream &bs) { return bs.GetBits(11) == 0x7FF; }

unsigned int MPAStream::SamplesPerFrame() const {
  return HalfLayer3(version_id, layer) ? mpa_samples[layer] / 2 : mpa_samples[layer];
}

// Start of frame k, counted from 0, in 27 MHz ticks. Working from k instead of adding up durations
// keeps rounding errors from building up: with 1152 samples at 44100 Hz frame 1 starts at 705306
// and frame 10 at 7053061, where ten rounded steps would give 7053060. k is widened first so that
// the whole product is computed in 64 bits.
int64_t MPAStream::FrameTime(unsigned int k) const {
  return static_cast<int64_t>(static_cast<uint64_t>(k) * SamplesPerFrame() * 27000000ull /
                              samples_per_second);
}

unsigned int MPAStream::SizeFrame(int bit_rate_index, int padding) const {
  unsigned int slots = HalfLayer3(version_id, layer) ? mpa_slots[layer] / 2 : mpa_slots[layer];
  unsigned int kbps = mpa_bitrates_kbps[version_id][layer][bit_rate_index & 15];
  unsigned int unit = layer == 0 ? 4 : 1;
  return (kbps * slots * 1000 / samples_per_second + static_cast<unsigned int>(padding)) * unit;
}

unsigned int MPAStream::NominalBitRate() {
  return mpa_bitrates_kbps[version_id][layer][bit_rate_code] * 1024;
}

void MPAStream::Init(int stream_num) {
  MuxStream::Init(AUDIO_STR_0 + stream_num, 0, mux.audio_std_size, mux.audio_zero_fill,
                  mux.std_in_first_audio, mux.std_in_every_audio);
  quarn_info("Scanning for header info: Audio stream %02x (%s)", AUDIO_STR_0 + stream_num,
             input.StreamName());
  au_start_bits = input.bitcount();
  ReadHeader();
  const MpaHeader h(header);
  if (h.sync != 0x7FF)
    quarn_error_exit1("Invalid MPEG Audio stream header.");
  ++sync_count;
  version_id = h.version_id;
  unsigned int layer_field = h.layer_field;
  protection = h.protection;
  bit_rate_code = h.bit_rate_code;
  frequency = h.frequency;
  unsigned int padding = h.padding;
  mode = h.mode;
  mode_extension = h.mode_extension;
  copyright = h.copyright;
  original_copy = h.original_copy;
  emphasis = h.emphasis;
  // The table holds 0 for the reserved version as well as for frequency code 3, so one test
  // catches both. SizeFrame and FrameTime divide by this value.
  samples_per_second = mpa_freq_table[version_id][frequency];
  if (samples_per_second == 0)
    quarn_error_exit1("Invalid frequency in MPEG Audio stream header.");
  // Without a layer, or with a free-format or forbidden bit rate, the
  // header gives no frame length: the stream cannot be cut into frames.
  if (layer_field == 0)
    quarn_error_exit1("Invalid layer in MPEG Audio stream header.");
  layer = 3 - layer_field;
  if (bit_rate_code == 0)
    quarn_error_exit1("Free-format MPEG Audio streams cannot be multiplexed.");
  if (bit_rate_code == 15)
    quarn_error_exit1("Invalid bit rate in MPEG Audio stream header.");

  unsigned int unit = layer == 0 ? 4 : 1;
  framesize = SizeFrame(bit_rate_code, 0) / unit;
  size_frames[0] = framesize * unit;
  size_frames[1] = (framesize + 1) * unit;

  // The first frame is counted and queued here because its header has already been read;
  // AcceptFrame counts the later ones. The time 0 agrees with FrameTime(0).
  ++num_frames[padding];
  QueueFrame(size_frames[padding], 0);
  OutputHdrInfo();
  DropIfInputEnded();
}

void MPAStream::OutputHdrInfo() {
  quarn_info("MPEG AUDIO STREAM: %02x", strm_id);
  quarn_info("Audio version  : %s", mpa_audio_version[version_id]);
  quarn_info("Layer          : %8u", layer + 1);
  // The bit works inversely: 0 means that the frames carry a checksum.
  if (protection == 0)
    quarn_info("CRC checksums  :      yes");
  else
    quarn_info("CRC checksums  :       no");
  if (bit_rate_code == 0) {
    quarn_info("Bit rate       :     free");
  } else if (bit_rate_code == 15) {
    quarn_info("Bit rate       : reserved");
  } else {
    unsigned int kbps = mpa_bitrates_kbps[version_id][layer][bit_rate_code];
    quarn_info("Bit rate       : %8u bytes/sec (%3u kbit/sec)", kbps * 128, kbps);
  }
  if (frequency == 3)
    quarn_info("Frequency      : reserved");
  else
    quarn_info("Frequency      :     %d Hz", mpa_freq_table[version_id][frequency]);
  quarn_info("Mode           : %8u %s", mode, mpa_stereo_mode[mode]);
  quarn_info("Mode extension : %8u", mode_extension);
  quarn_info("Copyright bit  : %8u %s", copyright, mpa_copyright_status[copyright]);
  quarn_info("Original/Copy  : %8u %s", original_copy, mpa_original_bit[original_copy]);
  quarn_info("Emphasis       : %8u %s", emphasis, mpa_emphasis_mode[emphasis]);
}

// The damage tests come first, which also keeps reserved codes away from SizeFrame; frame_bytes is
// set only for a usable header. Version, layer and frequency must match the header read in Init
// because FrameTime applies one frame duration to the whole stream.
MPAStream::HeaderCheck MPAStream::CheckHeader(const uint8_t *hdr,
                                              unsigned int &frame_bytes) const {
  const MpaHeader h(hdr);
  // Free format (0) and the forbidden rate (15) give no frame length.
  if (h.sync != 0x7FF || mpa_freq_table[h.version_id][h.frequency] == 0 || h.layer_field == 0 ||
      h.bit_rate_code == 0 || h.bit_rate_code == 15)
    return HeaderCheck::damaged;
  // The bit rate and padding may change from frame to frame.
  if (h.version_id != version_id || 3 - h.layer_field != layer || h.frequency != frequency ||
      Channels(h.mode) != Channels(mode))
    return HeaderCheck::other_parameters;
  frame_bytes = SizeFrame(static_cast<int>(h.bit_rate_code), static_cast<int>(h.padding));
  return HeaderCheck::usable;
}

// FrameTime counts from 0, so aus_scanned must hold the number of frames before this one at the
// call; otherwise the times shift by whole frames.
int64_t MPAStream::AcceptFrame(const uint8_t *hdr, unsigned int) {
  ++num_frames[MpaHeader(hdr).padding];
  return FrameTime(aus_scanned);
}

void MPAStream::WarnIncompleteFinalFrame() {
  quarn_warn("Discarding incomplete final frame MPEG audio stream %02x!", strm_id);
}

void MPAStream::WarnNoFrameAfterDamage() {
  quarn_warn("Data follows end of last recogniseable MPEG audio frame - bad stream?");
}

unsigned int MPAStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  uint64_t read_start = input.GetBytePos();
  unsigned int bytes_read = ReadFrameBytes(dst, to_read);
  // Scanned frames always have their bytes; a stream that could not
  // deliver any would never complete.
  if (bytes_read == 0 && to_read > 0 && !MuxCompleted())
    quarn_error_exit1("INTERNAL ERROR: stream %02x: no data for a scanned access unit",
                      strm_id);
  input.Flush(read_start);
  // Books the bytes really read, which may be fewer than to_read, so that the accounting stays in
  // step with what went into the packet.
  Muxed(bytes_read);
  return bytes_read;
}

void MPAStream::Close() {
  scan_end = static_cast<int64_t>(au_start_bits / 8);
  quarn_info("AUDIO_STATISTICS: %02x", strm_id);
  quarn_info("Audio stream length %lld bytes.", static_cast<long long>(scan_end));
  quarn_info("Syncwords      : %8u", sync_count);
  quarn_info("Frames         : %8u padded", num_frames[1]);
  quarn_info("Frames         : %8u unpadded", num_frames[0]);
}

}  // namespace quarnkit
