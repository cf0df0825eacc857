// Video output: the sector rule, sequence-end run-out and DVD navigation.
#include <cstdlib>

#include "quarn_assert.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "videostrm.h"

namespace quarnkit {

// Sets how far ahead of its decode time a unit may be sent. The base of 27000000 grows only when
// BufferSize() exceeds dmux_rate, and the frame rate then scales it: 25 gives 27000000 * 23.5 / 25
// = 25380000, while 5 gives 54000000. frame_rate has to be set before the call.
void VideoStream::SetMaxStdBufferDelay(unsigned int dmux_rate) {
  double max_delay = 27000000.0;
  if (static_cast<double>(BufferSize()) / dmux_rate > 1.0)
    max_delay = static_cast<double>(BufferSize()) / dmux_rate * 27000000.0;
  if (frame_rate > 10.0)
    max_std_delay = static_cast<int64_t>(max_delay * (frame_rate - 1.5) / frame_rate);
  else
    max_std_delay = static_cast<int64_t>(max_delay * 10.0 / frame_rate);
}

bool VideoStream::MuxPossible(int64_t currentSCR) {
  return ElementaryStream::MuxPossible(currentSCR) &&
         RequiredDTS() < currentSCR + max_std_delay;
}

bool VideoStream::RunOutComplete() {
  return MuxCompleted() ||
         (mux.runout_active && AUType() == IFRAME && RequiredPTS() >= mux.runout_until);
}

unsigned int VideoStream::NextAUType() {
  AUnit *p = Lookahead(0);
  return p ? p->pict_type : static_cast<unsigned int>(NOFRAME);
}

bool VideoStream::SeqEndRunOut() {
  if (cur_au == nullptr)
    return false;
  unsigned int payload = cur_au_left;
  unsigned int ahead = 0;
  AUnit *au = cur_au;
  // Adds whole units until one ends the sequence or the sector is full. With a sector_size of
  // 2048, 500 bytes left and a following unit of 300 that ends the sequence, payload becomes 800
  // and ahead 1, so the answer is true only if Lookahead(1) exists.
  while (!au->ends_sequence && payload < mux.sector_size) {
    au = Lookahead(ahead);
    if (au == nullptr)
      return false;
    payload += au->au_bytes;
    ++ahead;
  }
  // ahead now indexes the unit after the one that ends the sequence.
  return au->ends_sequence && payload < mux.sector_size && Lookahead(ahead) != nullptr;
}

AUnit *VideoStream::NextIFrame() {
  unsigned int ahead = 0;
  AUnit *au = Lookahead(ahead);
  while (au != nullptr && au->pict_type != IFRAME && ahead < 128) {
    ++ahead;
    au = Lookahead(ahead);
  }
  return au;
}

unsigned int VideoStream::ExcludeNextIFramePayload() {
  unsigned int payload = cur_au_left;
  unsigned int ahead = 0;
  AUnit *au_ahead;
  // Units are added whole, so the result can exceed sector_size.
  for (;;) {
    au_ahead = Lookahead(ahead);
    if (au_ahead == nullptr || payload >= mux.sector_size || au_ahead->pict_type == IFRAME)
      break;
    payload += au_ahead->au_bytes;
    ++ahead;
  }
  quarn_assert(eoscan || au_ahead != 0);
  return payload;
}

unsigned int VideoStream::NewAUTimestamps(unsigned int AUtype) const {
  if (mux.stamps_on_iframes_only && AUtype != IFRAME)
    return STAMP_NONE;
  return AUtype == BFRAME ? STAMP_PTS : STAMP_PTS_DTS;
}

bool VideoStream::NewAUBuffers(unsigned int AUtype) const {
  return std_fields_next && !(mux.std_on_iframes_only && AUtype != IFRAME);
}

void VideoStream::OutputSector() {
  unsigned int max_packet_data = 0;
  if (mux.sector_align_iframes || mux.runout_active)
    max_packet_data = ExcludeNextIFramePayload();
  unsigned int max_packet_payload = mux.PacketPayload(*this, std_fields_next, true, true);

  if (au_at_sector_start) {
    unsigned int type = AUType();
    if (nav_pack_before_i && type == IFRAME)
      OutputGOPControlSector();
    if (au_bounded_packets && max_packet_data == 0)
      max_packet_data = cur_au_left;
    mux.WritePacket(max_packet_data, *this, NewAUBuffers(type), RequiredPTS(), RequiredDTS(),
                    static_cast<uint8_t>(NewAUTimestamps(type)));
    mux.IndexLastPacket(*this, type);
  } else if (cur_au_left >= max_packet_payload ||
             (max_packet_data != 0 && cur_au_left >= max_packet_data)) {
    mux.WritePacket(cur_au_left, *this, false, 0, 0, STAMP_NONE);
  } else if (Lookahead(0) != nullptr) {
    // The current unit ends inside this sector, so buffer fields, stamps and index entry belong to
    // the unit that starts after it.
    unsigned int type = NextAUType();
    if (au_bounded_packets && max_packet_data == 0)
      max_packet_data = cur_au_left + Lookahead(0)->au_bytes;
    mux.WritePacket(max_packet_data, *this, NewAUBuffers(type), NextRequiredPTS(),
                    NextRequiredDTS(), static_cast<uint8_t>(NewAUTimestamps(type)));
    mux.IndexLastPacket(*this, type);
  } else {
    mux.WritePacket(cur_au_left, *this, false, 0, 0, STAMP_NONE);
  }
  ++sector_count;
  std_fields_next = std_fields_always;
}

void VideoStream::OutputGOPControlSector() { abort(); }

void DVDVideoStream::OutputGOPControlSector() { mux.OutputDVDPriv2(); }

}  // namespace quarnkit
