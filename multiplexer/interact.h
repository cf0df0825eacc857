// The multiplex job: the client's options, its input streams with their
// identified kinds, and the per-stream parameter records.
#ifndef QUARNWEAVE_INTERACT_H
#define QUARNWEAVE_INTERACT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "bits.h"
#include "stream_params.h"

namespace quarnkit {

enum StreamKind {
  KIND_MPEG_AUDIO = 0,
  KIND_AC3_AUDIO = 1,
  KIND_LPCM_AUDIO = 2,
  KIND_DTS_AUDIO = 3,
  KIND_MPEG_VIDEO = 4,
  KIND_SUBTITLE = 5,
  KIND_Z_ALPHA = 6,
};

class JobStream {
public:
  JobStream(IBitStream *bs, StreamKind kind) : bit_stream(bs), stream_kind_code(kind) {}
  const char *NameOfKind() const;

  IBitStream *bit_stream;
  StreamKind stream_kind_code;
};

struct Workarounds {};

class MultiplexParams {
public:
  unsigned int target_rate;
  unsigned int packets_per_pack;
  int32_t video_delay;
  int32_t audio_delay;
  unsigned int sector_bytes;
  bool force_vbr;
  bool force_cbr;
  unsigned int mpeg_syntax;
  unsigned int format_code;
  bool no_seq_end_split;
  bool sys_header_all_packs;
  unsigned int end_seconds;
  // Six fields for the client; the library never reads them.
  int32_t client_field_1;
  int32_t client_field_2;
  int32_t client_field_3;
  int32_t client_field_4;
  int32_t client_field_5;
  unsigned int segment_megabytes;
  int32_t client_field_6;
  int32_t run_in_frames;
  Workarounds workarounds;
};

class MultiplexJob : public MultiplexParams {
public:
  MultiplexJob();
  virtual ~MultiplexJob();

  /// Identifies each input's kind (logging "File NAME looks like ...")
  /// and makes the parameter records the streams lack. The job owns the
  /// inputs and the parameter records from then on and deletes them with
  /// itself. Unrecognised inputs are reported one by one and deleted, then
  /// fatal: quarn_error_exit1("Unrecogniseable file(s)... exiting.") ends
  /// the process unless a fatal-error handler throws.
  void SetupInputStreams(std::vector<std::unique_ptr<IBitStream>> inputs);
  /// The older form: the client keeps the inputs and the parameter records
  /// (video_param_list, lpcm_param_list, subtitle_param_list) and deletes
  /// them after the multiplex, except that an unrecognised input is
  /// deleted here and its entry in `inputs` set to null.
  void SetupInputStreams(std::vector<IBitStream *> &inputs);
  int NumberOfTracks(StreamKind kind) const;
  void GetInputStreams(std::vector<JobStream *> &streams, StreamKind kind) const;

  std::vector<JobStream *> stream_list;
  std::vector<LpcmParams *> lpcm_param_list;
  std::vector<VideoParams *> video_param_list;
  std::vector<SubtitleStreamParams *> subtitle_param_list;
  unsigned int audio_count = 0;
  unsigned int video_count = 0;
  unsigned int subtitle_count = 0;
  unsigned int lpcm_count = 0;

private:
  std::vector<std::unique_ptr<IBitStream>> owned_inputs;
  bool owns_params = false;
};

}  // namespace quarnkit

#endif
