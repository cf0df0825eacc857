// Size-limit splits: when a segment must end so that, with its run-out to a
// clean cut and its end sector, it stays within the size limit.
//
// A segment can only end where every stream can stop whole: the video just
// before an I picture, each audio stream at a frame boundary. Ending it
// costs a run-out (the video's pictures before the I picture, the audio
// frames presented before it) and the end sector. So before each sector the
// loop asks whether the segment could still take the next group of pictures
// after the coming I picture; when it could not, the run-out to the coming
// I picture starts now. The sizes of the pictures ahead are known from the
// video scanner, those of the audio frames from the audio scanners.
//
// A group of pictures larger than the whole limit cannot be split: its
// segment ends right after it, over the limit, with a warning.
#include <algorithm>

#include "multiplexor.h"
#include "quarn_logging.h"
#include "videostrm.h"

namespace quarnkit {

namespace {

// How many access units the split looks ahead: groups of pictures longer
// than this (minutes of video) are estimated from the part seen; audio
// beyond it from the frames seen.
const unsigned int kVideoLookahead = 600;
const unsigned int kAudioLookahead = 200;
// Per-packet allowance for payloads cut to whole sample groups (LPCM) or
// whole frames (DTS), and for buffer fields in a stream's first packet.
const unsigned int kPayloadSlack = 64;
// Sectors sent between a run-out's last audio packet and the cut's I
// picture besides the audio's buffer: the end sector, the next segment's
// first sectors (its system header, VCD's two padding sectors, a DVD
// navigation pack) and the sectors an idle variable-rate clock skips at once.
const unsigned int kCutSlackSectors = 10;

// Sectors of one stream's packets for `bytes` of payload: full packets, and
// the part-filled one where its run-out ends.
uint64_t SectorsFor(uint64_t bytes, unsigned int payload) {
  if (bytes == 0)
    return 0;
  payload = payload > kPayloadSlack * 2 ? payload - kPayloadSlack : payload / 2;
  return (bytes + payload - 1) / payload + 1;
}

}  // namespace

// The video's pictures before a cut ahead: an I picture, the stream's end,
// or (for a group of pictures longer than the look-ahead) the last picture
// seen, as if the group ended there.
struct Multiplexor::VideoCut {
  enum Kind { none, i_picture, stream_end, lookahead_end } kind = none;
  uint64_t bytes = 0;      // left to send before the cut
  unsigned int units = 0;  // pictures left to send before it
  int64_t last_dts = 0;    // the latest decoding time among them
  int64_t until = 0;       // presentation time of the cut
  bool ends_sequence = false;
};

void Multiplexor::FindVideoCuts(VideoStream &vs, VideoCut cuts[2]) {
  VideoCut walk;
  walk.bytes = vs.cur_au_left;
  walk.units = 1;
  walk.last_dts = vs.RequiredDTS();
  walk.ends_sequence = vs.cur_au->ends_sequence;
  int64_t last_pts = vs.RequiredPTS();
  const int64_t frame_ticks = static_cast<int64_t>(27000000.0 / vs.FrameRate());
  for (unsigned int i = 0, found = 0; found < 2; ++i) {
    const AUnit *au = i < kVideoLookahead ? vs.Lookahead(i) : nullptr;
    if (au == nullptr || au->pict_type == IFRAME) {
      VideoCut &cut = cuts[found++];
      cut = walk;
      if (au != nullptr) {
        cut.kind = VideoCut::i_picture;
        cut.until = vs.RequiredPTS(au);
      } else {
        cut.kind = i < kVideoLookahead ? VideoCut::stream_end : VideoCut::lookahead_end;
        cut.until = last_pts + frame_ticks;
        break;
      }
    }
    walk.bytes += au->au_bytes;
    ++walk.units;
    walk.last_dts = std::max(walk.last_dts, vs.RequiredDTS(au));
    last_pts = std::max(last_pts, vs.RequiredPTS(au));
    walk.ends_sequence = walk.ends_sequence || au->ends_sequence;
  }
}

uint64_t Multiplexor::AudioBytesBefore(ElementaryStream &s, int64_t until, int64_t &last_dts) {
  if (s.MuxCompleted())
    return 0;
  uint64_t bytes = 0;
  // A frame begun is finished whatever its time.
  if (!s.au_at_sector_start || s.RequiredPTS() < until) {
    bytes = s.cur_au_left;
    last_dts = std::max(last_dts, s.RequiredDTS());
  }
  if (s.RequiredPTS() >= until)
    return bytes;
  const int64_t first_pts = s.RequiredPTS();
  int64_t pts = first_pts;
  uint64_t frame_bytes = s.cur_au->au_bytes;
  unsigned int frames = 1;
  for (unsigned int i = 0;; ++i) {
    if (i == kAudioLookahead) {
      // The frames beyond the look-ahead, at the average size and
      // duration of those seen.
      const int64_t frame_ticks = (pts - first_pts) / (frames - 1);
      if (frame_ticks <= 0)
        break;
      const uint64_t more = static_cast<uint64_t>((until - pts + frame_ticks - 1) / frame_ticks);
      bytes += more * ((frame_bytes + frames - 1) / frames);
      last_dts = std::max(last_dts, until);
      break;
    }
    const AUnit *au = s.Lookahead(i);
    if (au == nullptr || s.RequiredPTS(au) >= until)
      break;
    bytes += au->au_bytes;
    frame_bytes += au->au_bytes;
    ++frames;
    pts = s.RequiredPTS(au);
    last_dts = std::max(last_dts, s.RequiredDTS(au));
  }
  return bytes;
}

uint64_t Multiplexor::RunOutBytes(VideoStream *vs, const VideoCut *cut, bool crosses_i,
                                  int64_t until) {
  uint64_t sectors = 1;  // the end sector
  int64_t last_dts = cur_scr;
  if (vs != nullptr && cut != nullptr) {
    sectors += SectorsFor(cut->bytes, vs->min_payload);
    if (au_bounded_packets)
      sectors += cut->units;
    // Crossing an I picture: its navigation sector and the part-filled
    // packet before it.
    if (crosses_i)
      sectors += (vs->nav_pack_before_i ? 1 : 0) + (sector_align_iframes ? 1 : 0);
    last_dts = std::max(last_dts, cut->last_dts);
  }
  for (ElementaryStream *s : audio_streams)
    sectors += SectorsFor(AudioBytesBefore(*s, until, last_dts),
                          s->min_payload - s->StreamHeaderSize());
  // At a constant rate every sector takes its time, sent or padding: the
  // run-out lasts at most until the last unit's decoding time.
  if (!vbr_output && sector_ticks > 0)
    sectors = std::max<uint64_t>(
        sectors, static_cast<uint64_t>((last_dts - cur_scr) / sector_ticks) + 2);
  return sectors * sector_size;
}

bool Multiplexor::RunOutAudioDue() const {
  if (!VideoRanOut())
    return false;
  if (!vbr_output)
    return true;
  uint64_t audio_sectors = 0;
  for (ElementaryStream *a : audio_streams)
    audio_sectors += SectorsFor(a->BufferSize(), a->min_payload - a->StreamHeaderSize());
  for (ElementaryStream *v : video_streams) {
    if (v->MuxCompleted())
      continue;
    const uint64_t sectors =
        SectorsFor(v->cur_au_left, v->min_payload) + audio_sectors + kCutSlackSectors;
    if (cur_scr + static_cast<int64_t>(sectors) * sector_ticks >= v->RequiredDTS())
      return true;
  }
  return false;
}

bool Multiplexor::SizeSplitDue(VideoStream *vs, bool &restarts_sequence) {
  restarts_sequence = false;
  const uint64_t have = writer->output.BytesInSegment();
  if (vs != nullptr && !vs->MuxCompleted()) {
    VideoCut cuts[2];
    FindVideoCuts(*vs, cuts);
    // In the last group of pictures there is no cut ahead: the check made
    // before it counted it whole.
    if (cuts[0].kind != VideoCut::i_picture)
      return false;
    if (have + RunOutBytes(vs, &cuts[1], true, cuts[1].until) <= segment_limit_bytes)
      return false;
    runout_until = cuts[0].until;
    restarts_sequence = split_on_seq_end && cuts[0].ends_sequence;
    const uint64_t need = have + RunOutBytes(vs, &cuts[0], false, cuts[0].until);
    quarn_info("Segment %u ends before the next I picture: about %llu bytes",
               writer->SegmentNum() + 1, static_cast<unsigned long long>(need));
    if (need > segment_limit_bytes) {
      quarn_warn("File size exceeded before split-point in video stream");
      quarn_warn("Segment %u: the pictures up to the next I picture need %llu bytes, more than "
                 "its size limit of %llu bytes",
                 writer->SegmentNum() + 1, static_cast<unsigned long long>(need),
                 static_cast<unsigned long long>(segment_limit_bytes));
    }
    return true;
  }
  // Audio alone ends at the frame boundary after the frames begun; the next
  // sector could add a sector to each stream.
  int64_t until = 0;
  bool any = false;
  for (ElementaryStream *s : audio_streams) {
    if (s->MuxCompleted())
      continue;
    until = std::max(until, s->RequiredPTS() + (s->au_at_sector_start ? 0 : 1));
    any = true;
  }
  if (!any)
    return false;
  const uint64_t next_sectors = 1 + audio_streams.size();
  if (have + RunOutBytes(nullptr, nullptr, false, until) + next_sectors * sector_size <=
      segment_limit_bytes)
    return false;
  runout_until = until;
  return true;
}

void Multiplexor::WarnIfOverLimit() {
  const uint64_t have = writer->output.BytesInSegment();
  if (segment_limit_bytes != 0 && have > segment_limit_bytes)
    quarn_warn("Segment %u is %llu bytes, over its size limit of %llu bytes",
               writer->SegmentNum() + 1, static_cast<unsigned long long>(have),
               static_cast<unsigned long long>(segment_limit_bytes));
}

}  // namespace quarnkit
