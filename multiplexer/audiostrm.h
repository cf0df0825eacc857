// Audio-like inputs of the multiplexer: MPEG audio (ISO/IEC 11172-3,
// 13818-3), AC3 (ATSC A/52), DTS, DVD LPCM and subpicture units. Each
// cuts its input into access units of one frame (one subtitle unit).
#ifndef QUARNWEAVE_AUDIOSTRM_H
#define QUARNWEAVE_AUDIOSTRM_H

#include "inputstrm.h"
#include "stream_params.h"

namespace quarnkit {

// Inputs made of frames that each begin with a sync word and a header giving
// the frame's length: MPEG audio, AC3 and DTS. Scanning expects each frame
// where the previous one ends. Where the header found there does not check
// out, it steps over the damage to the next header that does, so that one
// broken frame costs that frame and not the rest of the stream.
class FramedAudioStream : public AudioStream {
public:
  // How far past damage the scanner looks for the next frame header: the
  // skipped bytes stay buffered until the frame before them is muxed, and
  // this much damage is not a stream worth continuing.
  static const unsigned int max_resync_bytes;

  // What a format's frames look like to the scanner.
  struct FrameSyntax {
    uint32_t sync;          // byte-aligned sync word; MPEG audio's 11 bits are sought as 0xFF
    int sync_bits;          // 8, 16 or 32; no sync word overlaps a shifted copy of itself
    unsigned int header_bytes;  // what the header check reads, the sync word included
    const char *frames_name;    // for the scanning trace
    const char *parameter_names;  // those that must stay the first frame's, for warnings
  };

  void FillAUbuffer(unsigned int frames_to_buffer) override;

protected:
  enum class HeaderCheck { usable, damaged, other_parameters };

  FramedAudioStream(IBitStream &ibs, Multiplexor &into, const FrameSyntax &frame_syntax);

  // Whether the header of syntax.header_bytes bytes has only legal fields
  // and the first frame's parameters; for a usable one also its length.
  virtual HeaderCheck CheckHeader(const uint8_t *hdr, unsigned int &frame_bytes) const = 0;
  // Counts a usable frame in the statistics and gives its time stamp as the
  // frame with index aus_scanned.
  virtual int64_t AcceptFrame(const uint8_t *hdr, unsigned int frame_bytes) = 0;
  virtual void WarnIncompleteFinalFrame() = 0;
  // Said when damage is followed by no frame at all, before the details.
  virtual void WarnNoFrameAfterDamage() {}

  // Reads header_bytes at the scan cursor into `header`; false when the
  // input ends inside them or right after them (no frame is only a header).
  bool ReadHeader();
  void QueueFrame(unsigned int frame_bytes, int64_t time);
  // Copies up to `wanted` bytes of the scanned frames from the read
  // position on, stepping over the bytes scanning skipped between frames.
  unsigned int ReadFrameBytes(uint8_t *dst, unsigned int wanted);

  const FrameSyntax syntax;
  uint8_t header[16];

private:
  enum class Search { found, end_of_input, limit };
  bool ReadHeaderFrom(unsigned int first);
  HeaderCheck Check(const uint8_t *hdr, unsigned int &frame_bytes) const;
  bool Resync(HeaderCheck why);
  Search FindFrame(uint64_t search_end, uint64_t &frame_at);
  bool NextHeaderConfirms(unsigned int frame_bytes);
};

class MPAStream : public FramedAudioStream {
public:
  MPAStream(IBitStream &ibs, Multiplexor &into);
  static bool Probe(IBitStream &bs);

  void Init(int stream_num) override;
  void Close() override;
  unsigned int NominalBitRate() override;
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
  unsigned int SizeFrame(int bit_rate_index, int padding) const;
  void OutputHdrInfo();
  // Samples per frame and frame timing of the first header's version and
  // layer (ISO/IEC 13818-3 halves Layer III frames at the low rates).
  unsigned int SamplesPerFrame() const;
  int64_t FrameTime(unsigned int k) const;

  unsigned int samples_per_second = 0;
  unsigned int version_id = 0;
  unsigned int layer = 0;
  unsigned int protection = 0;
  unsigned int bit_rate_code = 0;
  unsigned int frequency = 0;
  unsigned int mode = 0, mode_extension = 0;
  unsigned int copyright = 0, original_copy = 0;
  unsigned int emphasis = 0;
  unsigned int framesize = 0;
  unsigned int num_frames[2];
  unsigned int size_frames[2];

private:
  HeaderCheck CheckHeader(const uint8_t *hdr, unsigned int &frame_bytes) const override;
  int64_t AcceptFrame(const uint8_t *hdr, unsigned int frame_bytes) override;
  void WarnIncompleteFinalFrame() override;
  void WarnNoFrameAfterDamage() override;
};

// AC3 and DTS share the DVD audio sub-header of private stream 1: sub-stream
// id, frames starting in the packet, first access unit pointer.
class AC3Stream : public FramedAudioStream {
public:
  static const unsigned int default_buffer_size;

  AC3Stream(IBitStream &ibs, Multiplexor &into);
  static bool Probe(IBitStream &bs);
  // Frame length in bytes (A/52 Table 5.18), 0 for reserved codes.
  static unsigned int FrameBytes(unsigned int fscod, unsigned int frmsizecod);

  void Init(int stream_num) override;
  void Close() override;
  unsigned int NominalBitRate() override { return bit_rate * 1024; }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
  unsigned int StreamHeaderSize() override { return 4; }
  void DisplayAc3HeaderInfo();

  unsigned int framesize = 0;
  unsigned int frequency = 0;
  unsigned int bsid = 0;
  unsigned int samples_per_second = 0;
  unsigned int bit_rate = 0;
  int stream_num = 0;
  unsigned int num_frames = 0;

private:
  HeaderCheck CheckHeader(const uint8_t *hdr, unsigned int &frame_bytes) const override;
  int64_t AcceptFrame(const uint8_t *hdr, unsigned int frame_bytes) override;
  void WarnIncompleteFinalFrame() override;
  void OutputHdrInfo();
};

class DTSStream : public FramedAudioStream {
public:
  static const unsigned int default_buffer_size;

  DTSStream(IBitStream &ibs, Multiplexor &into);
  static bool Probe(IBitStream &bs);

  void Init(int stream_num) override;
  void FillAUbuffer(unsigned int frames_to_buffer) override;
  void Close() override;
  unsigned int NominalBitRate() override { return bit_rate * 1024; }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
  unsigned int StreamHeaderSize() override { return 4; }

  unsigned int framesize = 0;
  unsigned int frequency = 0;
  unsigned int channel_arrangement = 0;  // AMODE
  unsigned int samples_per_second = 0;
  unsigned int bit_rate = 0;
  int stream_num = 0;
  unsigned int num_frames = 0;
  // Samples of the frames scanned so far: frame k's time is that of the
  // samples before it, each frame with its own block count.
  uint64_t samples_scanned = 0;
  unsigned int largest_frame = 0;

private:
  HeaderCheck CheckHeader(const uint8_t *hdr, unsigned int &frame_bytes) const override;
  int64_t AcceptFrame(const uint8_t *hdr, unsigned int frame_bytes) override;
  void WarnIncompleteFinalFrame() override;
  void CheckFramesFitPackets();
};

class LPCMStream : public AudioStream {
public:
  static const unsigned int ticks_per_frame_90kHz;
  static const unsigned int default_buffer_size;

  LPCMStream(IBitStream &ibs, LpcmParams *parms, Multiplexor &into);
  static bool Probe(IBitStream &bs);

  void Init(int stream_num) override;
  void FillAUbuffer(unsigned int frames_to_buffer) override;
  void Close() override;
  unsigned int NominalBitRate() override {
    return samples_per_second * channels * bits_per_sample;
  }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
  unsigned int StreamHeaderSize() override { return 7; }

  int stream_num = 0;
  unsigned int samples_per_second = 0;
  unsigned int channels = 0;
  unsigned int bits_per_sample = 0;
  unsigned int whole_unit = 0;
  unsigned int frame_data_bytes = 0;
  unsigned int dynamic_range_code = 0x80;
  LpcmParams &params;
  unsigned int num_frames = 0;
};

class SUBPStream : public AudioStream {
public:
  // The record header before each unit's extra header bytes.
  static const unsigned int record_header_bytes = 32;

  SUBPStream(IBitStream &ibs, SubtitleStreamParams *parms, Multiplexor &into);
  static bool Probe(IBitStream &bs);

  void Init(int stream_num) override;
  void FillAUbuffer(unsigned int frames_to_buffer) override;
  void Close() override;
  unsigned int NominalBitRate() override { return 51200; }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
  unsigned int StreamHeaderSize() override { return 1; }

  unsigned int num_units = 0;
  int64_t initial_offset = -1;
  SubtitleStreamParams &params;
  signed char sub_stream_id = -1;
  unsigned int largest_unit = 0;

private:
  bool ScanUnit();
  void CheckUnitsFitPackets();
};

}  // namespace quarnkit

#endif
