// Raw LPCM input packed into DVD LPCM packets of private stream 1: the
// samples as they are (big-endian, channels interleaved; 20- and 24-bit
// samples already in the DVD's grouping of two samples per channel), in
// access units of 1/600 second behind a seven-byte audio sub-header.
#include <cstring>

#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "tracelog.h"

namespace quarnkit {

// 90000 / 150 gives 600 frames per second.
const unsigned int LPCMStream::ticks_per_frame_90kHz = 150;
const unsigned int LPCMStream::default_buffer_size = 59392;

LPCMStream::LPCMStream(IBitStream &ibs, LpcmParams *parms, Multiplexor &into)
    : AudioStream(ibs, into), params(*parms) {}

// Compares the text after the last dot, case included: "a.lpcm" matches, "a.LPCM" does not, and a
// null name or one without a dot is refused. The input is not read.
bool LPCMStream::Probe(IBitStream &bs) {
  const char *name = bs.StreamName();
  const char *dot = name ? strrchr(name, '.') : nullptr;
  return dot != nullptr && strcmp(dot + 1, "lpcm") == 0;
}

void LPCMStream::Init(int num) {
  stream_num = num;
  MuxStream::Init(PRIVATE_STR_1, 1, default_buffer_size, 0, mux.std_in_first_audio,
                  mux.std_in_every_audio);
  // Must follow MuxStream::Init, which resets it to 0.
  min_pes_header = 10;
  quarn_info("Scanning for header info: LPCM Audio stream %02x (%s)", stream_num,
             input.StreamName());
  samples_per_second = params.SamplesPerSec();
  channels = params.Channels();
  bits_per_sample = params.BitsPerSample();
  // For 48000 Hz, 2 channels and 16 bits: 192000 bytes per second * 150 / 90000 = 320 bytes per
  // frame.
  frame_data_bytes =
      (samples_per_second * channels * bits_per_sample / 8) * ticks_per_frame_90kHz / 90000;
  // Bytes of two samples for each channel: 8 for 16-bit stereo, 12 for 24-bit stereo.
  whole_unit = channels * bits_per_sample / 4;
  // Parameters a client made without LpcmParams::Checked: no sample would
  // ever end a frame, and packets are cut in whole units.
  if (frame_data_bytes == 0 || whole_unit == 0)
    quarn_error_exit1("LPCM stream %d (%s): %u Hz, %u channels of %u bits give no whole frame",
                      stream_num, input.StreamName(), samples_per_second, channels,
                      bits_per_sample);
  dynamic_range_code = 0x80;
  // Raw samples have no frame header, so the first frame is queued unseen, at the current position
  // and time 0. FillAUbuffer checks its length when it skips over it.
  pending_au.begin_bits = au_start_bits = input.bitcount();
  pending_au.au_bytes = frame_data_bytes;
  pending_au.dts = pending_au.pts = 0;
  pending_au.decode_index = static_cast<int32_t>(aus_scanned);
  ++aus_scanned;
  au_queue.Append(pending_au);
  quarn_info("LPCM AUDIO STREAM:");
  quarn_info("Bit rate       : %8u bytes/sec (%u) bit/sec)", NominalBitRate() / 8,
             NominalBitRate());
  quarn_info("Channels       :     %d", channels);
  quarn_info("Bits per sample:     %d", bits_per_sample);
  quarn_info("Frequency      :     %d Hz", samples_per_second);
  DropIfInputEnded();
}

void LPCMStream::FillAUbuffer(unsigned int frames_to_buffer) {
  scan_target += frames_to_buffer;
  if (eoscan)
    return;
  MUX_TRACE("Scanning %d MPEG LPCM audio frames to frame %d", frames_to_buffer, scan_target);
  // Each pass skips the frame queued last and, if it was complete, queues the one after it. The
  // queue's last frame is thus unverified until the next pass.
  while (!input.eos() && aus_scanned < scan_target && !mux.AfterMaxPTS(pending_au.pts)) {
    input.SeekFwdBits(frame_data_bytes);
    prev_au_start_bits = au_start_bits;
    au_start_bits = input.bitcount();
    // The position is in bits: a 320-byte frame must advance it by 2560. A smaller step means the
    // input ran out inside the frame, which is taken back off the queue.
    if (au_start_bits - prev_au_start_bits != 8ull * frame_data_bytes) {
      quarn_warn("Discarding incomplete final frame LPCM  stream %d", stream_num);
      au_queue.DropLast();
      --aus_scanned;
      break;
    }
    // The frame just skipped ended the input exactly.
    if (input.eos())
      break;
    pending_au.begin_bits = au_start_bits;
    pending_au.au_bytes = frame_data_bytes;
    // Times count in 27 MHz ticks, 300 for each 90 kHz tick. They come from the frame count, so no
    // error builds up: frame 600 gets 600 * 150 * 300 = 27000000, one second. The cast keeps the
    // product in 64 bits.
    pending_au.dts = pending_au.pts =
        static_cast<int64_t>(aus_scanned) * ticks_per_frame_90kHz * 300;
    pending_au.decode_index = static_cast<int32_t>(aus_scanned);
    ++aus_scanned;
    au_queue.Append(pending_au);
    ++num_frames;
    ++sync_count;
    if (sync_count >= aus_reported + 10) {
      MUX_TRACE("Got %d frame headers.", sync_count);
      aus_reported = sync_count;
    }
    MUX_TRACE("Got frame %d\n", aus_scanned);
  }
  // After an early stop the target drops back to the frames really queued.
  scan_target = aus_scanned;
  eoscan = input.eos() || mux.AfterMaxPTS(pending_au.pts);
}

unsigned int LPCMStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  uint64_t read_start = input.GetBytePos();
  unsigned int room = to_read - StreamHeaderSize();
  // Cuts the packet at a whole sample group: with 2006 bytes of room and 8-byte units, 2000 are
  // requested.
  unsigned int want = ScannedBytesLimit(room - room % whole_unit);
  unsigned int bytes_read = input.GetBytes(dst + 7, want);
  input.Flush(read_start);
  // Must come before AccountPayload, which changes the cur_au_left and au_at_sector_start it
  // reads.
  unsigned int first_header = FirstAUOffset(bytes_read);
  PacketFrames pf = AccountPayload(bytes_read);
  // Frame numbers run from 0 to 19, so decode index 43 gives 3. With no frame both starting and
  // ending here, 0 is written.
  unsigned int frame_number = pf.first_ending < 0 ? 0 : static_cast<unsigned int>(pf.first_ending) % 20;
  unsigned int quantisation = bits_per_sample == 16 ? 0 : bits_per_sample == 20 ? 1
                              : bits_per_sample == 24 ? 2 : 3;
  dst[0] = static_cast<uint8_t>(0xA0 + stream_num);
  dst[1] = static_cast<uint8_t>(pf.starts);
  // High byte first. The 4 is the distance from dst[3] to the data at dst[7]; with 100 bytes left
  // of an earlier frame and a new one following, the value is 104.
  dst[2] = static_cast<uint8_t>((first_header + 4) >> 8);
  dst[3] = static_cast<uint8_t>((first_header + 4) & 0xFF);
  dst[4] = static_cast<uint8_t>(frame_number);
  // Sample size in the top two bits, rate flag in bit 4, channels less one at the bottom: 20-bit
  // stereo at 96000 Hz gives 64 + 16 + 1 = 0x51. Init has refused zero channels, so the
  // subtraction cannot wrap.
  dst[5] = static_cast<uint8_t>((quantisation << 6) | (samples_per_second != 48000 ? 16 : 0) |
                                (channels - 1));
  dst[6] = static_cast<uint8_t>(dynamic_range_code);
  // The count returned includes the seven header bytes.
  return bytes_read + 7;
}

void LPCMStream::Close() {
  // au_start_bits is the bit position the scan reached, here turned into bytes.
  scan_end = static_cast<int64_t>(au_start_bits / 8);
  quarn_info("AUDIO_STATISTICS: %02x", strm_id);
  quarn_info("Audio stream length %lld bytes.", static_cast<long long>(scan_end));
  quarn_info("Frames         : %8u ", num_frames);
}

}  // namespace quarnkit
