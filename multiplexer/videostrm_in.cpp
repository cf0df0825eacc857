// Video input: header report, scanning and time stamps.
#include <cmath>

#include "mpegconsts.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "tracelog.h"
#include "videostrm.h"

namespace quarnkit {

void marker_bit(IBitStream &bs, unsigned int what) {
  if (what != bs.Get1Bit()) {
    quarn_error_exit1("Illegal MPEG stream at offset (bits) %lld: supposed marker bit not found.",
                      static_cast<long long>(bs.bitcount()));
  }
}

int gopfields_32pd(int temporal_ref, bool rff) {
  int two_field_frames, three_field_frames;
  if (rff) {
    two_field_frames = (temporal_ref + 1) / 2;
    three_field_frames = temporal_ref / 2;
  } else {
    two_field_frames = temporal_ref / 2;
    three_field_frames = (temporal_ref + 1) / 2;
  }
  return 2 * two_field_frames + 3 * three_field_frames;
}

namespace {

// The fields of a sequence header whose values are forbidden (or, for the
// frame rate, reserved): a stream carrying them cannot be decoded or
// timed.
struct SeqHeaderFields {
  unsigned int width, height, aspect_code, frame_rate_code;
};

// The name of the first unusable field and its value; nullptr if none.
const char *ForbiddenField(const SeqHeaderFields &f, unsigned int &value) {
  const struct {
    const char *name;
    unsigned int value;
    bool forbidden;
  } checks[] = {
      {"horizontal_size", f.width, f.width == 0},
      {"vertical_size", f.height, f.height == 0},
      {"aspect_ratio_information", f.aspect_code, f.aspect_code == 0},
      {"frame_rate_code", f.frame_rate_code, !mpeg_valid_framerate_code(f.frame_rate_code)},
  };
  for (const auto &c : checks) {
    if (c.forbidden) {
      value = c.value;
      return c.name;
    }
  }
  return nullptr;
}

SeqHeaderFields ReadSeqHeaderFields(IBitStream &bs) {
  SeqHeaderFields f;
  f.width = bs.GetBits(12);
  f.height = bs.GetBits(12);
  f.aspect_code = bs.GetBits(4);
  f.frame_rate_code = bs.GetBits(4);
  return f;
}

}  // namespace

VideoStream::VideoStream(IBitStream &ibs, VideoParams *parms, Multiplexor &into)
    : ElementaryStream(ibs, into, video), au_bounded_packets(into.au_bounded_packets),
      vparams(parms) {}

bool VideoStream::Probe(IBitStream &bs) { return bs.GetBits(32) == 0x1B3; }

void VideoStream::Init(int stream_num) {
  MUX_TRACE("SETTING video buffer to %d", vparams->DecodeBufferSize());
  MuxStream::Init(VIDEO_STR_0 + stream_num, 1, vparams->DecodeBufferSize() * 1024, 0,
                  mux.std_in_first_video, mux.std_in_every_video);
  quarn_info("Scanning for header info: Video stream %02x (%s) ", VIDEO_STR_0 + stream_num,
             input.StreamName());
  SetBufSize(4 * 1024 * 1024);
  ScanFirstSeqHeader();
  au_first_code = SEQUENCE_HEADER;
  au_has_picture = 0;
  au_start_bits = 0;
  field_clock = iframe_decode_index = iframe_field_clock = 0;
  OutputSeqhdrInfo();
}

void VideoStream::ScanFirstSeqHeader() {
  if (input.GetBits(32) != SEQUENCE_HEADER)
    quarn_error_exit1("Invalid MPEG Video stream header.");
  ++seq_headers;
  SeqHeaderFields f = ReadSeqHeaderFields(input);
  frame_width = f.width;
  frame_height = f.height;
  aspect_code = f.aspect_code;
  frame_rate_code = f.frame_rate_code;
  bit_rate_code = input.GetBits(18);
  // A header cut short reads as zeros: name it for what it is rather than
  // as a missing marker bit.
  if (input.eos())
    quarn_error_exit1("Invalid MPEG Video stream header.");
  unsigned int value;
  if (const char *field = ForbiddenField(f, value))
    quarn_error_exit1("Input %s: sequence header with forbidden %s %u", input.StreamName(), field,
                      value);
  marker_bit(input, 1);
  vbv_size_code = input.GetBits(10);
  constrained = input.Get1Bit();
  if (input.eos())
    quarn_error_exit1("Invalid MPEG Video stream header.");
  y4m_ratio_t r = mpeg_framerate(frame_rate_code);
  frame_rate = static_cast<double>(r.n) / r.d;
}

bool VideoStream::LaterSeqHeaderUsable() {
  uint64_t at = input.bitcount() / 8 - 4;
  SeqHeaderFields f = ReadSeqHeaderFields(input);
  unsigned int value;
  const char *field = ForbiddenField(f, value);
  if (field == nullptr || input.eos())
    return true;
  quarn_warn("Input %s: sequence header at offset %llu with forbidden %s %u: video stream %02x "
             "ends there",
             input.StreamName(), static_cast<unsigned long long>(at), field, value, strm_id);
  return false;
}

bool VideoStream::PictureTypeUsable(unsigned int type) {
  // 1 to 3 are I, P and B pictures, 4 the D pictures of MPEG-1; the rest
  // are forbidden, and a picture of no known type can be neither timed
  // nor indexed.
  if (type >= IFRAME && type <= DFRAME)
    return true;
  // The start code's offset: 32 bits of it, 10 of temporal reference and
  // the 3 of the type have been read.
  const unsigned long long at = (input.bitcount() - 45) / 8;
  if (aus_scanned == 0)
    quarn_error_exit1("Input %s: picture at offset %llu with forbidden picture_coding_type %u",
                      input.StreamName(), at, type);
  quarn_warn("Input %s: picture at offset %llu with forbidden picture_coding_type %u: video "
             "stream %02x ends there",
             input.StreamName(), at, type, strm_id);
  return false;
}

void VideoStream::OutputSeqhdrInfo() {
  quarn_info("VIDEO STREAM: %02x", strm_id);
  quarn_info("Frame width     : %u", frame_width);
  quarn_info("Frame height    : %u", frame_height);
  if (mpeg_valid_aspect_code(mux.mpeg_version, aspect_code))
    quarn_info("Aspect ratio    : %s", mpeg_aspect_code_definition(mux.mpeg_version, aspect_code));
  else
    quarn_info("Aspect ratio    : forbidden");
  if (frame_rate_code == 0)
    quarn_info("Picture rate    : forbidden");
  else if (mpeg_valid_framerate_code(frame_rate_code))
    quarn_info("Picture rate    : %2.3f frames/sec", frame_rate);
  else
    quarn_info("Picture rate    : %x reserved", frame_rate_code);
  if (bit_rate_code == 0x3FFFF) {
    bit_rate_code = 0;
    quarn_info("Bit rate        : variable");
  } else if (bit_rate_code == 0) {
    quarn_info("Bit rate       : forbidden");
  } else {
    quarn_info("Bit rate        : %u bits/sec", bit_rate_code * 400);
  }
  quarn_info("Vbv buffer size : %u bytes", vbv_size_code * 2048);
  quarn_info("CSPF            : %u", constrained);
}

void VideoStream::QueuePendingAU(bool ends_sequence, unsigned int extra_bytes) {
  pending_au.begin_bits = au_start_bits;
  pending_au.au_bytes = static_cast<uint32_t>((scan_end - au_start_bits) / 8) + extra_bytes;
  pending_au.ends_sequence = ends_sequence;
  if (pending_au.pict_type >= 1 && pending_au.pict_type <= 4)
    bytes_by_type[pending_au.pict_type - 1] += pending_au.au_bytes;
  MUX_TRACE("AU %d %d %d @ %lld: DTS=%ud", pending_au.decode_index, pending_au.pict_type,
              pending_au.au_bytes, static_cast<long long>(au_start_bits / 8),
              static_cast<unsigned int>(pending_au.dts / 300));
  au_queue.Append(pending_au);
  ++aus_scanned;
}

void VideoStream::FillAUbuffer(unsigned int frames_to_buffer) {
  if (eoscan)
    return;
  scan_target += frames_to_buffer;
  MUX_TRACE("Scanning %d video frames to start of frame %d", frames_to_buffer, scan_target);

  bool damaged = false;
  while (!damaged && !input.eos() && aus_scanned < scan_target &&
         !mux.AfterMaxPTS(pending_au.pts) && input.SeekSync(0x000001, 24, 2097152)) {
    last_sync = 0x100 + input.GetBits(8);
    if (au_has_picture) {
      scan_end = static_cast<int64_t>(input.bitcount()) - 32;
      switch (last_sync) {
      case SEQUENCE_HEADER:
      case GOP_START:
      case PICTURE_START:
        // The second field of a frame continues the frame's access unit.
        if (last_sync == PICTURE_START && PictureAheadCompletesOpenFrame())
          break;
        if (last_sync == SEQUENCE_HEADER)
          MUX_TRACE("Seq hdr @ %lld", static_cast<long long>(scan_end / 8));
        else if (last_sync == GOP_START)
          MUX_TRACE("Group hdr @ %lld", static_cast<long long>(scan_end / 8));
        QueuePendingAU(false, 0);
        au_first_code = last_sync;
        au_start_bits = scan_end;
        au_has_picture = 0;
        break;
      case SEQUENCE_END:
        // The end code belongs to the last picture of the sequence.
        QueuePendingAU(true, 4);
        quarn_info("Scanned to end AU %d", pending_au.decode_index);
        // Whatever follows starts after the end code, so the access units
        // stay contiguous even when no sequence header comes next.
        au_start_bits = scan_end + 32;
        au_first_code = SEQUENCE_END;
        au_has_picture = 0;
        if (SequenceHeaderFollows()) {
          scan_end += 32;
          au_first_code = last_sync = SEQUENCE_HEADER;
          if (!mux.split_on_seq_end)
            quarn_warn("Sequence end marker found in video stream but single-segment splitting "
                       "specified!");
        } else if (!input.eos() && mux.split_on_seq_end) {
          quarn_warn("No seq. header starting new sequence after seq. end!");
        }
        ++seq_ends;
        break;
      default:
        break;
      }
    }

    switch (last_sync) {
    case SEQUENCE_HEADER:
      ++seq_headers;
      open_field.open = false;
      // The pictures before it are queued already; the stream ends there.
      damaged = !LaterSeqHeaderUsable();
      break;
    case GOP_START:
      ++groups;
      open_field.open = false;
      break;
    case PICTURE_START: {
      // Still set: the picture is the second field of the pending frame.
      const bool joins_pending_au = au_has_picture != 0;
      au_has_picture = 1;
      MUX_TRACE("Picture start @ %lld", static_cast<long long>(input.bitcount() / 8 - 4));
      const int32_t temporal_ref = static_cast<int32_t>(input.GetBits(10));
      const unsigned int type = input.GetBits(3);
      if (!PictureTypeUsable(type)) {
        // The pictures before it are queued already; the stream ends there.
        au_has_picture = 0;
        damaged = true;
        break;
      }
      int32_t structure, rff;
      ReadPictureCoding(structure, rff);
      if (CompletesOpenFrame(temporal_ref, structure)) {
        SecondFieldScanned(type, !joins_pending_au);
        break;
      }
      cur_temporal_ref = temporal_ref;
      pending_au.pict_type = type;
      cur_pict_struct = structure;
      cur_rff = rff;
      rff_seen |= cur_rff;
      if (pending_au.pict_type == IFRAME) {
        int32_t gop_fields = field_clock - iframe_field_clock;
        if (gop_fields > 0) {
          double peak = static_cast<double>(scan_end - static_cast<int64_t>(prev_au_start_bits)) *
                        2.0 * frame_rate / gop_fields;
          if (peak > peak_bit_rate)
            peak_bit_rate = peak;
        }
        prev_au_start_bits = static_cast<uint64_t>(scan_end);
        iframe_decode_index = static_cast<int32_t>(aus_scanned);
        iframe_field_clock = field_clock;
      }
      NextDTSPTS();
      pending_au.decode_index = static_cast<int32_t>(aus_scanned);
      pending_au.present_index = cur_temporal_ref + iframe_decode_index;
      pending_au.has_seq_header = au_first_code == static_cast<int32_t>(SEQUENCE_HEADER);
      if (pending_au.pict_type >= 1 && pending_au.pict_type <= 4)
        ++frames_by_type[pending_au.pict_type - 1];
      if (aus_scanned >= aus_reported + 1000) {
        MUX_TRACE("Got %d picture headers.", aus_scanned);
        aus_reported = aus_scanned;
      }
      break;
    }
    default:
      break;
    }
  }

  // A picture still open when the input ends runs to the end of the input
  // (a stream without a sequence end code): its bytes are passed on as
  // they are rather than dropped.
  if (input.eos() && au_has_picture && !mux.AfterMaxPTS(pending_au.pts)) {
    scan_end = static_cast<int64_t>(input.bitcount());
    quarn_info("Video stream %02x ends without a sequence end code: last picture passed on "
               "as it is",
               strm_id);
    QueuePendingAU(false, 0);
    au_has_picture = 0;
    au_start_bits = static_cast<uint64_t>(scan_end);
  }
  if (input.eos() && !damaged && !au_has_picture)
    ReportUnscannedTail();
  scan_target = pictures = aus_scanned;
  eoscan = damaged || input.eos() || mux.AfterMaxPTS(pending_au.pts);
}

void VideoStream::ReadPictureCoding(int32_t &structure, int32_t &rff) {
  structure = 3;
  rff = 0;
  if (input.SeekSync(EXT_START_CODE, 32, 9) && input.GetBits(4) == 8) {
    input.GetBits(16);  // f_codes
    input.GetBits(2);   // intra_dc_precision
    structure = static_cast<int32_t>(input.GetBits(2));
    input.GetBits(4);   // top_field_first .. q_scale_type
    input.GetBits(2);   // intra_vlc_format, alternate_scan
    rff = static_cast<int32_t>(input.Get1Bit());
  }
}

// The two fields of a frame have one temporal reference and opposite
// parities.
bool VideoStream::CompletesOpenFrame(int32_t temporal_ref, int32_t structure) const {
  return open_field.open && structure != 3 && structure != open_field.structure &&
         temporal_ref == open_field.temporal_ref;
}

// Reads the picture header after the start code just found and puts the
// input back: whether the picture is the open frame's second field.
bool VideoStream::PictureAheadCompletesOpenFrame() {
  if (!open_field.open)
    return false;
  IBitStreamUndo undo;
  input.PrepareUndo(undo);
  const int32_t temporal_ref = static_cast<int32_t>(input.GetBits(10));
  const unsigned int type = input.GetBits(3);
  int32_t structure, rff;
  ReadPictureCoding(structure, rff);
  const bool completes =
      type >= IFRAME && type <= DFRAME && CompletesOpenFrame(temporal_ref, structure);
  input.UndoChanges(undo);
  return completes;
}

// A second field is decoded one field after the first and shown one field
// after it. It is part of its frame's access unit, unless a sequence end
// code between the fields ended that unit: then it is carried as a unit of
// its own.
void VideoStream::SecondFieldScanned(unsigned int type, bool own_unit) {
  open_field.open = false;
  if (own_unit) {
    pending_au.pict_type = type;
    pending_au.dts = static_cast<int64_t>(field_clock * 13500000.0 / frame_rate);
    pending_au.pts =
        static_cast<int64_t>((open_field.pts_fields + 1) * 13500000.0 / frame_rate);
    pending_au.decode_index = static_cast<int32_t>(aus_scanned);
    pending_au.has_seq_header = au_first_code == static_cast<int32_t>(SEQUENCE_HEADER);
    ++frames_by_type[type - 1];
  }
  field_clock += 1;
}

// A sequence end code followed by a sequence header starts a new sequence;
// the header is read when it is there. Anything else is left for the scan
// to find: a picture after the end code is carried, not lost.
bool VideoStream::SequenceHeaderFollows() {
  if (input.eos())
    return false;
  IBitStreamUndo undo;
  input.PrepareUndo(undo);
  if (input.GetBits(32) == SEQUENCE_HEADER)
    return true;
  input.UndoChanges(undo);
  return false;
}

// Bytes after the last access unit (after the last sequence end code) that
// hold no picture cannot be multiplexed; say how many rather than drop them
// unnoticed.
void VideoStream::ReportUnscannedTail() {
  const uint64_t end = input.bitcount() / 8, from = au_start_bits / 8;
  if (end > from)
    quarn_warn("Video stream %02x: %llu bytes after the last picture (from offset %llu) hold no "
               "picture and are not multiplexed",
               strm_id, static_cast<unsigned long long>(end - from),
               static_cast<unsigned long long>(from));
}

void VideoStream::NextDTSPTS() {
  int32_t dts_fields, pts_fields;
  if (cur_pict_struct == 3 && rff_seen) {
    pts_fields = gopfields_32pd(cur_temporal_ref, cur_rff != 0) + iframe_field_clock + 2;
    if (aus_scanned == 0) {
      dts_fields = 0;
      held_ref_pts = pts_fields;
    } else if (pending_au.pict_type == IFRAME || pending_au.pict_type == PFRAME) {
      dts_fields = held_ref_pts;
      held_ref_pts = pts_fields;
    } else {
      dts_fields = pts_fields;
    }
    field_clock += cur_rff ? 3 : 2;
  } else {
    // Frames, or first fields of frames coded as field pictures: decoded
    // in turn, and shown in temporal-reference order from one frame after
    // the GOP's I picture is decoded, when the frame decoded before it
    // (the last reference picture of the GOP before) has been shown.
    dts_fields = field_clock;
    pts_fields = 2 * cur_temporal_ref + iframe_field_clock + 2;
    if (cur_pict_struct != 3) {
      open_field.open = true;
      open_field.temporal_ref = cur_temporal_ref;
      open_field.structure = cur_pict_struct;
      open_field.pts_fields = pts_fields;
    }
    field_clock += cur_pict_struct == 3 ? 2 : 1;
  }
  pending_au.dts = static_cast<int64_t>(dts_fields * 13500000.0 / frame_rate);
  pending_au.pts = static_cast<int64_t>(pts_fields * 13500000.0 / frame_rate);
}

void VideoStream::Close() {
  scan_end = static_cast<int64_t>(input.bitcount() / 8);
  for (int i = 0; i < 4; ++i)
    bytes_by_type[i] /= frames_by_type[i] ? frames_by_type[i] : 1;
  unsigned int avg_rate = 0;
  if (field_clock > 0) {
    uint64_t bytes_per_field = static_cast<uint64_t>(scan_end) / static_cast<uint64_t>(field_clock);
    avg_rate = static_cast<uint32_t>(2.0 * bytes_per_field * frame_rate + 25) / 50;
  }
  unsigned int peak_rate = static_cast<unsigned int>((peak_bit_rate / 8 + 25) / 50);
  quarn_info("VIDEO_STATISTICS: %02x", strm_id);
  quarn_info("Video Stream length: %11llu bytes", static_cast<unsigned long long>(scan_end));
  quarn_info("Sequence headers: %8u", seq_headers);
  quarn_info("Sequence ends   : %8u", seq_ends);
  quarn_info("No. Pictures    : %8u", pictures);
  quarn_info("No. Groups      : %8u", groups);
  quarn_info("No. I Frames    : %8u avg. size%6u bytes", frames_by_type[0],
             static_cast<unsigned int>(bytes_by_type[0]));
  quarn_info("No. P Frames    : %8u avg. size%6u bytes", frames_by_type[1],
             static_cast<unsigned int>(bytes_by_type[1]));
  quarn_info("No. B Frames    : %8u avg. size%6u bytes", frames_by_type[2],
             static_cast<unsigned int>(bytes_by_type[2]));
  quarn_info("Average bit-rate : %8u bits/sec", avg_rate * 400);
  quarn_info("Peak bit-rate    : %8u  bits/sec", peak_rate * 400);
}

}  // namespace quarnkit
