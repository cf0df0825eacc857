// The common machinery of every stream the multiplexer writes packets for:
// MuxStream (stream id, STD buffer parameters, buffer model, payload sizes),
// ElementaryStream (fed from an input bit stream through a queue of scanned
// access units) and AudioStream (the shared base of audio-like inputs).
#ifndef QUARNWEAVE_INPUTSTRM_H
#define QUARNWEAVE_INPUTSTRM_H

#include <cstdint>

#include "aunit.h"
#include "bits.h"
#include "buffer.h"

namespace quarnkit {

class Multiplexor;

class MuxStream {
public:
  virtual ~MuxStream() {}
  virtual unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) = 0;
  // Bytes of a format-specific header at the start of each packet's payload.
  virtual unsigned int StreamHeaderSize() { return 0; }

  void Init(int strm_id, unsigned int buf_scale, unsigned int buf_size, unsigned int zero_fill,
            bool bufs_in_first, bool always_bufs);
  unsigned int BufferSizeCode() const;
  unsigned int BufferSize() const { return std_size; }
  unsigned int BufferScale() const { return std_scale; }
  void SetMaxPacketData(unsigned int max) { max_payload = max; }
  void SetMinPacketData(unsigned int min) { min_payload = min; }

  int strm_id = 0;
  unsigned int std_scale = 0;
  unsigned int std_size = 0;
  DecodeBufModel decoder_buf;
  unsigned int max_payload = 0;
  unsigned int min_payload = 0;
  unsigned int zero_fill = 0;
  unsigned int sector_count = 0;
  unsigned int min_pes_header = 0;
  bool std_fields_next = false;
  bool std_fields_always = false;
  bool au_at_sector_start = true;
};

// Describes a stream in a system header without carrying packets itself.
class DummyMuxStream : public MuxStream {
public:
  DummyMuxStream(int strm_id, unsigned int buf_scale, unsigned int buf_size);
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
};

enum stream_kind { audio = 0, video = 1 };

class ElementaryStream : public MuxStream {
public:
  ElementaryStream(IBitStream &ibs, Multiplexor &into, stream_kind kind);
  ~ElementaryStream() override;

  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
  virtual void Close() = 0;
  virtual bool MuxPossible(int64_t currentSCR);
  virtual unsigned int NominalBitRate() = 0;
  virtual bool RunOutComplete() = 0;
  virtual void AUMuxed(bool /*completed*/) {}
  virtual void ReadStreamHeader(uint8_t * /*dst*/, unsigned int /*len*/) {}
  virtual void FillAUbuffer(unsigned int frames_to_buffer) = 0;
  virtual void OutputSector() = 0;

  void AUBufferLookaheadFill(unsigned int lookahead);
  bool NextAU();
  AUnit *Lookahead(unsigned int n);
  void Muxed(unsigned int bytes_muxed);
  bool MuxCompleted() const { return cur_au_left == 0; }
  void SetMuxCompleted() { cur_au_left = 0; }

  int64_t RequiredDTS(const AUnit *au) const { return au->dts + sync_offset; }
  int64_t RequiredPTS(const AUnit *au) const { return au->pts + sync_offset; }
  int64_t RequiredDTS() const;
  int64_t RequiredPTS() const;
  int64_t NextRequiredDTS();
  int64_t NextRequiredPTS();
  int64_t BaseDTS() const { return cur_au->dts; }
  int64_t BasePTS() const { return cur_au->pts; }
  int DecodeOrder() const { return cur_au ? cur_au->decode_index : 0; }

  void SetSyncOffset(int64_t off) { sync_offset = off; }
  stream_kind Kind() const { return strm_kind; }
  unsigned int BufferMin() const { return space_min; }
  unsigned int BufferMax() const { return space_max; }
  void SetBufSize(unsigned int size) { input.SetBufSize(size); }
  void UpdateBufferMinMax();
  void AllDemuxed() { decoder_buf.Flushed(); }
  void DemuxedTo(int64_t scr) { decoder_buf.Cleaned(scr); }
  void BufferAndOutputSector();
  unsigned int BytesToMuxAUEnd(unsigned int sector_transport_size) const;
  // Of `wanted` bytes from the read position, those that belong to scanned
  // access units: once scanning has ended, what lies beyond the last unit
  // (trailing garbage, data past the end time) is never muxed.
  unsigned int ScannedBytesLimit(unsigned int wanted) const;

  int64_t scan_end;
  IBitStream &input;
  bool eoscan;
  unsigned int scan_target;
  uint64_t au_start_bits = 0;
  unsigned int last_sync = 0;
  uint64_t prev_au_start_bits = 0;
  unsigned int aus_scanned;
  unsigned int aus_reported;
  AUStream au_queue;
  AUnit *cur_au;
  int64_t sync_offset = 0;
  unsigned int cur_au_left = 0;
  Multiplexor &mux;
  stream_kind strm_kind;
  unsigned int space_min;
  unsigned int space_max;
  unsigned int fill_chunk;
};

// Base of MPEG audio, AC3, DTS, LPCM and subpicture inputs.
class AudioStream : public ElementaryStream {
public:
  AudioStream(IBitStream &ibs, Multiplexor &into);
  virtual void Init(int stream_num) = 0;
  bool RunOutComplete() override;
  void OutputSector() override;
  // In a run-out: the presentation time before which the frames to send
  // start. Normally the video's cut, so that the segment's sound lasts as
  // long as its pictures. But the audio's small buffer lets the frames up
  // to the cut in only shortly before the cut's I picture is decoded: the
  // I picture, sent in the next segment, could come too late (always at a
  // constant rate, where every sector takes its share of the clock; at a
  // variable rate when the picture is large against the rate, as on SVCD).
  // Then, once the video has reached its cut (Multiplexor::video_ran_out),
  // the audio ends with the frame it has begun and those that fit in its
  // buffer now (so that it does not run dry while the end and the next
  // segment's first sectors are sent); the rest opens the next segment.
  int64_t RunOutUntil();
  bool MuxPossible(int64_t currentSCR) override;
  // In a run-out: the bytes left of the frames to send before the cut (the
  // current frame's rest, then the frames presented before it), counted
  // until `enough`.
  uint64_t RunOutBytesLeft(uint64_t enough);

  // What a packet of audio data does to the access units, for the
  // sub-headers of private stream 1: the frames starting in it, and the
  // decode index of the first frame that starts and ends inside it (-1).
  struct PacketFrames {
    unsigned int starts = 0;
    int first_ending = -1;
  };
  // Offset within the packet data of the first frame that starts in it, 0
  // when the packet begins with a frame or no frame starts in it.
  unsigned int FirstAUOffset(unsigned int bytes_read) const;
  PacketFrames AccountPayload(unsigned int bytes);
  // For Init: the first frame, just queued, is incomplete when the input
  // ended with (or before the end of) its header; scanning, which checks
  // every later frame, would not look at it again.
  void DropIfInputEnded();

  unsigned int sync_count = 0;
  AUnit pending_au;
};

}  // namespace quarnkit

#endif
