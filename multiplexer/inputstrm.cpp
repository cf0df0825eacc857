/*
 * Splits scanned access units into packets and keeps the decoder buffer model in step with the
 * bytes sent. FillAUbuffer, supplied by the concrete stream, queues units; NextAU takes the front
 * one into cur_au, and cur_au_left counts its unsent bytes, with 0 meaning the stream is finished.
 * OutputSector chooses packet size and time stamp, ReadPacketPayload copies the data, and Muxed or
 * AccountPayload then advances through the units. au_at_sector_start tells the next packet whether
 * it begins with a new unit. In a run-out, audio stops at a frame boundary.
 */
#include "inputstrm.h"

#include <algorithm>
#include <cstdlib>

#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

void MuxStream::Init(int id, unsigned int buf_scale, unsigned int buf_size, unsigned int zfill,
                     bool bufs_in_first, bool always_bufs) {
  strm_id = id;
  std_scale = buf_scale;
  std_size = buf_size;
  decoder_buf.Init(buf_size);
  zero_fill = zfill;
  std_fields_next = bufs_in_first;
  std_fields_always = always_bufs;
  sector_count = 0;
  min_pes_header = 0;
  au_at_sector_start = true;
}

// Buffer size in the units the scale selects: 1024 bytes for scale 1, 128 for scale 0. A size of
// 59392 at scale 1 gives 58; a remainder is dropped.
unsigned int MuxStream::BufferSizeCode() const {
  if (std_scale == 1)
    return std_size / 1024;
  if (std_scale == 0)
    return std_size / 128;
  quarn_assert(false);
  return 0;
}

DummyMuxStream::DummyMuxStream(int id, unsigned int buf_scale, unsigned int buf_size) {
  strm_id = id;
  std_scale = buf_scale;
  std_size = buf_size;
}

// A dummy has no input to read from, so a request for payload ends the process.
unsigned int DummyMuxStream::ReadPacketPayload(uint8_t *, unsigned int) { abort(); }

// space_min starts at the largest int so that the first sample replaces it. fill_chunk is the
// number of units requested per scan call, smaller for video.
ElementaryStream::ElementaryStream(IBitStream &ibs, Multiplexor &into, stream_kind kind)
    : scan_end(0), input(ibs), eoscan(false), scan_target(0), aus_scanned(0), aus_reported(0),
      cur_au(nullptr), mux(into), strm_kind(kind), space_min(2147483647), space_max(1),
      fill_chunk(kind == video ? 6 : 24) {}

ElementaryStream::~ElementaryStream() { delete cur_au; }

// Scans until more than `lookahead` units are queued and a sector's worth of input is buffered, or
// scanning ends. FillAUbuffer must therefore make progress or set eoscan, or the loop would not
// finish. After the end, ScanDone is called again on each later fill.
void ElementaryStream::AUBufferLookaheadFill(unsigned int lookahead) {
  while (!eoscan && (lookahead + 1 > au_queue.MaxAULookahead() ||
                     input.BufferedBytes() < mux.sector_size))
    FillAUbuffer(fill_chunk);
  if (eoscan)
    input.ScanDone();
}

// Frees the current unit, so pointers to it die here. The fill comes before Next, so an empty
// queue can only mean that scanning has ended; cur_au_left = 0 then makes MuxCompleted true.
bool ElementaryStream::NextAU() {
  delete cur_au;
  cur_au = nullptr;
  AUBufferLookaheadFill(1);
  AUnit *p = au_queue.Next();
  if (p != nullptr) {
    cur_au = p;
    cur_au_left = p->au_bytes;
    return true;
  }
  cur_au_left = 0;
  return false;
}

AUnit *ElementaryStream::Lookahead(unsigned int n) {
  AUBufferLookaheadFill(n);
  return au_queue.Lookahead(n);
}

int64_t ElementaryStream::RequiredDTS() const {
  quarn_assert(cur_au != 0);
  return RequiredDTS(cur_au);
}

int64_t ElementaryStream::RequiredPTS() const {
  quarn_assert(cur_au != 0);
  return RequiredPTS(cur_au);
}

// Lookahead(0) is the unit after cur_au, which has already left the queue. The 0 returned at the
// end of the stream looks like a real time, so callers must know that a next unit exists.
int64_t ElementaryStream::NextRequiredDTS() {
  AUnit *next = Lookahead(0);
  return next ? RequiredDTS(next) : 0;
}

int64_t ElementaryStream::NextRequiredPTS() {
  AUnit *next = Lookahead(0);
  return next ? RequiredPTS(next) : 0;
}

void ElementaryStream::UpdateBufferMinMax() {
  unsigned int space = decoder_buf.Space();
  if (space < space_min)
    space_min = space;
  if (space > space_max)
    space_max = space;
}

void ElementaryStream::BufferAndOutputSector() {
  AUBufferLookaheadFill(1);
  OutputSector();
}

// Needs a non-zero min_payload. With 5000 bytes left, 2000 per packet and 2048-byte sectors: 2 *
// 2048 + 1000 + 48 = 5144.
unsigned int ElementaryStream::BytesToMuxAUEnd(unsigned int sector_transport_size) const {
  return (cur_au_left / min_payload) * sector_transport_size + (cur_au_left % min_payload) +
         sector_transport_size - min_payload;
}

unsigned int ElementaryStream::ScannedBytesLimit(unsigned int wanted) const {
  if (!eoscan)
    return wanted;
  // The sum is 64-bit so that adding unit sizes cannot wrap. With 300 bytes left and units of 500
  // and 400 queued, a request for 2000 yields 1200, and one for 1000 is met in full.
  uint64_t left = cur_au_left;
  for (unsigned int i = 0; i < au_queue.MaxAULookahead() && left < wanted; ++i)
    left += au_queue.Lookahead(i)->au_bytes;
  return left < wanted ? static_cast<unsigned int>(left) : wanted;
}

// to_read includes the stream header and must not be smaller than it. The header is written last,
// after Muxed has advanced the units, though its bytes come first in dst.
unsigned int ElementaryStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  unsigned int header_size = StreamHeaderSize();
  uint64_t read_start = input.GetBytePos();
  unsigned int wanted = ScannedBytesLimit(to_read - header_size);
  unsigned int actually_read = input.GetBytes(dst + header_size, wanted);
  // Scanned access units always have their bytes; a stream that could not
  // deliver any would never complete.
  if (actually_read == 0 && wanted > 0 && !MuxCompleted())
    quarn_error_exit1("INTERNAL ERROR: stream %02x: no data for a scanned access unit",
                      strm_id);
  input.Flush(read_start);
  Muxed(actually_read);
  ReadStreamHeader(dst, header_size);
  return actually_read;
}

// Charges the bytes to the buffer model unit by unit, each part under its own unit's decode time.
// With 300 bytes left, then units of 500 and 400, 1000 bytes queue 300, 500 and 200, leaving 200
// of the last unit and au_at_sector_start false.
void ElementaryStream::Muxed(unsigned int bytes_muxed) {
  if (bytes_muxed == 0 || MuxCompleted())
    return;
  int64_t decode_time = RequiredDTS();
  while (cur_au_left < bytes_muxed) {
    AUMuxed(true);
    // Must precede NextAU, which overwrites cur_au_left with the next unit's size.
    decoder_buf.Queued(cur_au_left, decode_time);
    bytes_muxed -= cur_au_left;
    au_at_sector_start = NextAU();
    if (!au_at_sector_start)
      return;
    decode_time = RequiredDTS();
  }
  if (cur_au_left > bytes_muxed) {
    AUMuxed(false);
    decoder_buf.Queued(bytes_muxed, decode_time);
    cur_au_left -= bytes_muxed;
    au_at_sector_start = false;
  } else {
    AUMuxed(false);
    decoder_buf.Queued(bytes_muxed, decode_time);
    // An exact fit lets the next packet begin with a new unit, unless the stream has ended.
    au_at_sector_start = NextAU();
  }
}

bool ElementaryStream::MuxPossible(int64_t /*currentSCR*/) {
  return !RunOutComplete() && decoder_buf.Space() > max_payload;
}

AudioStream::AudioStream(IBitStream &ibs, Multiplexor &into)
    : ElementaryStream(ibs, into, audio) {}

int64_t AudioStream::RunOutUntil() {
  if (!mux.video_ran_out || MuxCompleted())
    return mux.runout_until;
  // Frames are sent while their time is below `until`, so a frame's time plus 1 includes it and
  // its bare time leaves it out. A frame not yet begun that does not fit keeps bytes at 0, which
  // skips the loop below.
  const uint64_t space = decoder_buf.Space();
  uint64_t bytes = au_at_sector_start ? 0 : cur_au_left;
  int64_t until = au_at_sector_start ? RequiredPTS() : RequiredPTS() + 1;
  if (au_at_sector_start && cur_au_left <= space) {
    bytes = cur_au_left;
    until = RequiredPTS() + 1;
  }
  // Adds whole frames while they fit. With 4000 bytes of space, 500 left of the current frame and
  // 1536-byte frames following, the sum goes 2036, 3572, then 5108 is too much: two more frames
  // are sent.
  for (unsigned int i = 0; bytes != 0 && until < mux.runout_until; ++i) {
    const AUnit *au = Lookahead(i);
    if (au == nullptr || RequiredPTS(au) >= mux.runout_until || bytes + au->au_bytes > space)
      break;
    bytes += au->au_bytes;
    until = RequiredPTS(au) + 1;
  }
  return std::min(mux.runout_until, until);
}

// Once the audio must end its run-out, the frames left to send fit in the
// buffer: they go at once, in a packet shorter than usual.
bool AudioStream::MuxPossible(int64_t currentSCR) {
  if (mux.video_ran_out && !RunOutComplete())
    return RunOutBytesLeft(max_payload) <= decoder_buf.Space();
  return ElementaryStream::MuxPossible(currentSCR);
}

// A frame begun in this segment is finished in it, whatever its time: a
// run-out ends each audio stream at a frame boundary.
bool AudioStream::RunOutComplete() {
  // MuxCompleted is tested first because RequiredPTS asserts that there is a current unit.
  return MuxCompleted() ||
         (mux.runout_active && au_at_sector_start && RequiredPTS() >= RunOutUntil());
}

// Counts whole frames, so the result can pass `enough`: with 400 left, 1000-byte frames and enough
// = 2000, it returns 2400.
uint64_t AudioStream::RunOutBytesLeft(uint64_t enough) {
  uint64_t bytes = cur_au_left;
  const int64_t until = RunOutUntil();
  for (unsigned int i = 0; bytes < enough; ++i) {
    const AUnit *au = Lookahead(i);
    if (au == nullptr || RequiredPTS(au) >= until)
      break;
    bytes += au->au_bytes;
  }
  return bytes;
}

void AudioStream::OutputSector() {
  const unsigned int header = StreamHeaderSize();
  const unsigned int room = mux.PacketPayload(*this, std_fields_next, false, false);
  // A time stamp takes header space, so a stamped packet holds less data than `room`.
  const unsigned int room_stamped = mux.PacketPayload(*this, std_fields_next, true, false);
  const bool last = Lookahead(0) == nullptr;
  // The packet ends with the last frame to send when that comes before the
  // packet is full: at the stream's end, and in a run-out with the last
  // frame presented before the cut, so that the packets before a split hold
  // whole frames and the next segment's first packet begins one.
  uint64_t to_send = room;
  if (last)
    to_send = cur_au_left;
  else if (mux.runout_active)
    to_send = RunOutBytesLeft(room);
  // The size covers header and data; 0 is passed when the data fill the packet.
  const unsigned int packet_size =
      to_send < room ? static_cast<unsigned int>(to_send) + header : 0;
  // A time stamp belongs to the first frame starting in the packet: none
  // when the packet holds only the rest of the current one.
  const uint64_t stamped_bytes = std::min<uint64_t>(to_send, room_stamped);
  if (au_at_sector_start)
    mux.WritePacket(packet_size, *this, std_fields_next, RequiredDTS(), 0, STAMP_PTS);
  else if (stamped_bytes > cur_au_left)
    mux.WritePacket(packet_size, *this, std_fields_next, NextRequiredDTS(), 0, STAMP_PTS);
  else
    mux.WritePacket(packet_size, *this, std_fields_next, 0, 0, STAMP_NONE);
  ++sector_count;
  // The first packet followed Init's bufs_in_first; later ones follow always_bufs.
  std_fields_next = std_fields_always;
}

// Reads the state from before the packet is accounted, so it must be called ahead of
// AccountPayload.
unsigned int AudioStream::FirstAUOffset(unsigned int bytes_read) const {
  if (au_at_sector_start || bytes_read <= cur_au_left)
    return 0;
  return cur_au_left;
}

// Advances the units as Muxed does, but counts frame starts and does not call AUMuxed. From a
// frame boundary, 1000 bytes over 480-byte frames give three starts, first_ending is the first
// frame's index, and 440 bytes of the third remain.
AudioStream::PacketFrames AudioStream::AccountPayload(unsigned int bytes) {
  PacketFrames pf;
  if (bytes == 0 || MuxCompleted())
    return pf;
  for (;;) {
    int64_t decode_time = RequiredDTS();
    if (cur_au_left >= bytes) {
      decoder_buf.Queued(bytes, decode_time);
      if (au_at_sector_start)
        ++pf.starts;
      if (cur_au_left > bytes) {
        cur_au_left -= bytes;
        au_at_sector_start = false;
      } else {
        au_at_sector_start = NextAU();
      }
      return pf;
    }
    quarn_assert(bytes > 1);
    decoder_buf.Queued(cur_au_left, decode_time);
    if (au_at_sector_start) {
      ++pf.starts;
      // The index must be taken before NextAU deletes cur_au.
      if (pf.first_ending < 0)
        pf.first_ending = cur_au->decode_index;
    }
    bytes -= cur_au_left;
    if (!NextAU())
      return pf;
    au_at_sector_start = true;
  }
}

void AudioStream::DropIfInputEnded() {
  if (!input.eos())
    return;
  quarn_warn("Stream %02x (%s): input ends inside its first frame - discarded", strm_id,
             input.StreamName());
  // Undoes the append and its count. With eoscan set nothing more is scanned, so the first NextAU
  // finds no unit and the stream counts as completed.
  au_queue.DropLast();
  --aus_scanned;
  eoscan = true;
}

}  // namespace quarnkit
