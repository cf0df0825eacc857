// Still-picture streams: decoder buffers and stream ids of the VCD and
// SVCD stills formats, still time stamps, and the joint ending of two VCD
// stills streams.
#include "stillsstrm.h"

#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

namespace {

// Decoder buffers the stills formats prescribe (VCD 2.0: 46 KiB for normal
// resolution; SVCD: 230 KiB).
const unsigned int kVcdNormalStillBuffer = 47104;
const unsigned int kSvcdStillBuffer = 235520;

}  // namespace

void StillsStream::Init() {
  SetBufSize(4194304);
  ScanFirstSeqHeader();
  quarn_debug("Stills: Video buffer suggestion ignored!");
  int id = 0;
  unsigned int buffer = 0;
  switch (mux.profile) {
  case 6:
    if (frame_width <= 352) {
      id = VIDEO_STR_0 + 1;
      buffer = kVcdNormalStillBuffer;
      quarn_info("Stills Stream %02x: normal VCD stills", id);
    } else {
      id = VIDEO_STR_0 + 2;
      // The code counts units of 2048 bytes, so 23 gives 47104, the smallest size that passes the
      // check below.
      buffer = vbv_size_code * 2048;
      quarn_info("Stills Stream %02x: high-resolution VCD stills %d KB each", id,
                 static_cast<int>(vbv_size_code * 2));
      if (buffer < kVcdNormalStillBuffer)
        quarn_error_exit1("I Can't multiplex high-res stills smaller than normal res stills - "
                          "sorry!");
    }
    break;
  case 7:
    id = VIDEO_STR_0 + 1;
    buffer = kSvcdStillBuffer;
    if (frame_width > 480)
      quarn_info("Stills Stream %02x: high-resolution SVCD stills.", id);
    else
      quarn_info("Stills Stream %02x: normal-resolution SVCD stills.", id);
    break;
  default:
    quarn_error_exit1("Only SVCD and VCD Still currently supported");
  }
  MuxStream::Init(id, 1, buffer, 0, mux.std_in_first_video, mux.std_in_every_video);
  au_first_code = SEQUENCE_HEADER;
  au_has_picture = 0;
  au_start_bits = 0;
  OutputSeqhdrInfo();
}

// Times are in 27 MHz ticks: 50 intervals at 25 frames per second give a show time of 54000000, or
// two seconds. The new decode time starts from the previous still's current_PTS, so that must be
// read before it is overwritten.
void StillsStream::NextDTSPTS() {
  StillsParams *sp = static_cast<StillsParams *>(vparams);
  int interval = sp->Intervals()->NextFrameInterval();
  int64_t show = static_cast<int64_t>(interval * 27000000.0 / frame_rate);
  int64_t fill;
  // Asks for the time of a whole buffer, not of this still's own size, so small and large stills
  // get the same gap.
  mux.ByteposTimecode(BufferSize(), fill);
  pending_au.dts = current_PTS + fill;
  pending_au.pts = pending_au.dts + show;
  current_PTS = pending_au.pts;
  current_DTS = pending_au.dts;
  field_clock += 2;
}

// Both streams need their strm_id set by Init before this call. It links one direction only: the
// other stream waits for this one only after its own SetSibling call.
void VCDStillsStream::SetSibling(VCDStillsStream *sibling) {
  quarn_assert(sibling != 0);
  _sibling = sibling;
  if (sibling->strm_id == strm_id)
    quarn_error_exit1("VCD mixed stills stream cannot contain two streams of the same type!");
}

// True when no access unit is queued behind the current one and the rest of it fits into a single
// packet without time stamps.
bool VCDStillsStream::LastSectorLastAU() {
  return Lookahead(0) == nullptr &&
         cur_au_left <= mux.PacketPayload(*this, std_fields_next, false, false);
}

bool VCDStillsStream::MuxPossible(int64_t /*currentSCR*/) {
  // A still larger than the whole buffer could never pass the space test below and would block the
  // stream for good, so it ends the run here.
  if (decoder_buf.Size() < cur_au_left)
    quarn_error_exit1("Illegal VCD still: larger than maximum permitted by its buffering "
                      "parameters!");
  if (RunOutComplete() || decoder_buf.Space() < cur_au_left)
    return false;
  if (!LastSectorLastAU() || _sibling == nullptr)
    return true;
  // The sibling still has another picture to come, so waiting for it would hold this stream back
  // too long; the joint ending is given up.
  if (_sibling->NextAUType() != NOFRAME) {
    quarn_warn("One VCD stills stream runs significantly longer than the other!");
    quarn_warn("Simultaneous stream ending recommended by standard not possible");
    return true;
  }
  // Holds back the last sector until the sibling has finished or has reached its own last sector.
  // When both are there, both get true, so neither waits for the other forever.
  return _sibling->MuxCompleted() || _sibling->LastSectorLastAU();
}

}  // namespace quarnkit
