// Scanning of framed audio (MPEG audio, AC3, DTS): each frame where the
// previous one ends, and over damage to the next frame header that checks
// out.
#include <cstdio>
#include <cstring>

#include "audiostrm.h"
#include "multiplexor.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "tracelog.h"

namespace quarnkit {

const unsigned int FramedAudioStream::max_resync_bytes = 4u << 20;

FramedAudioStream::FramedAudioStream(IBitStream &ibs, Multiplexor &into,
                                     const FrameSyntax &frame_syntax)
    : AudioStream(ibs, into), syntax(frame_syntax) {
  quarn_assert(syntax.header_bytes <= sizeof header);
  memset(header, 0, sizeof header);
}

bool FramedAudioStream::ReadHeaderFrom(unsigned int first) {
  for (unsigned int i = first; i < syntax.header_bytes; ++i) {
    if (input.eos()) {
      memset(header + i, 0, syntax.header_bytes - i);
      return false;
    }
    header[i] = static_cast<uint8_t>(input.GetBits(8));
  }
  return !input.eos();
}

bool FramedAudioStream::ReadHeader() { return ReadHeaderFrom(0); }

FramedAudioStream::HeaderCheck FramedAudioStream::Check(const uint8_t *hdr,
                                                        unsigned int &frame_bytes) const {
  HeaderCheck check = CheckHeader(hdr, frame_bytes);
  // A length inside the header would never move the scan on.
  if (check == HeaderCheck::usable && frame_bytes <= syntax.header_bytes)
    return HeaderCheck::damaged;
  return check;
}

void FramedAudioStream::QueueFrame(unsigned int frame_bytes, int64_t time) {
  pending_au.begin_bits = au_start_bits;
  pending_au.au_bytes = frame_bytes;
  pending_au.dts = pending_au.pts = time;
  pending_au.decode_index = static_cast<int32_t>(aus_scanned);
  ++aus_scanned;
  au_queue.Append(pending_au);
}

void FramedAudioStream::FillAUbuffer(unsigned int frames_to_buffer) {
  scan_target += frames_to_buffer;
  if (eoscan)
    return;
  MUX_TRACE("Scanning %d %s frames to frame %d", frames_to_buffer, syntax.frames_name,
            scan_target);
  while (!input.eos() && aus_scanned < scan_target && !mux.AfterMaxPTS(pending_au.pts)) {
    input.SeekFwdBits(pending_au.au_bytes - syntax.header_bytes);
    prev_au_start_bits = au_start_bits;
    au_start_bits = input.bitcount();
    if (au_start_bits - prev_au_start_bits != 8ull * pending_au.au_bytes) {
      WarnIncompleteFinalFrame();
      au_queue.DropLast();
      --aus_scanned;
      break;
    }
    if (input.eos())
      break;  // the last frame ended the input exactly
    IBitStreamUndo frame_start;
    input.PrepareUndo(frame_start);
    if (!ReadHeader()) {
      WarnIncompleteFinalFrame();
      break;
    }
    unsigned int frame_bytes = 0;
    HeaderCheck check = Check(header, frame_bytes);
    if (check != HeaderCheck::usable) {
      input.UndoChanges(frame_start);
      if (!Resync(check)) {
        eoscan = true;
        break;
      }
      Check(header, frame_bytes);
    }
    last_sync = syntax.sync;
    QueueFrame(frame_bytes, AcceptFrame(header, frame_bytes));
    ++sync_count;
    if (sync_count >= aus_reported + 10) {
      MUX_TRACE("Got %d frame headers.", sync_count);
      aus_reported = sync_count;
    }
  }
  scan_target = aus_scanned;
  eoscan = eoscan || input.eos() || mux.AfterMaxPTS(pending_au.pts);
}

// A header whose parameters differ from the first frame's is treated like
// damage: a change of sample rate or channels in the middle would break the
// stream's timing and its decoder set-up, so scanning goes on at the next
// frame that matches the first. A stream that really changes there has no
// such frame, and ends with the frames before the change.
//
// The skipped bytes are no audio frames: the frames after them take their
// times from the frame count, so they follow on from the frames kept
// without a gap in the presentation timeline, and decode in order.
bool FramedAudioStream::Resync(HeaderCheck why) {
  const uint64_t damaged_at = au_start_bits / 8;
  char what[160];
  if (why == HeaderCheck::other_parameters)
    snprintf(what, sizeof what, "audio frame whose %s differ from the first frame's",
             syntax.parameter_names);
  else
    snprintf(what, sizeof what, "damaged audio frame");
  input.GetBits(8);  // the search starts one byte on
  uint64_t frame_at = 0;
  switch (FindFrame(damaged_at + max_resync_bytes, frame_at)) {
  case Search::found:
    quarn_warn("Input %s: %s at offset %llu; skipped %llu bytes to the next frame header (the "
               "frames after it are timed on from those before, without a gap)",
               input.StreamName(), what, static_cast<unsigned long long>(damaged_at),
               static_cast<unsigned long long>(frame_at - damaged_at));
    au_start_bits = frame_at * 8;
    return true;
  case Search::end_of_input:
    WarnNoFrameAfterDamage();
    quarn_warn("Input %s: %s at offset %llu; no further frame header, the last %llu bytes are "
               "dropped",
               input.StreamName(), what, static_cast<unsigned long long>(damaged_at),
               static_cast<unsigned long long>(input.bitcount() / 8 - damaged_at));
    return false;
  case Search::limit:
    break;
  }
  WarnNoFrameAfterDamage();
  quarn_warn("Input %s: %s at offset %llu; no frame header in the next %u bytes, the stream ends "
             "there and the rest of the input is dropped",
             input.StreamName(), what, static_cast<unsigned long long>(damaged_at),
             max_resync_bytes);
  return false;
}

// Leaves the scan cursor after the header of the frame found, which is in
// `header`. Every candidate costs a bounded look ahead and the search moves
// on by at least a byte each time, so near-headers cannot make it loop.
FramedAudioStream::Search FramedAudioStream::FindFrame(uint64_t search_end, uint64_t &frame_at) {
  const unsigned int sync_bytes = static_cast<unsigned int>(syntax.sync_bits / 8);
  for (;;) {
    const uint64_t here = input.bitcount() / 8;
    if (here >= search_end)
      return Search::limit;
    if (!input.SeekSync(syntax.sync, syntax.sync_bits, static_cast<int>(search_end - here)))
      return input.eos() ? Search::end_of_input : Search::limit;
    frame_at = input.bitcount() / 8 - sync_bytes;
    IBitStreamUndo after_sync;
    input.PrepareUndo(after_sync);
    for (unsigned int i = 0; i < sync_bytes; ++i)
      header[i] = static_cast<uint8_t>(syntax.sync >> (8 * (sync_bytes - 1 - i)));
    if (!ReadHeaderFrom(sync_bytes))
      return Search::end_of_input;  // a header cut short holds no frame
    unsigned int frame_bytes = 0;
    if (Check(header, frame_bytes) == HeaderCheck::usable && NextHeaderConfirms(frame_bytes))
      return Search::found;
    // The sync word does not overlap itself: the next can only begin after it.
    input.UndoChanges(after_sync);
  }
}

// Random bytes rarely hold a legal header followed by another one exactly
// where the first one's length says. At the end of the input there is
// nothing to compare with, and the candidate stands on its own.
bool FramedAudioStream::NextHeaderConfirms(unsigned int frame_bytes) {
  IBitStreamUndo after_header;
  input.PrepareUndo(after_header);
  uint8_t candidate[sizeof header];
  memcpy(candidate, header, sizeof header);
  bool confirmed = true;
  input.SeekFwdBits(frame_bytes - syntax.header_bytes);
  if (!input.eos() && ReadHeader()) {
    unsigned int next_bytes = 0;
    confirmed = Check(header, next_bytes) == HeaderCheck::usable;
  }
  memcpy(header, candidate, sizeof header);
  input.UndoChanges(after_header);
  return confirmed;
}

unsigned int FramedAudioStream::ReadFrameBytes(uint8_t *dst, unsigned int wanted) {
  unsigned int got = 0;
  const AUnit *au = MuxCompleted() ? nullptr : cur_au;
  unsigned int left = cur_au_left;
  for (unsigned int next = 0; au != nullptr;) {
    // Where the rest of this frame lies: after a skip, beyond the read position.
    uint64_t at = au->begin_bits / 8 + (au->au_bytes - left);
    if (input.read_pos < at)
      input.read_pos = at;
    unsigned int n = left < wanted - got ? left : wanted - got;
    unsigned int copied = input.GetBytes(dst + got, n);
    got += copied;
    if (copied < n || got == wanted)
      break;
    au = Lookahead(next++);
    left = au != nullptr ? au->au_bytes : 0;
  }
  return got;
}

}  // namespace quarnkit
