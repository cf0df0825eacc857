// MPEG-1/MPEG-2 video input: sequence header report, scanning into one
// access unit per coded picture, decoding and presentation times (3:2
// pulldown and field pictures included) and the video sector rule.
#ifndef QUARNWEAVE_VIDEOSTRM_H
#define QUARNWEAVE_VIDEOSTRM_H

#include "inputstrm.h"
#include "stream_params.h"

namespace quarnkit {

// Start codes of ISO/IEC 13818-2 Table 6-1, as 0x100 + the code byte.
const unsigned int PICTURE_START = 0x100;
const unsigned int SEQUENCE_HEADER = 0x1B3;
const unsigned int EXT_START_CODE = 0x1B5;
const unsigned int SEQUENCE_END = 0x1B7;
const unsigned int GOP_START = 0x1B8;

enum { IFRAME = 1, PFRAME = 2, BFRAME = 3, DFRAME = 4, NOFRAME = 5 };

void marker_bit(IBitStream &bs, unsigned int what);
int gopfields_32pd(int temporal_ref, bool rff);

class VideoStream : public ElementaryStream {
public:
  VideoStream(IBitStream &ibs, VideoParams *parms, Multiplexor &into);
  static bool Probe(IBitStream &bs);

  void Init(int stream_num);
  void ScanFirstSeqHeader();
  void OutputSeqhdrInfo();
  // Reads the fields of a sequence header after the first; false (after a
  // warning) when they are forbidden and the stream must end before it.
  bool LaterSeqHeaderUsable();
  // Whether a picture of this coding type can be multiplexed; refuses the
  // stream when its first picture cannot, and warns when a later one ends it.
  bool PictureTypeUsable(unsigned int type);
  void SetMaxStdBufferDelay(unsigned int data_rate);
  bool SeqEndRunOut();
  AUnit *NextIFrame();
  unsigned int ExcludeNextIFramePayload();
  unsigned int AUType() const { return cur_au->pict_type; }
  unsigned int NextAUType();
  double FrameRate() const { return frame_rate; }

  void Close() override;
  bool MuxPossible(int64_t currentSCR) override;
  unsigned int NominalBitRate() override { return bit_rate_code * 400; }
  bool RunOutComplete() override;
  void AUMuxed(bool) override {}
  void FillAUbuffer(unsigned int frames_to_buffer) override;
  void OutputSector() override;
  virtual void OutputGOPControlSector();
  virtual void NextDTSPTS();

  unsigned int seq_headers = 0, seq_ends = 0, pictures = 0, groups = 0;
  unsigned int frames_by_type[4] = {0, 0, 0, 0};
  int64_t bytes_by_type[4] = {0, 0, 0, 0};
  unsigned int frame_width = 0, frame_height = 0;
  unsigned int aspect_code = 0;
  unsigned int frame_rate_code = 0;
  unsigned int bit_rate_code = 0;
  unsigned int vbv_size_code = 0;
  unsigned int constrained = 0;
  bool au_bounded_packets;
  bool nav_pack_before_i = false;
  AUnit pending_au;
  int32_t field_clock = 0;
  int32_t iframe_decode_index = 0;
  int32_t iframe_field_clock = 0;
  int32_t cur_temporal_ref = -1;
  int32_t cur_pict_struct = 3;
  int32_t rff_seen = 0;
  int32_t cur_rff = 0;
  // The first field of a frame coded as two field pictures, while its
  // second field is still to come: both fields share one temporal
  // reference and are one access unit, timed by the first field.
  struct OpenField {
    bool open = false;
    int32_t temporal_ref = 0, structure = 0, pts_fields = 0;
  } open_field;
  int32_t held_ref_pts = 0;
  double frame_rate = 25.0;
  double peak_bit_rate = 0.0;
  int32_t au_has_picture = 0;
  int32_t au_first_code = SEQUENCE_HEADER;
  int64_t max_std_delay = 0;
  VideoParams *vparams;

protected:
  unsigned int NewAUTimestamps(unsigned int AUtype) const;
  bool NewAUBuffers(unsigned int AUtype) const;
  void QueuePendingAU(bool ends_sequence, unsigned int extra_bytes);
  // Reads the picture coding extension after a picture header, if there
  // is one: picture_structure (3, a frame, without one) and
  // repeat_first_field.
  void ReadPictureCoding(int32_t &structure, int32_t &rff);
  bool CompletesOpenFrame(int32_t temporal_ref, int32_t structure) const;
  bool PictureAheadCompletesOpenFrame();
  void SecondFieldScanned(unsigned int type, bool own_unit);
  bool SequenceHeaderFollows();
  void ReportUnscannedTail();
};

// DVD video: a navigation sector before every I picture.
class DVDVideoStream : public VideoStream {
public:
  DVDVideoStream(IBitStream &ibs, VideoParams *parms, Multiplexor &into)
      : VideoStream(ibs, parms, into) {
    nav_pack_before_i = true;
  }
  void OutputGOPControlSector() override;
};

}  // namespace quarnkit

#endif
