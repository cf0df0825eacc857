// Subpicture units from "SUBTITLE" records into private stream 1 packets,
// one whole unit per packet behind its sub-stream id.
//
// Record: "SUBTITLE", header length (24 + extra header bytes), version
// (major 3 in the upper 16 bits), payload length, a 32-bit time (90 kHz
// count, used when the next field is not positive), presentation time in
// seconds (IEEE double); all little-endian; then the extra header bytes and
// the payload, whose first byte is the recorded sub-stream id.
#include <cmath>
#include <cstring>

#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "tracelog.h"

namespace quarnkit {

namespace {

const char kMagic[] = "SUBTITLE";
const unsigned int kMajorVersion = 3;
// Larger records are not subpicture units (a unit is at most 53220 bytes,
// and a packet holds far less); such lengths mean a broken input.
const unsigned int kMaxExtraHeader = 0x7FFF;
const unsigned int kMaxPayload = 0xFFFF;
// Presentation times beyond this many seconds do not fit the clock.
const double kMaxSeconds = 1.0e8;

uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

double LeDouble(const uint8_t *p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = bits << 8 | p[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

struct RecordHeader {
  uint32_t header_len, version, payload_len, time_90khz;
  double seconds;
};

// Checks a record header; false (after an error line) when it is unusable.
bool ParseRecord(const uint8_t *h, RecordHeader &r) {
  if (memcmp(h, kMagic, 8) != 0) {
    quarn_error("Subtitle: expected header %s!", kMagic);
    return false;
  }
  r.header_len = Le32(h + 8);
  r.version = Le32(h + 12);
  r.payload_len = Le32(h + 16);
  r.time_90khz = Le32(h + 20);
  r.seconds = LeDouble(h + 24);
  if ((r.version >> 16) != kMajorVersion) {
    quarn_error("Subtitle: expected version 0x%08X, got version 0x%08X while reading subtitle "
                "header!",
                kMajorVersion << 16, r.version);
    return false;
  }
  if (r.header_len < 24 || r.header_len - 24 > kMaxExtraHeader) {
    quarn_error("Subtitle: header length %u out of range!", r.header_len);
    return false;
  }
  if (r.payload_len == 0 || r.payload_len > kMaxPayload) {
    quarn_error("Subtitle: payload length %u out of range!", r.payload_len);
    return false;
  }
  return true;
}

}  // namespace

SUBPStream::SUBPStream(IBitStream &ibs, SubtitleStreamParams *parms, Multiplexor &into)
    : AudioStream(ibs, into), params(*parms) {}

bool SUBPStream::Probe(IBitStream &bs) {
  uint8_t head[8];
  // Only what is already buffered may be copied this early.
  if (bs.BufferedBytes() < 8)
    return false;
  return bs.GetBytes(head, 8) == 8 && memcmp(head, kMagic, 8) == 0;
}

void SUBPStream::Init(int stream_num) {
  MuxStream::Init(PRIVATE_STR_1, 1, 8192, 0, mux.std_in_first_audio, mux.std_in_every_audio);
  quarn_info("Scanning for header info: Subpicture stream %02x (%s)", stream_num,
             input.StreamName());
  sub_stream_id = params.id_byte;
  if (!ScanUnit())
    eoscan = true;
}

bool SUBPStream::ScanUnit() {
  uint8_t h[record_header_bytes];
  for (unsigned int i = 0; i < record_header_bytes; ++i)
    h[i] = static_cast<uint8_t>(input.GetBits(8));
  if (input.eos()) {
    quarn_warn("Subtitle: discarding incomplete final record");
    return false;
  }
  RecordHeader r;
  if (!ParseRecord(h, r))
    return false;
  input.SeekFwdBits(r.header_len - 24);
  prev_au_start_bits = au_start_bits;
  au_start_bits = input.bitcount();
  unsigned int recorded_id = input.GetBits(8);
  input.SeekFwdBits(r.payload_len - 1);
  if (input.bitcount() - au_start_bits != 8ull * r.payload_len) {
    quarn_warn("Subtitle: discarding incomplete final record");
    return false;
  }
  pending_au.begin_bits = au_start_bits;
  pending_au.au_bytes = r.payload_len;

  int64_t pts;
  if (r.seconds > 0 && r.seconds < kMaxSeconds) {
    pts = static_cast<int64_t>(r.seconds * 300 * 90000);
  } else {
    quarn_info("Subtitle: fallback to lpts");
    pts = static_cast<int64_t>(r.time_90khz) * 300;
  }
  if (initial_offset == -1) {
    if (sub_stream_id == -1)
      sub_stream_id = static_cast<signed char>(recorded_id);
    quarn_info("SUBTITLE id 0x%02X => 0x%02X", recorded_id,
               static_cast<unsigned int>(static_cast<uint8_t>(sub_stream_id)));
    initial_offset = pts;
    quarn_info("Stream  offset is :       %lld (PTS)", static_cast<long long>(pts));
    quarn_info("Initial offset is :       %lld (PTS)", static_cast<long long>(initial_offset));
    quarn_info("Cmd line offset is:       %lld (PTS)", static_cast<long long>(params.Offset()));
    initial_offset -= params.Offset();
    quarn_info("Adjustment offset :       %lld (PTS)", static_cast<long long>(initial_offset));
  }
  pts -= initial_offset;
  MUX_TRACE("Subtitle: appending PTS/DTS (int64_t) %lld", static_cast<long long>(pts));
  pending_au.pts = pending_au.dts = pts;
  pending_au.decode_index = static_cast<int32_t>(aus_scanned);
  MUX_TRACE("appending PTS/DTS %lld", static_cast<long long>(pts));
  ++aus_scanned;
  au_queue.Append(pending_au);
  ++num_units;
  if (r.payload_len > largest_unit)
    largest_unit = r.payload_len;
  return true;
}

// A packet carries one whole unit: a unit larger than the smallest packet
// payload could not be sent.
void SUBPStream::CheckUnitsFitPackets() {
  if (min_payload != 0 && largest_unit > min_payload)
    quarn_error_exit1("Subtitle stream %02x: unit of %u bytes does not fit into a packet (at "
                      "most %u bytes)",
                      static_cast<unsigned int>(static_cast<uint8_t>(sub_stream_id)),
                      largest_unit, min_payload);
}

void SUBPStream::FillAUbuffer(unsigned int frames_to_buffer) {
  scan_target += frames_to_buffer;
  CheckUnitsFitPackets();
  if (eoscan)
    return;
  MUX_TRACE("Scanning %d Subpicture frames to frame %d", frames_to_buffer, scan_target);
  bool ok = true;
  while (ok && aus_scanned < scan_target && !input.eos() && !mux.AfterMaxPTS(pending_au.pts)) {
    ok = ScanUnit();
    CheckUnitsFitPackets();
  }
  scan_target = aus_scanned;
  // A record that fails its checks ends the stream there: scanning it
  // again would fail again at the same place.
  eoscan = !ok || input.eos() || mux.AfterMaxPTS(pending_au.pts);
}

unsigned int SUBPStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  uint64_t read_start = input.GetBytePos();
  MUX_TRACE("SUBPStream called: ReadPacketPayload at 0x%08lld",
            static_cast<long long>(read_start));
  uint8_t h[record_header_bytes];
  RecordHeader r;
  if (input.GetBytes(h, record_header_bytes) != record_header_bytes || !ParseRecord(h, r))
    quarn_error_exit1("Subtitle: record at %lld no longer readable",
                      static_cast<long long>(read_start));
  if (r.payload_len > to_read || r.payload_len != cur_au_left)
    quarn_error_exit1("Subtitle stream %02x: unit of %u bytes does not fit into a packet of %u "
                      "bytes",
                      static_cast<unsigned int>(static_cast<uint8_t>(sub_stream_id)),
                      r.payload_len, to_read);
  uint8_t skip[256];
  for (unsigned int left = r.header_len - 24; left > 0;) {
    unsigned int n = left < sizeof skip ? left : static_cast<unsigned int>(sizeof skip);
    input.GetBytes(skip, n);
    left -= n;
  }
  unsigned int bytes_read = input.GetBytes(dst, r.payload_len);
  input.Flush(read_start);
  dst[0] = static_cast<uint8_t>(sub_stream_id);
  quarn_assert(bytes_read == r.payload_len);
  MUX_TRACE("SUBPStream: Required DTS is %lld", static_cast<long long>(RequiredDTS()));
  AccountPayload(bytes_read);
  return bytes_read;
}

void SUBPStream::Close() {
  scan_end = static_cast<int64_t>(input.bitcount() / 8);
  quarn_info("SUBTITLE STATISTICS:  0x%02x",
             static_cast<unsigned int>(static_cast<uint8_t>(sub_stream_id)));
  quarn_info("Subtitle stream length  %lld bytes.", static_cast<long long>(scan_end));
  quarn_info("Nr. of subtitle packets:%d", num_units);
}

}  // namespace quarnkit
