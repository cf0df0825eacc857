// The multiplexing loop and the services it offers the streams.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quarn_assert.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "tracelog.h"
#include "videostrm.h"

namespace quarnkit {

// The result depends on the headers pending in sys_hdr_next and pack_hdr_next, so it holds for the
// next sector to be written and must be asked for again after that.
unsigned int Multiplexor::PacketPayload(MuxStream &strm, bool buffers, bool PTSstamp,
                                        bool DTSstamp) {
  return static_cast<unsigned int>(
      writer->PacketPayload(strm, sys_hdr_next, pack_hdr_next, buffers, PTSstamp, DTSstamp) -
      static_cast<int>(strm.StreamHeaderSize()));
}

// The clock moves on once the sector is written, so on return cur_scr belongs to the next sector.
unsigned int Multiplexor::WritePacket(unsigned int max_packet_data_size, MuxStream &strm,
                                      bool buffers, int64_t PTS, int64_t DTS,
                                      uint8_t timestamps) {
  unsigned int written = writer->CreateSector(pack_hdr_next, sys_hdr_next, max_packet_data_size,
                                              strm, buffers, false, PTS, DTS, timestamps);
  NextPosAndSCR();
  return written;
}

// Must be called before another sector goes out, since the position comes from the last pack the
// writer started. A frametype of NOFRAME writes no record.
void Multiplexor::IndexLastPacket(ElementaryStream &strm, int frametype) {
  if (strm.Kind() != video)
    abort();
  if (frametype == NOFRAME || index_out == nullptr)
    return;
  // Positions past 4 GiB (a DVD title set) and segment numbers past 255
  // must not wrap, so both fields are wide.
  const uint64_t pos = static_cast<uint64_t>(writer->LastPackStart());
  const uint32_t segment = writer->SegmentNum() + 1;
  uint8_t rec[kIndexRecordBytes] = {};
  // Shifting out byte by byte gives little-endian order on any host: position 0x12345 becomes 45
  // 23 01 and five zero bytes.
  for (int i = 0; i < 8; ++i)
    rec[i] = static_cast<uint8_t>(pos >> (8 * i));
  for (int i = 0; i < 4; ++i)
    rec[8 + i] = static_cast<uint8_t>(segment >> (8 * i));
  rec[12] = static_cast<uint8_t>(frametype);
  index_out->WriteBlock(rec, kIndexRecordBytes);
}

void Multiplexor::WriteRawSector(uint8_t *buf, unsigned int len) {
  quarn_assert(packets_per_pack == 1);
  writer->RawWrite(buf, len);
  NextPosAndSCR();
}

// DVD navigation pack: pack header, system header, then a PCI and a DSI
// private stream 2 packet meeting at byte 1024; dvdauthor fills them in.
void Multiplexor::OutputDVDPriv2() {
  quarn_assert(sector_size == 2048);
  uint8_t sector[2048];
  uint8_t *p;
  // Takes &sys_hdr and not sys_hdr_next, so the system header goes in even when none is pending. p
  // comes back at the first byte after the headers.
  PS_Stream::BufferSectorHeader(sector, pack_hdr_next, &sys_hdr, p);
  memset(p, 0, static_cast<size_t>(sector + sizeof sector - p));
  uint8_t *pkt = p;
  pkt[0] = 0x00;
  pkt[1] = 0x00;
  pkt[2] = 0x01;
  pkt[3] = PRIVATE_STR_2;
  // The first packet runs from the end of the headers to byte 1024 and the second fills the other
  // half. A packet length leaves out the six bytes up to and including the length field, so the
  // second one is 1024 - 6 = 1018.
  PS_Stream::BufferPacketSize(pkt + 4, sector + 1024);
  pkt[6] = 0x00;  // PCI substream
  pkt = sector + 1024;
  pkt[0] = 0x00;
  pkt[1] = 0x00;
  pkt[2] = 0x01;
  pkt[3] = PRIVATE_STR_2;
  PS_Stream::BufferPacketSize(pkt + 4, sector + 2048);
  pkt[6] = 0x01;  // DSI substream
  WriteRawSector(sector, sizeof sector);
}

void Multiplexor::OutputPadding(bool vcd_audio_padding) {
  MuxStream &pad = vcd_audio_padding ? static_cast<MuxStream &>(vcd_audio_pad)
                                     : static_cast<MuxStream &>(pad_stream);
  writer->CreateSector(pack_hdr_next, sys_hdr_next, 0, pad, false, false, 0, 0, STAMP_NONE);
  ++pad_stream.sector_count;
  NextPosAndSCR();
}

void Multiplexor::AppendMuxStreamsOf(std::vector<ElementaryStream *> &elem,
                                     std::vector<MuxStream *> &mux) {
  for (ElementaryStream *s : elem)
    mux.push_back(s);
}

void Multiplexor::OutputPrefix(bool lead_in) {
  std::vector<MuxStream *> vmux, amux, allmux;
  AppendMuxStreamsOf(video_streams, vmux);
  AppendMuxStreamsOf(audio_streams, amux);
  AppendMuxStreamsOf(all_streams, allmux);
  // Without the lead-in the caller must have set the position itself, as Multiplex does for a
  // segment split off by size.
  if (lead_in)
    SetPosAndSCR(bytes_out + static_cast<uint64_t>(lead_in_sectors) * sector_stride);
  const unsigned int rate = static_cast<unsigned int>(rate_units50);

  switch (profile) {
  case 1:
  case 2:
    if (audio_streams.size() > 1 || video_streams.size() > 1 ||
        audio_streams.size() + video_streams.size() != all_streams.size())
      quarn_error_exit1("VCD man only have max. 1 audio and 1 video stream");
    if (!vmux.empty()) {
      // sys_hdr serves both sectors in turn: OutputPadding has to write the video version before
      // the audio version overwrites it below. The two header pointers are set again for the
      // second sector because NextPosAndSCR has run in between.
      writer->CreateSysHeader(&sys_hdr, rate, false, true, true, true, vmux);
      sys_hdr_next = &sys_hdr;
      pack_hdr_next = &pack_hdr;
      OutputPadding(false);
    }
    if (!amux.empty()) {
      writer->CreateSysHeader(&sys_hdr, rate, false, true, true, true, amux);
      sys_hdr_next = &sys_hdr;
      pack_hdr_next = &pack_hdr;
      OutputPadding(true);
    }
    break;
  case 4:
  case 5:
    writer->CreateSysHeader(&sys_hdr, rate, !vbr_output, true, true, true, allmux);
    sys_hdr_next = &sys_hdr;
    pack_hdr_next = &pack_hdr;
    OutputPadding(false);
    break;
  case 6:
    writer->CreateSysHeader(&sys_hdr, rate, false, false, true, true, allmux);
    sys_hdr_next = &sys_hdr;
    pack_hdr_next = &pack_hdr;
    OutputPadding(false);
    break;
  case 7:
    writer->CreateSysHeader(&sys_hdr, rate, false, true, true, true, vmux);
    sys_hdr_next = &sys_hdr;
    pack_hdr_next = &pack_hdr;
    OutputPadding(false);
    break;
  case 8: {
    // dvdauthor expects the system header to describe the DVD's fixed
    // stream set rather than the streams actually present.
    unsigned int priv1_size = 59392;
    // The size is raised to the largest private stream 1 buffer: smaller ones leave it at 59392, a
    // buffer of 65536 makes it 65536.
    for (ElementaryStream *s : audio_streams)
      if (s->strm_id == PRIVATE_STR_1)
        priv1_size = std::max(priv1_size, s->BufferSize());
    DummyMuxStream vdummy(0xB9, 1, 237568);
    DummyMuxStream adummy(0xB8, 0, 4096);
    DummyMuxStream p1dummy(PRIVATE_STR_1, 1, priv1_size);
    DummyMuxStream p2dummy(PRIVATE_STR_2, 1, 2048);
    std::vector<MuxStream *> dvdmux = {&vdummy, &adummy, &p1dummy, &p2dummy};
    writer->CreateSysHeader(&sys_hdr, rate, !vbr_output, false, true, true, dvdmux);
    // No padding sector is written for this profile; both headers stay pending for the first
    // sector that the loop sends.
    sys_hdr_next = &sys_hdr;
    pack_hdr_next = &pack_hdr;
    break;
  }
  default:
    writer->CreateSysHeader(&sys_hdr, rate, !vbr_output, false, true, true, allmux);
    break;
  }
}

// The end sector gets a pack header of its own at the current SCR and no system header.
// NextPosAndSCR is not called, so bytes_out stays at this sector, and a segment that continues the
// clock has to add the stride itself.
void Multiplexor::OutputSuffix() {
  writer->CreatePack(&pack_hdr, cur_scr, static_cast<unsigned int>(rate_units50));
  writer->CreateSector(&pack_hdr, nullptr, 0, pad_stream, false, true, 0, 0, STAMP_NONE);
}

// Whether a video stream has pictures left: only then can a segment wait
// for video to lead.
bool Multiplexor::VideoLeft() const {
  for (ElementaryStream *s : video_streams)
    if (!s->MuxCompleted())
      return true;
  return false;
}

// Whether every video stream has sent its pictures before the run-out's
// cut (false without video: audio alone has no cut to wait for).
bool Multiplexor::VideoRanOut() const {
  if (video_streams.empty())
    return false;
  for (ElementaryStream *s : video_streams)
    if (!s->RunOutComplete())
      return false;
  return true;
}

void Multiplexor::MuxStatus(int level) {
  for (ElementaryStream *s : all_streams) {
    const char *kind = s->Kind() == video ? "Video" : "Audio";
    if (s->MuxCompleted())
      quarn_log(level, "%s %02x: completed", kind, s->strm_id);
    else
      quarn_log(level, "%s %02x: buf=%7d frame=%06d sector=%08d", kind, s->strm_id,
                static_cast<int>(s->BufferSize() - s->decoder_buf.Space()), s->DecodeOrder(),
                s->sector_count);
  }
  if (!vbr_output)
    quarn_log(level, "Padding : sector=%08d", pad_stream.sector_count);
}

// A pass of the loop settles stops and segment ends, opens a segment if one is due, frees decoder
// buffers up to cur_scr and then serves the stream whose data is needed first. The state goes from
// starting to muxing to running_out, and back to starting when a new segment follows.
void Multiplexor::Multiplex() {
  Init();
  const int info = quarn_loglev_t("info");
  const int warn = quarn_loglev_t("warn");
  const int debug = quarn_loglev_t("debug");
  std::vector<bool> completion_reported(all_streams.size(), false);
  ByteposTimecode(sector_stride, sector_ticks);
  enum { starting, muxing, running_out } state = starting;
  runout_active = false;
  unsigned int pack_countdown = packets_per_pack;
  bool video_first = false;
  VideoStream *vs = FirstVideo();
  bool stopping = false;  // asked to stop; running out to the cut
  // The segment being run out to a size-limit cut: the next one continues
  // the clock rather than starting a sequence anew.
  bool next_segment_continues = false;

  for (;;) {
    if (!stopping && stop_check && stop_check()) {
      stopping = true;
      // Only the first pass can find the state starting here: a later segment change goes through
      // it to muxing within a single pass.
      if (state == starting) {
        stopped = true;
        break;
      }
      // The output ends the way a sequence ends before a split: every
      // stream runs out to the next I picture, so that the last picture and
      // audio frame are whole and the cut plays. Without one ahead the cut
      // is at this sector.
      AUnit *next_i = nullptr;
      // A run-out already under way is kept as it is, and its cut becomes the end of the output.
      if (state == muxing && vs != nullptr && !vs->MuxCompleted())
        next_i = vs->NextIFrame();
      if (state == muxing && next_i == nullptr) {
        stopped = true;
        break;
      }
      if (state == muxing) {
        runout_until = vs->RequiredPTS(next_i);
        runout_active = true;
        state = running_out;
      }
    }
    bool all_complete = true;
    for (ElementaryStream *s : all_streams)
      all_complete = all_complete && s->MuxCompleted();
    if (all_complete)
      break;

    if (state == running_out) {
      video_ran_out = RunOutAudioDue();
      bool done = true;
      for (ElementaryStream *s : all_streams)
        done = done && s->RunOutComplete();
      // Has to come before the segment change: the code after the loop writes the end sector, and
      // NextSegment would begin a segment with nothing to follow.
      if (done && stopping) {
        stopped = true;
        break;
      }
      if (done) {
        OutputSuffix();
        WarnIfOverLimit();
        writer->NextSegment();
        runout_active = false;
        video_ran_out = false;
        state = starting;
      }
    } else if (state == muxing) {
      bool restarts_sequence = false;
      // A limit of 0 turns splitting off. This is asked before the sequence end test, so when both
      // fall together restarts_sequence decides that the next segment starts a new clock.
      if (segment_limit_bytes != 0 && SizeSplitDue(vs, restarts_sequence)) {
        // The run-out ends the segment where it still fits; the next one
        // goes on with the clock (the segments are one recording) unless
        // the cut is a sequence end anyway.
        quarn_info("Segment size limit ahead: running out to SCR %lld...",
                   static_cast<long long>(runout_until / 300));
        runout_active = true;
        state = running_out;
        next_segment_continues = !restarts_sequence;
      } else if (vs != nullptr && vs->SeqEndRunOut()) {
        AUnit *au = vs->NextIFrame();
        if (au == nullptr) {
          quarn_warn("Sequence end without following I-frame!");
        } else if (split_on_seq_end) {
          runout_until = vs->RequiredPTS(au);
          quarn_info("Sequence end marker! Running out...");
          // Times are kept in 27 MHz ticks; dividing by 300 gives the 90 kHz units of PTS and DTS.
          quarn_info("Run out PTS limit to AU %d %lld SCR=%lld", au->decode_index,
                     static_cast<long long>(runout_until / 300),
                     static_cast<long long>(cur_scr / 300));
          MuxStatus(info);
          runout_active = true;
          state = running_out;
          next_segment_continues = false;
        }
      }
    }

    if (state == starting && next_segment_continues) {
      // A segment split off by size: a new file with its profile's first
      // pack and system header, the clock going on past the end sector.
      quarn_info("Starting new output file...");
      pack_countdown = packets_per_pack;
      new_pack_next = true;
      sys_hdr_in_next_pack = sys_header_first_pack;
      video_first = video_leads && VideoLeft();
      // bytes_out still stands at the end sector because OutputSuffix does not advance it; one
      // stride steps over it. Sync offsets and sector counts are left alone, as the clock runs on.
      SetPosAndSCR(bytes_out + sector_stride);
      OutputPrefix(false);
      next_segment_continues = false;
      state = muxing;
    } else if (state == starting) {
      quarn_info("New sequence commences...");
      SetPosAndSCR(0);
      MuxStatus(info);
      // The SCR has gone back to 0, so removal times on the old clock no longer apply and the
      // streams' buffered data is released at once.
      for (ElementaryStream *s : all_streams)
        s->AllDemuxed();
      pack_countdown = packets_per_pack;
      new_pack_next = true;
      sys_hdr_in_next_pack = sys_header_first_pack;
      video_first = video_leads && VideoLeft();
      // Must come before the offsets below, which are taken from the SCR as it stands after the
      // prefix.
      OutputPrefix();
      ElementaryStream *base_strm = vs;
      // Falls back to the first unfinished stream. There is one, since the all_complete test above
      // would otherwise have left the loop, so base_strm is not null when BaseDTS is asked.
      if (base_strm == nullptr || base_strm->MuxCompleted()) {
        base_strm = nullptr;
        for (ElementaryStream *s : all_streams)
          if (!s->MuxCompleted()) {
            base_strm = s;
            break;
          }
      }
      int64_t base = base_strm->BaseDTS();
      // One base for video and audio keeps their relation. With base 2700000, cur_scr 400000 and
      // no delay the offset is -2300000, which places the base unit at the current SCR; a delay
      // puts it that much later.
      for (ElementaryStream *s : video_streams)
        s->SetSyncOffset(video_delay + cur_scr - base);
      for (ElementaryStream *s : audio_streams)
        s->SetSyncOffset(audio_delay + cur_scr - base);
      pad_stream.sector_count = 0;
      for (ElementaryStream *s : all_streams)
        s->sector_count = 0;
      state = muxing;
    }

    bool nothing_sent = false;
    // The countdown is full at the first packet of a pack: with packets_per_pack 3, at packets 1,
    // 4 and 7.
    new_pack_next = pack_countdown == packets_per_pack;
    // Must come before MuxPossible, which has to see the buffer space freed by the current time.
    for (ElementaryStream *s : all_streams)
      s->DemuxedTo(cur_scr);

    ElementaryStream *chosen = nullptr;
    int64_t chosen_dts = 0;
    for (ElementaryStream *s : all_streams) {
      if (s->MuxCompleted()) {
        MUX_TRACE("%02x: complete", s->strm_id);
        continue;
      }
      bool possible = s->MuxPossible(cur_scr);
      int64_t dts = s->RequiredDTS();
      MUX_TRACE("%02x: SCR=%lld (%.3f) mux=%d %d reqDTS=%lld ", s->strm_id,
                  static_cast<long long>(cur_scr), cur_scr / 27000.0, possible ? 1 : 0,
                  static_cast<int>(s->BufferSize() - s->decoder_buf.Space()),
                  static_cast<long long>(dts / 300));
      // The earliest required DTS wins, and on a tie the stream listed first stays chosen. While
      // video_first is set, audio waits until a first stream sector has gone out.
      if (possible && (!video_first || s->Kind() == video) &&
          (chosen == nullptr || dts < chosen_dts)) {
        chosen = s;
        chosen_dts = dts;
      }
    }

    if (late_grace > 0)
      --late_grace;

    if (chosen != nullptr) {
      chosen->BufferAndOutputSector();
      video_first = false;
      // Sending the sector has already moved the SCR on, so the test uses the time after the
      // sector.
      if (cur_scr >= chosen_dts && late_grace == 0) {
        quarn_warn("Stream %02x: data will arrive too late sent(SCR)=%lld required(DTS)=%lld",
                   chosen->strm_id, static_cast<long long>(cur_scr / 300),
                   static_cast<long long>(chosen_dts / 300));
        MuxStatus(warn);
        // Mutes the test until 300 passes later, so that one long spell of lateness is not counted
        // sector by sector. The eleventh count ends the run.
        late_grace = 300;
        ++late_count;
        if (late_count > 10)
          quarn_error_exit1("Too many frame drops -exiting");
      }
      // Leaves out the start-up fill and the draining at the end or in a run-out, which would
      // otherwise distort the minimum.
      if (chosen->sector_count > 50 && chosen->Lookahead(0) != nullptr && !runout_active)
        chosen->UpdateBufferMinMax();
    } else {
      nothing_sent = true;
      if (vbr_output) {
        // At a variable rate no sector is written when no stream can send; the clock alone moves
        // on.
        NextPosAndSCR();
        int64_t earliest = 0;
        for (ElementaryStream *s : all_streams) {
          int64_t change = s->decoder_buf.NextChange();
          if (earliest == 0 || change < earliest)
            earliest = change;
        }
        // Takes at most five more steps and stops short of the earliest buffer change. With steps
        // of 40000 ticks, an SCR of 100000 and a change at 250000, it stops at 220000.
        for (int i = 0; i < 5; ++i)
          if (cur_scr + sector_ticks < earliest)
            NextPosAndSCR();
      } else {
        OutputPadding(false);
      }
    }

    // A pass that wrote no sector does not use up a place in the pack, whereas a padding sector
    // does.
    if (!(vbr_output && nothing_sent)) {
      if (--pack_countdown == 0)
        pack_countdown = packets_per_pack;
    }
    if (mux_trace_wanted())
      MuxStatus(debug);
    // After the first sector of a segment the setting for every pack replaces the one for the
    // first pack.
    sys_hdr_in_next_pack = sys_header_every_pack;

    for (size_t i = 0; i < all_streams.size(); ++i) {
      if (all_streams[i]->MuxCompleted() && !completion_reported[i]) {
        quarn_info("STREAM %02x completed", all_streams[i]->strm_id);
        if (mux_trace_wanted())
          MuxStatus(debug);
        completion_reported[i] = true;
      }
    }
  }

  // A stop before the first sector leaves the output empty rather than
  // holding a lone end sector.
  if (!(stopped && state == starting)) {
    OutputSuffix();
    WarnIfOverLimit();
  }
  writer->Close();
  if (index_out != nullptr)
    index_out->Close();
  quarn_info(stopped ? "Multiplex stopped at SCR=%lld." : "Multiplex completion at SCR=%lld.",
             static_cast<long long>(cur_scr / 300));
  MuxStatus(info);
  for (ElementaryStream *s : all_streams) {
    s->Close();
    // The same threshold as for UpdateBufferMinMax above: with 50 sectors or fewer no minimum or
    // maximum was gathered there.
    if (s->sector_count > 50)
      quarn_info("BUFFERING min %d Buf max %d", s->BufferMin(), s->BufferMax());
    else
      quarn_info("BUFFERING stream too short for useful statistics");
  }
  if (late_count != 0) {
    // A stopped run keeps its own exit status; the under-runs are reported.
    if (stopped)
      quarn_warn("MUX STATUS: Frame data under-runs detected!");
    else
      quarn_error_exit1("MUX STATUS: Frame data under-runs detected!");
    return;
  }
  quarn_info("MUX STATUS: no under-runs detected.");
}

}  // namespace quarnkit
