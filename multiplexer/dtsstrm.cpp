// DTS Coherent Acoustics input (ETSI TS 102 114 5.3): frame header, frame
// timing and DVD audio packets that carry whole frames.
#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "tracelog.h"

namespace quarnkit {

const unsigned int DTSStream::default_buffer_size = 16384;

namespace {

// Nominal rates by RATE, kbit/s (ETSI TS 102 114 Table 5-7); 1411 is 1411.2.
const unsigned int dts_bitrate_index[32] = {
    32,  56,  64,  96,  112, 128,  192,  224,  256,  320,  384,  448,  512,  576,  640, 768,
    960, 1024, 1152, 1280, 1344, 1408, 1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,   0,   0};
// Hz by SFREQ (Table 5-5); 0 for invalid codes.
const unsigned int dts_frequency[16] = {0,     8000, 16000, 32000, 0, 0,     11025, 22050,
                                        44100, 0,    0,     12000, 24000, 48000, 0, 0};
// FSIZE below 95 is invalid (Table 5-3): a frame holds at least 96 bytes.
const unsigned int dts_min_frame_bytes = 96;

// The sync word and the 48 bits after it: FTYPE 1, SHORT 5, CPF 1, NBLKS 7,
// FSIZE 14, AMODE 6, SFREQ 4, RATE 5, then five flags.
struct DtsHeader {
  explicit DtsHeader(const uint8_t *h) {
    sync = static_cast<uint32_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
    uint64_t bits = 0;
    for (int i = 4; i < 10; ++i)
      bits = bits << 8 | h[i];
    nblks = bits >> 34 & 0x7F;
    frame_bytes = (bits >> 20 & 0x3FFF) + 1;
    amode = bits >> 14 & 0x3F;
    sfreq = bits >> 10 & 0xF;
    rate = bits >> 5 & 0x1F;
  }
  uint32_t sync;
  unsigned int nblks, frame_bytes, amode, sfreq, rate;
};

const FramedAudioStream::FrameSyntax dts_syntax = {0x7FFE8001, 32, 10, "dts audio",
                                                   "sample rate or channel arrangement"};

}  // namespace

DTSStream::DTSStream(IBitStream &ibs, Multiplexor &into)
    : FramedAudioStream(ibs, into, dts_syntax) {}

bool DTSStream::Probe(IBitStream &bs) { return bs.GetBits(32) == 0x7FFE8001; }

void DTSStream::Init(int num) {
  stream_num = num;
  MuxStream::Init(PRIVATE_STR_1, 1, default_buffer_size, 0, mux.std_in_first_audio,
                  mux.std_in_every_audio);
  quarn_info("Scanning for header info: dts Audio stream %02x (%s)", stream_num,
             input.StreamName());
  au_start_bits = input.bitcount();
  ReadHeader();
  const DtsHeader h(header);
  if (h.sync != 0x7FFE8001)
    quarn_error_exit1("Invalid dts Audio stream header.");
  ++sync_count;
  frequency = h.sfreq;
  channel_arrangement = h.amode;
  samples_per_second = dts_frequency[h.sfreq];
  bit_rate = dts_bitrate_index[h.rate];
  framesize = h.frame_bytes;
  if (samples_per_second == 0)
    quarn_error_exit1("Invalid dts Audio stream header: sampling frequency code %u.", frequency);
  if (framesize < dts_min_frame_bytes)
    quarn_error_exit1("Invalid dts Audio stream header: frame size %u.", framesize);
  ++num_frames;
  largest_frame = framesize;
  QueueFrame(framesize, 0);
  samples_scanned = (h.nblks + 1) * 32;
  quarn_info("dts frame size = %d", framesize);
  quarn_info("dts AUDIO STREAM:");
  quarn_info("Bit rate       : %8u bytes/sec (%3u kbit/sec)", bit_rate * 128, bit_rate);
  quarn_info("Frequency      :     %d Hz", samples_per_second);
  DropIfInputEnded();
}

// DVD audio packets of DTS hold whole frames, so a frame longer than the
// smallest packet payload could never be sent.
void DTSStream::CheckFramesFitPackets() {
  if (min_payload != 0 && largest_frame + StreamHeaderSize() > min_payload)
    quarn_error_exit1("dts stream %d: frame of %u bytes does not fit into a packet (at most %u "
                      "bytes of audio)",
                      stream_num, largest_frame, min_payload - StreamHeaderSize());
}

void DTSStream::FillAUbuffer(unsigned int frames_to_buffer) {
  CheckFramesFitPackets();
  FramedAudioStream::FillAUbuffer(frames_to_buffer);
}

DTSStream::HeaderCheck DTSStream::CheckHeader(const uint8_t *hdr,
                                              unsigned int &frame_bytes) const {
  const DtsHeader h(hdr);
  if (h.sync != 0x7FFE8001 || dts_frequency[h.sfreq] == 0 ||
      h.frame_bytes < dts_min_frame_bytes)
    return HeaderCheck::damaged;
  if (h.sfreq != frequency || h.amode != channel_arrangement)
    return HeaderCheck::other_parameters;
  frame_bytes = h.frame_bytes;
  return HeaderCheck::usable;
}

// Frame k is timed by the samples of the frames before it, each with its
// own block count.
int64_t DTSStream::AcceptFrame(const uint8_t *hdr, unsigned int frame_bytes) {
  framesize = frame_bytes;
  if (framesize > largest_frame)
    largest_frame = framesize;
  CheckFramesFitPackets();
  ++num_frames;
  int64_t time = static_cast<int64_t>(samples_scanned * 27000000ull / samples_per_second);
  samples_scanned += (DtsHeader(hdr).nblks + 1) * 32;
  return time;
}

void DTSStream::WarnIncompleteFinalFrame() {
  quarn_warn("Discarding incomplete final frame dts stream %d!", stream_num);
}

unsigned int DTSStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  // Whole frames only: the current one (packets begin with a frame) and as
  // many queued ones as fit, each with its own length.
  unsigned int room = to_read - StreamHeaderSize();
  unsigned int want = 0, frames = 0;
  if (cur_au_left <= room) {
    want = cur_au_left;
    frames = 1;
    for (unsigned int i = 0;; ++i) {
      AUnit *next = Lookahead(i);
      if (next == nullptr || want + next->au_bytes > room)
        break;
      want += next->au_bytes;
      ++frames;
    }
  }
  if (want == 0)
    quarn_error_exit1("dts stream %d: frame of %u bytes does not fit into a packet of %u bytes",
                      stream_num, cur_au_left, room);
  uint64_t read_start = input.GetBytePos();
  unsigned int bytes_read = ReadFrameBytes(dst + 4, want);
  quarn_assert(bytes_read > 0);
  input.Flush(read_start);
  unsigned int first_header = FirstAUOffset(bytes_read);
  quarn_assert(first_header + 2 <= to_read);
  AccountPayload(bytes_read);
  dst[0] = static_cast<uint8_t>(0x88 + stream_num);
  dst[1] = static_cast<uint8_t>(frames);
  dst[2] = static_cast<uint8_t>((first_header + 1) >> 8);
  dst[3] = static_cast<uint8_t>((first_header + 1) & 0xFF);
  return bytes_read + 4;
}

void DTSStream::Close() {
  scan_end = static_cast<int64_t>(au_start_bits / 8);
  quarn_info("DTS STATISTICS: %02x", strm_id);
  quarn_info("Audio stream length %lld bytes.", static_cast<long long>(scan_end));
  quarn_info("Frames         : %8u", num_frames);
}

}  // namespace quarnkit
