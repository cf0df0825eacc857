// AC3 input (ATSC A/52): frame sizes, frame timing and the DVD audio
// sub-header of private stream 1.
#include <cstdio>

#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "tracelog.h"

const unsigned int AC3Stream::default_buffer_size = 16384;

namespace {

// Nominal rates by frmsizecod / 2, kbit/s (A/52 Table 5.18).
const unsigned int ac3_bitrate_index[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                            192, 224, 256, 320, 384, 448, 512, 576, 640};
const unsigned int ac3_frequency[4] = {48000, 44100, 32000, 0};
// 16-bit words per frame by fscod and frmsizecod / 2 (A/52 Table 5.18; the
// odd codes at 44.1 kHz have one word more, added by FrameBytes).
const unsigned int ac3_frame_size[3][19] = {
    {64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024, 1152,
     1280},
    {69, 87, 104, 121, 139, 174, 208, 243, 278, 348, 417, 487, 557, 696, 835, 975, 1114, 1253,
     1393},
    {96, 120, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152, 1344, 1536,
     1728, 1920},
};

}  // namespace

unsigned int AC3Stream::FrameBytes(unsigned int fscod, unsigned int frmsizecod) {
  if (fscod > 2 || frmsizecod / 2 >= 19)
    return 0;
  unsigned int bytes = ac3_frame_size[fscod][frmsizecod / 2] * 2;
  if (fscod == 1 && (frmsizecod & 1) != 0)
    bytes += 2;
  return bytes;
}

AC3Stream::AC3Stream(IBitStream &ibs, Multiplexor &into) : AudioStream(ibs, into) {}

bool AC3Stream::Probe(IBitStream &bs) { return bs.GetBits(16) == 0x0B77; }

// After the sync word: crc1, fscod, frmsizecod. False for a code outside
// A/52 Table 5.18 (reserved fscod 3, frmsizecod 38 and above).
bool AC3Stream::ParseHeader(unsigned int &fscod, unsigned int &frmsizecod) {
  input.GetBits(16);  // crc1
  fscod = input.GetBits(2);
  frmsizecod = input.GetBits(6);
  unsigned int bytes = FrameBytes(fscod, frmsizecod);
  if (bytes == 0)
    return false;
  framesize = bytes;
  return true;
}

void AC3Stream::Init(int num) {
  stream_num = num;
  MuxStream::Init(PRIVATE_STR_1, 1, default_buffer_size, 0, mux.std_in_first_audio,
                  mux.std_in_every_audio);
  quarn_info("Scanning for header info: AC3 Audio stream %02x (%s)", stream_num,
             input.StreamName());
  au_start_bits = input.bitcount();
  if (input.GetBits(16) != 0x0B77)
    quarn_error_exit1("Invalid AC3 Audio stream header.");
  ++sync_count;
  unsigned int fscod, frmsizecod;
  if (!ParseHeader(fscod, frmsizecod))
    quarn_error_exit1("Invalid AC3 Audio stream header: sample-rate code %u, frame-size code %u.",
                      fscod, frmsizecod);
  frequency = fscod;
  bit_rate = ac3_bitrate_index[frmsizecod / 2];
  samples_per_second = ac3_frequency[fscod];
  ++num_frames;
  pending_au.begin_bits = au_start_bits;
  pending_au.au_bytes = framesize;
  pending_au.dts = pending_au.pts = 0;
  pending_au.decode_index = static_cast<int32_t>(aus_scanned);
  ++aus_scanned;
  au_queue.Append(pending_au);
  quarn_info("AC3 frame size = %d", framesize);
  OutputHdrInfo();
  DropIfInputEnded();
}

void AC3Stream::OutputHdrInfo() {
  quarn_info("AC3 AUDIO STREAM:");
  quarn_info("Bit rate       : %8u bytes/sec (%3u kbit/sec)", bit_rate * 128, bit_rate);
  if (frequency == 3)
    quarn_info("Frequency      : reserved");
  else
    quarn_info("Frequency      :     %d Hz", samples_per_second);
}

void AC3Stream::FillAUbuffer(unsigned int frames_to_buffer) {
  scan_target += frames_to_buffer;
  if (eoscan)
    return;
  MUX_TRACE("Scanning %d AC3 audio frames to frame %d", frames_to_buffer, scan_target);
  while (!input.eos() && aus_scanned < scan_target && !mux.AfterMaxPTS(pending_au.pts)) {
    input.SeekFwdBits(framesize - header_skip);
    prev_au_start_bits = au_start_bits;
    au_start_bits = input.bitcount();
    if (au_start_bits - prev_au_start_bits != 8ull * framesize) {
      quarn_warn("Discarding incomplete final frame AC3 stream %d!", stream_num);
      au_queue.DropLast();
      --aus_scanned;
      break;
    }
    last_sync = input.GetBits(16);
    if (input.eos())
      break;
    if (last_sync != 0x0B77)
      quarn_error_exit1("Can't find next AC3 frame: @ %lld we have %04x - broken bit-stream?",
                        static_cast<long long>(au_start_bits / 8), last_sync);
    unsigned int fscod, frmsizecod;
    bool usable = ParseHeader(fscod, frmsizecod);
    if (input.eos())
      break;  // a header cut short: no frame follows
    if (!usable)
      quarn_error_exit1("Can't find next AC3 frame: @ %lld sample-rate code %u, frame-size code "
                        "%u - broken bit-stream?",
                        static_cast<long long>(au_start_bits / 8), fscod, frmsizecod);
    pending_au.begin_bits = au_start_bits;
    pending_au.au_bytes = framesize;
    pending_au.dts = pending_au.pts = static_cast<int64_t>(
        static_cast<uint64_t>(aus_scanned) * 1536 * 27000000ull / samples_per_second);
    pending_au.decode_index = static_cast<int32_t>(aus_scanned);
    ++aus_scanned;
    au_queue.Append(pending_au);
    ++num_frames;
    ++sync_count;
    if (sync_count >= aus_reported + 10) {
      MUX_TRACE("Got %d frame headers.", sync_count);
      aus_reported = sync_count;
    }
  }
  scan_target = aus_scanned;
  eoscan = input.eos() || mux.AfterMaxPTS(pending_au.pts);
}

unsigned int AC3Stream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  uint64_t read_start = input.GetBytePos();
  unsigned int bytes_read =
      input.GetBytes(dst + 4, ScannedBytesLimit(to_read - StreamHeaderSize()));
  quarn_assert(bytes_read > 0);
  input.Flush(read_start);
  unsigned int first_header = FirstAUOffset(bytes_read);
  quarn_assert(first_header + 2 <= to_read);
  PacketFrames pf = AccountPayload(bytes_read);
  dst[0] = static_cast<uint8_t>(0x80 + stream_num);
  dst[1] = static_cast<uint8_t>(pf.starts);
  dst[2] = static_cast<uint8_t>((first_header + 1) >> 8);
  dst[3] = static_cast<uint8_t>((first_header + 1) & 0xFF);
  return bytes_read + 4;
}

void AC3Stream::Close() {
  scan_end = static_cast<int64_t>(au_start_bits / 8);
  quarn_info("AUDIO_STATISTICS: %02x", strm_id);
  quarn_info("Audio stream length %lld bytes.", static_cast<long long>(scan_end));
  quarn_info("Frames         : %8u", num_frames);
}

// A/52 5.4.2: the bit stream information after syncinfo, printed for
// diagnosis of a stream (not used by the multiplexer).
void AC3Stream::DisplayAc3HeaderInfo() {
  static const unsigned int channels_of_acmode[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  unsigned int bsid = input.GetBits(5);
  printf("bsid         = %d\n", bsid);
  printf("bsmode       = 0x%1x\n", input.GetBits(3));
  unsigned int acmode = input.GetBits(3);
  printf("acmode       = 0x%1x (%d channels)\n", acmode, channels_of_acmode[acmode]);
  if ((acmode & 1) != 0 && acmode != 1)
    printf("cmixlev      = %d\n", input.GetBits(2));
  if ((acmode & 4) != 0)
    printf("smixlev      = %d\n", input.GetBits(2));
  if (acmode == 2)
    printf("dsurmod      = %d\n", input.GetBits(2));
  printf("lfeon        = %d\n", input.GetBits(1));
  printf("dialnorm     = %02d\n", input.GetBits(5));
  if (input.GetBits(1))
    printf("compr        = %02d\n", input.GetBits(8));
  if (input.GetBits(1))
    printf("langcod      = 0x%02x\n", input.GetBits(8));
  if (input.GetBits(1)) {
    printf("mixlevel     = %02d\n", input.GetBits(5));
    printf("roomtyp      = 0x%02x\n", input.GetBits(2));
  }
  printf("copyrightb   = %d\n", input.GetBits(1));
  printf("origbs       = %d\n", input.GetBits(1));
  if (input.GetBits(1))
    printf("timecod1     = 0x%02x\n", input.GetBits(14));
  if (input.GetBits(1))
    printf("timecod2     = 0x%02x\n", input.GetBits(14));
  if (input.GetBits(1)) {
    unsigned int addbsil = input.GetBits(6);
    printf("addbsil      = %02d\n", addbsil);
    for (unsigned int i = 0; i <= addbsil; ++i)
      input.GetBits(8);
  }
  // Audio block 0 (A/52 5.4.3).
  for (unsigned int ch = 0; ch < channels_of_acmode[acmode]; ++ch)
    printf("blksw[%d]     = %d\n", ch, input.GetBits(1));
  for (unsigned int ch = 0; ch < channels_of_acmode[acmode]; ++ch)
    printf("dithflag[%d]  = %d\n", ch, input.GetBits(1));
  if (input.GetBits(1))
    printf("dynrng       = %02d\n", input.GetBits(8));
  if (input.GetBits(1)) {
    printf("cplstre      = 1\n");
    unsigned int cplinu = input.GetBits(1);
    printf("cplinu       = %d\n", cplinu);
    if (cplinu) {
      printf("Warning: no parser for coupling co-ordinates mess\n");
      return;
    }
  }
  if (acmode == 2)
    printf("Warning: no parser for rematrixing...\n");
}
