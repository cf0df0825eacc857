// The multiplexor: profile set-up, the streams of one multiplex, and the
// loop that interleaves them sector by sector.
#ifndef QUARNWEAVE_MULTIPLEXOR_H
#define QUARNWEAVE_MULTIPLEXOR_H

#include <cstdint>
#include <functional>
#include <vector>

#include "inputstrm.h"
#include "interact.h"
#include "outputstrm.h"
#include "padstrm.h"
#include "systems.h"

namespace quarnkit {

class VideoStream;

class Multiplexor {
public:
  Multiplexor(MultiplexJob &job, OutputStream &output, OutputStream *index);
  ~Multiplexor();

  void Multiplex();

  // Asked once per sector whether to stop early (a client's interrupt, a
  // time budget) until it answers true. The multiplex then ends the way a
  // segment ends at a sequence end: the streams run out to the video's next
  // I picture (at once without video or without an I picture ahead), the
  // end code follows and the outputs are closed; Stopped() then tells the
  // client the output was cut. Without a check the multiplex runs to the
  // end of its inputs.
  void SetStopCheck(std::function<bool()> check) { stop_check = std::move(check); }
  bool Stopped() const { return stopped; }

  // One picture index record (little-endian): the byte position, within
  // its segment file, of the packet in which the picture starts (64 bits);
  // the segment's number, from 1 as the files are numbered (32 bits); the
  // picture type (1 I, 2 P, 3 B); three zero bytes.
  static const unsigned int kIndexRecordBytes = 16;

  // Services for the streams.
  unsigned int PacketPayload(MuxStream &strm, bool buffers, bool PTSstamp, bool DTSstamp);
  unsigned int WritePacket(unsigned int max_packet_data_size, MuxStream &strm, bool buffers,
                           int64_t PTS, int64_t DTS, uint8_t timestamps);
  void IndexLastPacket(ElementaryStream &strm, int frametype);
  void WriteRawSector(uint8_t *buf, unsigned int len);
  void OutputDVDPriv2();
  bool AfterMaxPTS(const int64_t &timestamp) const {
    return end_pts != 0 && timestamp >= end_pts;
  }

  void Init();
  void ByteposTimecode(uint64_t bytepos, int64_t &ts) const;
  void NextPosAndSCR();
  void SetPosAndSCR(uint64_t bytepos);
  int64_t RunInDelay();
  void OutputPadding(bool vcd_audio_pad);
  // A segment split off by size continues the clock: without the lead-in.
  void OutputPrefix(bool lead_in = true);
  void OutputSuffix();
  void MuxStatus(int level);
  static void AppendMuxStreamsOf(std::vector<ElementaryStream *> &elem,
                                 std::vector<MuxStream *> &mux);

  bool sys_header_every_pack = false;
  bool au_bounded_packets = false;
  bool sys_header_first_pack = false;
  bool std_in_first_video = false, std_in_every_video = false;
  bool std_in_first_audio = false, std_in_every_audio = false;
  bool sector_align_iframes = false;
  bool split_on_seq_end = false;
  bool video_leads = false;
  bool stamps_on_iframes_only = false;
  bool std_on_iframes_only = false;
  unsigned int audio_std_size = 4096;
  unsigned int packets_per_pack = 1;
  int64_t end_pts = 0;
  unsigned int mpeg_version = 1;
  unsigned int requested_rate = 0;
  int32_t run_in_frames = 0;
  unsigned int profile = 0;
  uint64_t segment_limit_bytes = 0;
  Workarounds workarounds;
  unsigned int sector_stride = 2048;
  unsigned int lead_in_sectors = 0;
  unsigned int sector_size = 2048;
  unsigned int audio_zero_fill = 0;
  int32_t rate_bytes = 0;
  int32_t rate_units50 = 0;
  bool runout_active = false;
  int64_t runout_until = 0;
  // Set in a run-out once the video has reached its cut and the audio must
  // end so that the cut's I picture, opening the next segment, is not late
  // (see RunOutAudioDue): the audio then ends with the frame it has begun
  // and those that fit its buffer (see AudioStream::RunOutUntil).
  bool video_ran_out = false;
  Sys_header_struc sys_hdr;
  Pack_struc pack_hdr;
  Pack_struc *pack_hdr_next = nullptr;
  Sys_header_struc *sys_hdr_next = nullptr;
  bool new_pack_next = false;
  bool sys_hdr_in_next_pack = false;
  unsigned int late_count = 0;
  int32_t late_grace = 0;
  PS_Stream *writer = nullptr;
  uint64_t bytes_out = 0;
  int64_t sector_ticks = 0;
  OutputStream *index_out = nullptr;
  int64_t cur_scr = 0;
  int64_t audio_delay = 0, video_delay = 0;
  bool vbr_output = false;
  std::vector<ElementaryStream *> all_streams;
  std::vector<ElementaryStream *> video_streams;
  std::vector<ElementaryStream *> audio_streams;
  PaddingStream pad_stream;
  VCDAPadStream vcd_audio_pad;
  DVDPriv2Stream nav_stream;
  // Parameters made for still-picture streams, owned here.
  std::vector<StillsParams *> stills_params;
  std::vector<FrameIntervals *> stills_intervals;

private:
  std::function<bool()> stop_check;
  bool stopped = false;

  void InitSyntaxParameters(MultiplexJob &job);
  void InitInputStreams(MultiplexJob &job);
  void FreeInputStreams();
  void InitInputStreamsForVideo(MultiplexJob &job);
  void InitInputStreamsForStills(MultiplexJob &job);
  void CheckSectorRoom();
  // The longest start-up fill of a video stream's buffer, in 27 MHz ticks.
  int64_t StartUpFillTicks() const;
  uint32_t CarryingRate() const;
  VideoStream *FirstVideo() const;
  bool VideoLeft() const;
  bool VideoRanOut() const;

  // Size-limit splitting (multiplexor_split.cpp). SizeSplitDue tells
  // whether the segment must end now to stay within the limit and then
  // sets runout_until to the cut; restarts_sequence when the cut is also a
  // sequence end that starts the clock anew.
  struct VideoCut;
  bool SizeSplitDue(VideoStream *vs, bool &restarts_sequence);
  void FindVideoCuts(VideoStream &vs, VideoCut cuts[2]);
  uint64_t AudioBytesBefore(ElementaryStream &s, int64_t until, int64_t &last_dts);
  // What the segment grows by when every stream runs out now to the cut,
  // its end sector included.
  uint64_t RunOutBytes(VideoStream *vs, const VideoCut *cut, bool crosses_i, int64_t until);
  void WarnIfOverLimit();
  // In a run-out whose video has reached its cut: whether the audio must
  // end now. At a constant rate at once: every sector takes its share of
  // the clock and the audio's small buffer would let the frames up to the
  // cut in only shortly before the I picture is decoded. At a variable rate
  // the clock waits for the audio, so the audio may go on until only the
  // time to send the I picture, the audio's buffer and the sectors between
  // segments is left before the I picture's decoding time.
  bool RunOutAudioDue() const;
};

}  // namespace quarnkit

#endif
