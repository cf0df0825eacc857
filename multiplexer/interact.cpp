/*
 * Identifies each input by probing it and assembles the job: a JobStream per recognised input and
 * a parameter record for each video, LPCM and subtitle stream. The constructor sets the defaults,
 * the client may change them, and SetupInputStreams then relies on format_code for the records it
 * adds. The form taking unique_ptrs wraps the one taking raw pointers and adds ownership.
 * NumberOfTracks and GetInputStreams select from the resulting list by kind.
 */
#include "interact.h"

#include <cstring>

#include "quarn_logging.h"
#include "audiostrm.h"
#include "videostrm.h"

namespace quarnkit {

// Indexed by StreamKind, so the order must match the enum's values.
static const char *const KindNames[] = {
    "MPEG audio", "AC3 audio", "LPCM audio", "DTS audio", "MPEG video", "MPEG Subtitle",
    "Z Alpha channel",
};

const char *JobStream::NameOfKind() const { return KindNames[stream_kind_code]; }

// MultiplexParams has no initialisers of its own, so a field added there must be set here too or
// it starts undefined.
MultiplexJob::MultiplexJob() {
  target_rate = 0;
  packets_per_pack = 1;
  video_delay = 0;
  audio_delay = 0;
  sector_bytes = 2048;
  force_vbr = false;
  force_cbr = false;
  mpeg_syntax = 1;
  format_code = 0;
  no_seq_end_split = false;
  sys_header_all_packs = false;
  end_seconds = 0;
  client_field_1 = 0;
  client_field_2 = 1;
  client_field_3 = 10;
  client_field_4 = 0;
  client_field_5 = 0;
  segment_megabytes = 0;
  client_field_6 = 0;
  run_in_frames = 0;
}

// The JobStream objects belong to the job in either form of set-up, but deleting one leaves its
// bit stream alone. Owned inputs go with owned_inputs after this body.
MultiplexJob::~MultiplexJob() {
  for (JobStream *js : stream_list)
    delete js;
  if (owns_params) {
    for (VideoParams *p : video_param_list) delete p;
    for (LpcmParams *p : lpcm_param_list) delete p;
    for (SubtitleStreamParams *p : subtitle_param_list) delete p;
  }
}

void MultiplexJob::SetupInputStreams(std::vector<std::unique_ptr<IBitStream>> inputs) {
  // Inputs from an earlier call may already be held, so entry i of `streams` is owned_inputs[first
  // + i].
  const size_t first = owned_inputs.size();
  std::vector<IBitStream *> streams;
  for (std::unique_ptr<IBitStream> &input : inputs) {
    streams.push_back(input.get());
    owned_inputs.push_back(std::move(input));
  }
  // Set before the set-up runs, so that records are also freed when it throws.
  owns_params = true;
  // The unrecognised inputs are deleted (and nulled in `streams`) by the
  // set-up, also when its refusal throws: the job must not delete them again.
  auto forget_deleted = [&] {
    for (size_t i = 0; i < streams.size(); ++i)
      if (streams[i] == nullptr)
        (void)owned_inputs[first + i].release();
  };
  try {
    SetupInputStreams(streams);
  } catch (...) {
    forget_deleted();
    throw;
  }
  forget_deleted();
}

void MultiplexJob::SetupInputStreams(std::vector<IBitStream *> &inputs) {
  bool bad_file = false;
  for (IBitStream *&bs : inputs) {
    // A probe may move the read position, so it is restored from this mark before the next probe,
    // through the comma expressions, and once more after the last. The first probe that matches
    // decides the kind.
    IBitStreamUndo undo;
    bs->PrepareUndo(undo);
    const char *name = bs->StreamName();
    StreamKind kind;
    bool found = true;
    // The LPCM probe goes by the file name alone, as raw samples carry no header to recognise.
    if (LPCMStream::Probe(*bs)) {
      quarn_info("File %s looks like an LPCM Audio stream.", name);
      kind = KIND_LPCM_AUDIO;
      ++audio_count;
      ++lpcm_count;
    } else if (bs->UndoChanges(undo), MPAStream::Probe(*bs)) {
      quarn_info("File %s looks like an MPEG Audio stream.", name);
      kind = KIND_MPEG_AUDIO;
      ++audio_count;
    } else if (bs->UndoChanges(undo), AC3Stream::Probe(*bs)) {
      quarn_info("File %s looks like an AC3 Audio stream.", name);
      kind = KIND_AC3_AUDIO;
      ++audio_count;
    } else if (bs->UndoChanges(undo), DTSStream::Probe(*bs)) {
      quarn_info("File %s looks like a dts Audio stream.", name);
      kind = KIND_DTS_AUDIO;
      ++audio_count;
    } else if (bs->UndoChanges(undo), VideoStream::Probe(*bs)) {
      quarn_info("File %s looks like an MPEG Video stream.", name);
      kind = KIND_MPEG_VIDEO;
      ++video_count;
    } else if (bs->UndoChanges(undo), SUBPStream::Probe(*bs)) {
      quarn_info("File %s looks like an Subpicture stream.", name);
      kind = KIND_SUBTITLE;
      ++subtitle_count;
    } else {
      found = false;
      kind = KIND_Z_ALPHA;
    }
    bs->UndoChanges(undo);
    if (found) {
      stream_list.push_back(new JobStream(bs, kind));
    } else {
      // The name came from the stream, so it is logged before the delete.
      quarn_error("File %s unrecogniseable!", name);
      delete bs;
      // The client's list no longer holds it, so cleaning up after a
      // refusal its fatal-error handler throws deletes it only once.
      bs = nullptr;
      bad_file = true;
    }
  }
  // Raised after the loop so that each unusable input has been reported first.
  if (bad_file)
    quarn_error_exit1("Unrecogniseable file(s)... exiting.");

  // Records the client supplied stay in front, and defaults fill up the shortfall: two video
  // streams with one client record get one default.
  while (video_param_list.size() < video_count)
    video_param_list.push_back(VideoParams::Default(format_code));
  while (lpcm_param_list.size() < lpcm_count)
    lpcm_param_list.push_back(LpcmParams::Default(format_code));
  while (subtitle_param_list.size() < subtitle_count)
    subtitle_param_list.push_back(SubtitleStreamParams::Default(format_code));

  // Force is applied to the client's records as well as the defaults; its result decides only
  // whether the message is logged.
  for (size_t i = 0; i < video_param_list.size(); ++i) {
    if (video_param_list[i]->Force(format_code))
      quarn_info("Video stream %d: profile %d selected - ignoring non-standard options!",
                 static_cast<int>(i), format_code);
  }
  quarn_info("Found %d audio streams, %d video streams and %d subtitle streams", audio_count,
             video_count, subtitle_count);
}

int MultiplexJob::NumberOfTracks(StreamKind kind) const {
  int n = 0;
  for (JobStream *js : stream_list)
    if (js->stream_kind_code == kind)
      ++n;
  return n;
}

// Replaces the contents of `streams`, keeping input order. The pointers still belong to the job.
void MultiplexJob::GetInputStreams(std::vector<JobStream *> &streams, StreamKind kind) const {
  streams.clear();
  for (JobStream *js : stream_list)
    if (js->stream_kind_code == kind)
      streams.push_back(js);
}

}  // namespace quarnkit
