// AC3 input (ATSC A/52): frame sizes, frame timing and the DVD audio
// sub-header of private stream 1.
#include <cstdio>

#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "tracelog.h"

namespace quarnkit {

const unsigned int AC3Stream::default_buffer_size = 16384;

namespace {

// Nominal rates by frmsizecod / 2, kbit/s (A/52 Table 5.18).
const unsigned int ac3_bitrate_index[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                            192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by fscod. Init refuses the reserved code 3 before its 0 could become the divisor in
// AcceptFrame.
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

// syncinfo (sync word, crc1, fscod, frmsizecod) and the first byte of the
// bit stream information, whose bsid says which decoder the frame needs.
const FramedAudioStream::FrameSyntax ac3_syntax = {0x0B77, 16, 6, "AC3 audio",
                                                   "sample rate or bit stream id"};

// Byte 4 packs both codes: 0x5D gives fscod 1 and frmsizecod 29.
unsigned int Fscod(const uint8_t *h) { return h[4] >> 6; }
unsigned int Frmsizecod(const uint8_t *h) { return h[4] & 0x3F; }
unsigned int Bsid(const uint8_t *h) { return h[5] >> 3; }

}  // namespace

// Two neighbouring size codes share a table entry, which counts 16-bit words, hence the halving
// and the doubling. For fscod 1 and frmsizecod 29, entry 14 holds 835 words: 1670 bytes, plus 2
// for the odd code, give 1672.
unsigned int AC3Stream::FrameBytes(unsigned int fscod, unsigned int frmsizecod) {
  // A six-bit frmsizecod can reach 63, but codes from 38 on would index past the 19 entries.
  if (fscod > 2 || frmsizecod / 2 >= 19)
    return 0;
  unsigned int bytes = ac3_frame_size[fscod][frmsizecod / 2] * 2;
  if (fscod == 1 && (frmsizecod & 1) != 0)
    bytes += 2;
  return bytes;
}

AC3Stream::AC3Stream(IBitStream &ibs, Multiplexor &into)
    : FramedAudioStream(ibs, into, ac3_syntax) {}

// Consumes the 16 bits it tests.
bool AC3Stream::Probe(IBitStream &bs) { return bs.GetBits(16) == 0x0B77; }

// Sets the stream up from its first frame, whose sample-rate code and bsid become the reference
// for CheckHeader. A bad header is fatal here, while later ones are only classified, because there
// is no earlier frame to go by.
void AC3Stream::Init(int num) {
  stream_num = num;
  MuxStream::Init(PRIVATE_STR_1, 1, default_buffer_size, 0, mux.std_in_first_audio,
                  mux.std_in_every_audio);
  quarn_info("Scanning for header info: AC3 Audio stream %02x (%s)", stream_num,
             input.StreamName());
  // Taken before ReadHeader moves the scan cursor, so that it marks the sync word and not the end
  // of the header.
  au_start_bits = input.bitcount();
  ReadHeader();
  if ((header[0] << 8 | header[1]) != 0x0B77)
    quarn_error_exit1("Invalid AC3 Audio stream header.");
  ++sync_count;
  unsigned int fscod = Fscod(header), frmsizecod = Frmsizecod(header);
  framesize = FrameBytes(fscod, frmsizecod);
  if (framesize == 0)
    quarn_error_exit1("Invalid AC3 Audio stream header: sample-rate code %u, frame-size code %u.",
                      fscod, frmsizecod);
  // Keeps the two-bit code and not hertz, since CheckHeader compares it with the code in later
  // headers.
  frequency = fscod;
  bsid = Bsid(header);
  bit_rate = ac3_bitrate_index[frmsizecod / 2];
  samples_per_second = ac3_frequency[fscod];
  // AcceptFrame counts and times the later frames; the first one is counted here and queued at
  // time 0.
  ++num_frames;
  QueueFrame(framesize, 0);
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

AC3Stream::HeaderCheck AC3Stream::CheckHeader(const uint8_t *hdr,
                                              unsigned int &frame_bytes) const {
  // Legality is tested before the parameters, so a corrupt header is reported as damage and not as
  // a change of format. The bit rate may differ between frames, as frmsizecod is not compared with
  // the first one.
  if ((hdr[0] << 8 | hdr[1]) != 0x0B77 || FrameBytes(Fscod(hdr), Frmsizecod(hdr)) == 0)
    return HeaderCheck::damaged;
  if (Fscod(hdr) != frequency || Bsid(hdr) != bsid)
    return HeaderCheck::other_parameters;
  frame_bytes = FrameBytes(Fscod(hdr), Frmsizecod(hdr));
  return HeaderCheck::usable;
}

// Every frame holds 1536 samples at the first frame's rate.
int64_t AC3Stream::AcceptFrame(const uint8_t *, unsigned int frame_bytes) {
  framesize = frame_bytes;
  ++num_frames;
  // Computing from the frame index, and not by adding up durations, keeps rounding from building
  // up. At 48000 Hz index 1 gives 1536 * 27000000 / 48000 = 864000 ticks of 27 MHz, or 32 ms.
  return static_cast<int64_t>(static_cast<uint64_t>(aus_scanned) * 1536 * 27000000ull /
                              samples_per_second);
}

void AC3Stream::WarnIncompleteFinalFrame() {
  quarn_warn("Discarding incomplete final frame AC3 stream %d!", stream_num);
}

// Builds a payload of four sub-header bytes followed by frame data. The data is read first,
// straight into its place behind the gap, because the sub-header depends on how many bytes came
// and which frames start in them. Both to_read, which must exceed 4, and the result include the
// sub-header.
unsigned int AC3Stream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  uint64_t read_start = input.GetBytePos();
  unsigned int bytes_read = ReadFrameBytes(dst + 4, to_read - StreamHeaderSize());
  quarn_assert(bytes_read > 0);
  input.Flush(read_start);
  unsigned int first_header = FirstAUOffset(bytes_read);
  quarn_assert(first_header + 2 <= to_read);
  PacketFrames pf = AccountPayload(bytes_read);
  dst[0] = static_cast<uint8_t>(0x80 + stream_num);
  dst[1] = static_cast<uint8_t>(pf.starts);
  // The pointer is stored high byte first and one above the offset: offset 0 becomes 00 01, offset
  // 300 becomes 01 2D.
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
  // Indexed by acmode. The low-frequency channel is not included, as lfeon signals it separately.
  static const unsigned int channels_of_acmode[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  // The scan cursor must stand just after syncinfo. Each read consumes its field, so the order of
  // the reads is the order of the bit stream. This local hides the member bsid, which keeps the
  // value from Init.
  unsigned int bsid = input.GetBits(5);
  printf("bsid         = %d\n", bsid);
  printf("bsmode       = 0x%1x\n", input.GetBits(3));
  unsigned int acmode = input.GetBits(3);
  printf("acmode       = 0x%1x (%d channels)\n", acmode, channels_of_acmode[acmode]);
  // Holds for acmode 3, 5 and 7, where a centre channel plays beside others.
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
    // addbsil is one less than the number of bytes that follow, so a value of 0 still skips one
    // byte.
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
      // Without parsing the coupling data, the position of the fields behind it is unknown, so the
      // printout ends here.
      return;
    }
  }
  if (acmode == 2)
    printf("Warning: no parser for rematrixing...\n");
}

}  // namespace quarnkit
