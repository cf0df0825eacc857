// Per-stream parameter records of a multiplex job.
#ifndef QUARNWEAVE_STREAM_PARAMS_H
#define QUARNWEAVE_STREAM_PARAMS_H

#include <cstdint>

namespace quarnkit {

// Holds the decoder buffer size in KiB. The destructor is virtual because StillsParams derives
// from this class and may be deleted through a base pointer.
class VideoParams {
public:
  // Takes any size; the range of 20 to 4095 is enforced by Checked alone.
  explicit VideoParams(unsigned int buf_size_kib) : decode_buffer_kib(buf_size_kib) {}
  virtual ~VideoParams() {}
  static VideoParams *Default(unsigned int format_code);
  static VideoParams *Checked(unsigned int buf_size_kib);
  // Applies the buffer size a profile prescribes; true only when that
  // replaced a different size (an option the profile ignores).
  bool Force(unsigned int format_code);
  unsigned int DecodeBufferSize() const { return decode_buffer_kib; }

  unsigned int decode_buffer_kib;
};

class LpcmParams {
public:
  // Stores the values untested; Checked is the way in for values that come from a user.
  LpcmParams(unsigned int samples_per_sec, unsigned int channels, unsigned int bits_per_sample)
      : sample_rate(samples_per_sec), channel_count(channels), sample_bits(bits_per_sample) {}
  static LpcmParams *Default(unsigned int format_code);
  static LpcmParams *Checked(unsigned int samples_per_sec, unsigned int channels,
                             unsigned int bits_per_sample);
  unsigned int SamplesPerSec() const { return sample_rate; }
  unsigned int Channels() const { return channel_count; }
  unsigned int BitsPerSample() const { return sample_bits; }

  unsigned int sample_rate;
  unsigned int channel_count;
  unsigned int sample_bits;
};

class SubtitleStreamParams {
public:
  SubtitleStreamParams(long long offset, signed char id) : time_offset(offset), id_byte(id) {}
  static SubtitleStreamParams *Default(unsigned int format_code);
  static SubtitleStreamParams *Checked(long long offset, signed char id);
  long long Offset() const { return time_offset; }
  uint8_t StreamId() const { return static_cast<uint8_t>(id_byte); }

  // In 27 MHz ticks. SUBPStream shifts its time stamps so that the first unit lands on this value:
  // 27000000 puts it at one second.
  int64_t time_offset;
  // -1 means that the id recorded in the first unit is kept. Ids from 0x80 up are negative here,
  // so they must go through uint8_t, as in StreamId, before they are printed or compared.
  signed char id_byte;
};

// Display intervals of still pictures.
class FrameIntervals {
public:
  virtual ~FrameIntervals() {}
  virtual int NextFrameInterval() = 0;
};

class ConstantFrameIntervals : public FrameIntervals {
public:
  explicit ConstantFrameIntervals(int interval) : frame_interval(interval) {}
  int NextFrameInterval() override { return frame_interval; }
  int frame_interval;
};

class StillsParams : public VideoParams {
public:
  // Only the buffer size is copied out of vp, which is not needed afterwards. The intervals object
  // is kept as a plain pointer and not deleted here, so it must outlive this record.
  StillsParams(VideoParams *vp, FrameIntervals *ints)
      : VideoParams(vp->decode_buffer_kib), intervals(ints) {}
  FrameIntervals *Intervals() const { return intervals; }
  FrameIntervals *intervals;
};

}  // namespace quarnkit

#endif
