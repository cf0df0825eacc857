// MPEG audio input: header report, frame lengths and frame timing
// (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3).
#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "tracelog.h"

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

}  // namespace

MPAStream::MPAStream(IBitStream &ibs, Multiplexor &into) : AudioStream(ibs, into) {
  num_frames[0] = num_frames[1] = 0;
  size_frames[0] = size_frames[1] = 0;
}

bool MPAStream::Probe(IBitStream &bs) { return bs.GetBits(11) == 0x7FF; }

unsigned int MPAStream::SamplesPerFrame() const {
  return HalfLayer3(version_id, layer) ? mpa_samples[layer] / 2 : mpa_samples[layer];
}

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
  if (input.GetBits(11) != 0x7FF)
    quarn_error_exit1("Invalid MPEG Audio stream header.");
  ++sync_count;
  version_id = input.GetBits(2);
  unsigned int layer_field = input.GetBits(2);
  protection = input.Get1Bit();
  bit_rate_code = input.GetBits(4);
  frequency = input.GetBits(2);
  unsigned int padding = input.Get1Bit();
  input.Get1Bit();  // private_bit
  mode = input.GetBits(2);
  mode_extension = input.GetBits(2);
  copyright = input.Get1Bit();
  original_copy = input.Get1Bit();
  emphasis = input.GetBits(2);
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

  ++num_frames[padding];
  pending_au.begin_bits = au_start_bits;
  pending_au.au_bytes = size_frames[padding];
  pending_au.dts = pending_au.pts = 0;
  pending_au.decode_index = static_cast<int32_t>(aus_scanned);
  ++aus_scanned;
  au_queue.Append(pending_au);
  OutputHdrInfo();
  DropIfInputEnded();
}

void MPAStream::OutputHdrInfo() {
  quarn_info("MPEG AUDIO STREAM: %02x", strm_id);
  quarn_info("Audio version  : %s", mpa_audio_version[version_id]);
  quarn_info("Layer          : %8u", layer + 1);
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

void MPAStream::FillAUbuffer(unsigned int frames_to_buffer) {
  scan_target += frames_to_buffer;
  if (eoscan)
    return;
  MUX_TRACE("Scanning %d MPA frames to frame %d", frames_to_buffer, scan_target);
  while (!input.eos() && aus_scanned < scan_target && !mux.AfterMaxPTS(pending_au.pts)) {
    input.SeekFwdBits(pending_au.au_bytes - 4);
    prev_au_start_bits = au_start_bits;
    au_start_bits = input.bitcount();
    if (au_start_bits - prev_au_start_bits != 8ull * pending_au.au_bytes) {
      quarn_warn("Discarding incomplete final frame MPEG audio stream %02x!", strm_id);
      au_queue.DropLast();
      --aus_scanned;
      break;
    }
    last_sync = input.GetBits(11);
    if (last_sync != 0x7FF) {
      if (input.eos())
        break;
      quarn_warn("Data follows end of last recogniseable MPEG audio frame - bad stream?");
      eoscan = true;
      return;
    }
    input.GetBits(5);  // version, layer, protection_bit: those of the first header
    unsigned int rate_index = input.GetBits(4);
    input.GetBits(2);  // sampling_frequency
    unsigned int padding = input.Get1Bit();
    input.GetBits(9);
    if (input.eos())
      break;  // a header cut short: no frame follows
    // A free-format or forbidden bit rate gives no frame length; skipping
    // "zero" bytes would never move on. The stream ends with the last
    // frame that can be measured.
    if (rate_index == 0 || rate_index == 15) {
      quarn_warn("Data follows end of last recogniseable MPEG audio frame - bad stream?");
      eoscan = true;
      return;
    }
    pending_au.begin_bits = au_start_bits;
    pending_au.au_bytes = SizeFrame(static_cast<int>(rate_index), static_cast<int>(padding));
    pending_au.dts = pending_au.pts = FrameTime(aus_scanned);
    pending_au.decode_index = static_cast<int32_t>(aus_scanned);
    ++aus_scanned;
    au_queue.Append(pending_au);
    ++num_frames[padding];
    ++sync_count;
    if (sync_count >= aus_reported + 10) {
      MUX_TRACE("Got %d frame headers.", sync_count);
      aus_reported = sync_count;
    }
  }
  scan_target = aus_scanned;
  eoscan = input.eos() || mux.AfterMaxPTS(pending_au.pts);
}

void MPAStream::Close() {
  scan_end = static_cast<int64_t>(au_start_bits / 8);
  quarn_info("AUDIO_STATISTICS: %02x", strm_id);
  quarn_info("Audio stream length %lld bytes.", static_cast<long long>(scan_end));
  quarn_info("Syncwords      : %8u", sync_count);
  quarn_info("Frames         : %8u padded", num_frames[1]);
  quarn_info("Frames         : %8u unpadded", num_frames[0]);
}
