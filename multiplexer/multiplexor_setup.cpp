// Multiplexor set-up: profile syntax, stream creation, payload sizes, data
// rate, clock and start-up delays.
#include <cassert>
#include <cmath>

#include "multiplexor.h"
#include "quarn_logging.h"
#include "audiostrm.h"
#include "stillsstrm.h"
#include "videostrm.h"

namespace quarnkit {

namespace {

enum RateRule { RATE_REQUESTED, RATE_FIXED, RATE_REQUESTED_OR_DEFAULT };
enum VbrRule { VBR_NO, VBR_YES, VBR_AUDIO_ONLY };

// The output profiles (format codes 0 to 9). A value of 0 for the MPEG
// version or sector size means "as the job says"; sys_every < 0 likewise.
struct ProfileSyntax {
  const char *info;
  RateRule rate_rule;
  unsigned int rate;
  unsigned int mpeg;
  unsigned int stride, size;
  unsigned int lead_in, zero_fill;
  bool sys_first;
  int sys_every;
  bool std_v_first, std_v_every, std_a_first, std_a_every;
  bool au_bounded, align_i, video_leads, stamps_i_only, std_i_only, no_split;
  VbrRule vbr;
};

const ProfileSyntax kProfiles[10] = {
    {"Selecting generic MPEG1 output profile", RATE_REQUESTED, 0, 0, 0, 0, 0, 0, true, -1,
     true, true, false, true, false, false, false, false, false, false, VBR_NO},
    {"Selecting VCD output profile", RATE_FIXED, 176400, 1, 2352, 2324, 30, 20, false, 0,
     true, false, true, true, false, false, true, false, false, false, VBR_AUDIO_ONLY},
    {"Selecting VCD output profile", RATE_REQUESTED, 0, 1, 2352, 2324, 30, 20, false, 0,
     true, false, true, true, false, false, true, false, false, false, VBR_AUDIO_ONLY},
    // Generic MPEG-2: I pictures start sectors, as on the disc profiles, so
    // that the output can be cut and indexed at sector boundaries.
    {"Selecting generic MPEG2 output profile", RATE_REQUESTED, 0, 2, 2048, 2048, 0, 0, true, 0,
     true, false, true, true, false, true, false, false, false, false, VBR_YES},
    {"Selecting SVCD output profile", RATE_FIXED, 348600, 2, 2324, 2324, 0, 0, false, 0,
     true, false, true, false, false, true, true, false, false, false, VBR_YES},
    {"Selecting SVCD output profile", RATE_REQUESTED, 0, 2, 2324, 2324, 0, 0, false, 0,
     true, false, true, false, false, true, true, false, false, false, VBR_YES},
    {nullptr, RATE_FIXED, 176400, 1, 2352, 2324, 0, 20, false, 0,
     true, false, true, false, true, true, false, false, false, true, VBR_NO},
    {"Selecting SVCD output profile", RATE_REQUESTED_OR_DEFAULT, 348600, 2, 2324, 2324, 0, 0,
     false, 0, true, false, true, false, false, true, false, false, false, false, VBR_YES},
    // DVD: every picture that starts a packet is stamped, so that time
    // stamps are at most 0.7 s apart even in long GOPs. Profile 8 carries
    // its system header in the navigation packs, profile 9 at the start of
    // each sequence.
    {"Selecting dvdauthor DVD output profile", RATE_REQUESTED_OR_DEFAULT, 1260000, 2, 2048,
     2048, 0, 0, false, 0, true, false, true, false, false, true, true, false, true, false,
     VBR_YES},
    {"Selecting generic DVD output profile (PROVISIONAL)", RATE_REQUESTED_OR_DEFAULT, 1260000,
     2, 2048, 2048, 0, 0, true, 0, true, false, true, false, false, true, false, false, true,
     false, VBR_YES},
};

// How many inputs of each kind the stream ids can tell apart: MPEG audio
// streams 0xC0-0xDF, video 0xE0-0xEF, and the sub-streams of private stream
// 1: AC3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7, subpictures 0x20-0x3F.
// MPEG audio, AC3, DTS and LPCM inputs are numbered together (a DVD tells
// its audio tracks apart by that number whatever their coding), so an
// input's number is its place among all audio inputs.
enum TrackGroup { GROUP_AUDIO, GROUP_VIDEO, GROUP_SUBTITLE };

struct TrackIds {
  StreamKind kind;
  const char *name;
  TrackGroup group;
  unsigned int count;
};

const TrackIds kTrackIds[] = {
    {KIND_MPEG_AUDIO, "MPEG audio", GROUP_AUDIO, 32}, {KIND_AC3_AUDIO, "AC3", GROUP_AUDIO, 8},
    {KIND_DTS_AUDIO, "DTS", GROUP_AUDIO, 8},          {KIND_LPCM_AUDIO, "LPCM", GROUP_AUDIO, 8},
    {KIND_MPEG_VIDEO, "video", GROUP_VIDEO, 16},      {KIND_SUBTITLE, "subtitle", GROUP_SUBTITLE, 32},
};

const TrackIds *TrackIdsOf(StreamKind kind) {
  for (const TrackIds &t : kTrackIds)
    if (t.kind == kind)
      return &t;
  return nullptr;
}

// Refuses, before any stream is set up, inputs that would get a stream id
// of another stream or of another kind.
void CheckInputsHaveStreamIds(const MultiplexJob &job) {
  for (const TrackIds &t : kTrackIds) {
    unsigned int n = static_cast<unsigned int>(job.NumberOfTracks(t.kind));
    if (n > t.count)
      quarn_error_exit1("Too many %s inputs: %u (a program stream carries at most %u)", t.name, n,
                        t.count);
  }
  unsigned int next_track[3] = {0, 0, 0};
  for (const JobStream *js : job.stream_list) {
    const TrackIds *t = TrackIdsOf(js->stream_kind_code);
    if (t == nullptr)
      continue;
    unsigned int track = next_track[t->group]++;
    if (track >= t->count)
      quarn_error_exit1("Too many audio inputs: %s would be audio track %u, but %s audio takes "
                        "tracks 0 to %u only (audio tracks are numbered across all audio inputs)",
                        js->bit_stream->StreamName(), track, t->name, t->count - 1);
  }
}

// Subpicture sub-stream ids, given by the client or recorded in the input,
// must be subpicture ids and tell the inputs apart.
void CheckSubpictureIds(const std::vector<SUBPStream *> &subpictures) {
  for (size_t i = 0; i < subpictures.size(); ++i) {
    const SUBPStream *s = subpictures[i];
    if (s->sub_stream_id == -1)
      continue;  // no unit: the stream carries nothing
    unsigned int id = static_cast<uint8_t>(s->sub_stream_id);
    if (id < 0x20 || id > 0x3F)
      quarn_error_exit1("Input %s: subpicture stream id 0x%02X is not one of 0x20 to 0x3F",
                        s->input.StreamName(), id);
    for (size_t j = 0; j < i; ++j)
      if (subpictures[j]->sub_stream_id == s->sub_stream_id)
        quarn_error_exit1("Inputs %s and %s both use subpicture stream id 0x%02X",
                          subpictures[j]->input.StreamName(), s->input.StreamName(), id);
  }
}

// --- what the disc profiles carry ---------------------------------------
// Refused: what a disc's authoring tool or player cannot use at all.
// Warned about: a legal program stream that breaks a disc's rule.

enum Disc { DISC_NONE, DISC_VCD, DISC_SVCD, DISC_DVD };

Disc DiscOf(unsigned int profile) {
  switch (profile) {
  case 1: case 2: return DISC_VCD;
  case 4: case 5: return DISC_SVCD;
  case 8: case 9: return DISC_DVD;
  default: return DISC_NONE;
  }
}

struct FrameSize {
  unsigned int width, height;
};

const FrameSize kVcdSizes[] = {{352, 288}, {352, 240}};
const FrameSize kSvcdSizes[] = {{480, 576}, {480, 480}, {352, 288}, {352, 240}};
const FrameSize kDvdSizes[] = {{720, 576}, {704, 576}, {352, 576}, {352, 288},
                               {720, 480}, {704, 480}, {352, 480}, {352, 240}};

struct DiscFrameSizes {
  Disc disc;
  const FrameSize *sizes;
  size_t count;
  const char *rule;
};

const DiscFrameSizes kDiscFrameSizes[] = {
    {DISC_VCD, kVcdSizes, 2, "VCD frame size is 352x288 or 352x240"},
    {DISC_SVCD, kSvcdSizes, 4, "SVCD frame size is 480x576, 480x480, 352x288 or 352x240"},
    {DISC_DVD, kDvdSizes, 8, "DVD frame size is 720, 704 or 352 x 576 or 480, or 352x288 or 352x240"},
};

// Whether the sequence header at the start of `bs` is followed by a
// sequence extension, i.e. the stream is MPEG-2 video. The stream is left
// as it was.
bool IsMpeg2Video(IBitStream &bs) {
  IBitStreamUndo undo;
  bs.PrepareUndo(undo);
  bool mpeg2 = false;
  if (bs.GetBits(32) == SEQUENCE_HEADER) {
    // Size, aspect, rate, bit rate, marker, buffer size, constrained flag.
    bs.GetBits(32);
    bs.GetBits(30);
    // Quantiser matrix entries are never 0, so no start code pattern can
    // be found inside them.
    mpeg2 = bs.SeekSync(0x000001, 24, 1024) && bs.GetBits(8) == (EXT_START_CODE & 0xFF) &&
            bs.GetBits(4) == 1;
  }
  bs.UndoChanges(undo);
  return mpeg2;
}

void CheckVideoForDisc(Disc disc, const VideoStream &vs, bool mpeg2) {
  const char *name = vs.input.StreamName();
  if (disc == DISC_VCD && mpeg2)
    quarn_error_exit1("Input %s: VCD video is MPEG-1, this is MPEG-2 video", name);
  if (disc == DISC_SVCD && !mpeg2)
    quarn_warn("Input %s: SVCD video is MPEG-2, this is MPEG-1 video", name);
  for (const DiscFrameSizes &d : kDiscFrameSizes) {
    if (d.disc != disc)
      continue;
    bool listed = false;
    for (size_t i = 0; i < d.count; ++i)
      listed |= d.sizes[i].width == vs.frame_width && d.sizes[i].height == vs.frame_height;
    if (!listed)
      quarn_warn("Input %s: %s, not %ux%u", name, d.rule, vs.frame_width, vs.frame_height);
  }
}

void CheckAudioForDisc(Disc disc, const JobStream &js, const ElementaryStream &es) {
  const char *name = js.bit_stream->StreamName();
  const MPAStream *mpa =
      js.stream_kind_code == KIND_MPEG_AUDIO ? static_cast<const MPAStream *>(&es) : nullptr;
  if (disc == DISC_VCD || disc == DISC_SVCD) {
    // Version 3 is MPEG-1; layer 1 is Layer II.
    if (mpa == nullptr || mpa->version_id != 3 || mpa->layer != 1)
      quarn_error_exit1("Input %s: VCD/SVCD audio is MPEG-1 Layer II, this is %s", name,
                        mpa == nullptr ? js.NameOfKind() : "another MPEG audio version or layer");
    if (mpa->samples_per_second != 44100)
      quarn_warn("Input %s: VCD and SVCD audio is 44.1 kHz, not %u Hz", name,
                 mpa->samples_per_second);
    return;
  }
  unsigned int hz = 0;
  switch (js.stream_kind_code) {
  case KIND_MPEG_AUDIO: hz = mpa->samples_per_second; break;
  case KIND_AC3_AUDIO: hz = static_cast<const AC3Stream &>(es).samples_per_second; break;
  case KIND_DTS_AUDIO: hz = static_cast<const DTSStream &>(es).samples_per_second; break;
  default: return;  // LPCM parameters are checked where they are given
  }
  if (hz == 48000)
    return;
  // dvdauthor cannot time MPEG audio at other rates against the video (it
  // reports discontinuities throughout); other codings are the player's
  // concern.
  if (mpa != nullptr)
    quarn_error_exit1("Input %s: DVD audio is 48 kHz, not %u Hz", name, hz);
  quarn_warn("Input %s: DVD audio is 48 kHz, not %u Hz", name, hz);
}

// Packets carrying less than this would spend most of each sector on
// headers.
const unsigned int kMinPacketPayload = 64;
const unsigned int kEndCodeBytes = 4;

}  // namespace

Multiplexor::Multiplexor(MultiplexJob &job, OutputStream &output, OutputStream *index) {
  late_grace = 0;
  late_count = 0;
  new_pack_next = false;
  try {
    InitSyntaxParameters(job);
    InitInputStreams(job);
    CheckSectorRoom();
  } catch (...) {
    // A client's fatal-error handler may throw out of a refusal; no
    // destructor runs for a half-built multiplexor, so free what set-up made.
    FreeInputStreams();
    throw;
  }
  writer = new PS_Stream(mpeg_version, sector_size, output);
  index_out = index;
}

Multiplexor::~Multiplexor() {
  delete writer;
  FreeInputStreams();
}

void Multiplexor::FreeInputStreams() {
  for (auto it = all_streams.rbegin(); it != all_streams.rend(); ++it)
    delete *it;
  all_streams.clear();
  for (StillsParams *sp : stills_params)
    delete sp;
  stills_params.clear();
  for (FrameIntervals *fi : stills_intervals)
    delete fi;
  stills_intervals.clear();
}

void Multiplexor::InitSyntaxParameters(MultiplexJob &job) {
  video_leads = false;
  audio_std_size = 4096;
  profile = job.format_code;
  packets_per_pack = job.packets_per_pack;
  requested_rate = job.target_rate;
  mpeg_version = job.mpeg_syntax;
  sys_header_every_pack = job.sys_header_all_packs;
  sector_stride = sector_size = job.sector_bytes;
  split_on_seq_end = !job.no_seq_end_split;
  run_in_frames = job.run_in_frames;
  segment_limit_bytes = static_cast<uint64_t>(job.segment_megabytes) * 1048576;
  end_pts = static_cast<int64_t>(job.end_seconds) * 27000000;
  video_delay = job.video_delay;
  audio_delay = job.audio_delay;

  const ProfileSyntax &p = kProfiles[profile <= 9 ? profile : 0];
  if (profile > 9)
    profile = 0;
  if (p.info)
    quarn_info("%s", p.info);
  if (p.rate_rule == RATE_FIXED || (p.rate_rule == RATE_REQUESTED_OR_DEFAULT && requested_rate == 0))
    requested_rate = p.rate;
  if (p.mpeg != 0)
    mpeg_version = p.mpeg;
  if (p.stride != 0) {
    sector_stride = p.stride;
    sector_size = p.size;
  }
  if (profile != 0)
    packets_per_pack = 1;
  lead_in_sectors = p.lead_in;
  audio_zero_fill = p.zero_fill;
  sys_header_first_pack = p.sys_first;
  if (p.sys_every >= 0)
    sys_header_every_pack = p.sys_every != 0;
  std_in_first_video = p.std_v_first;
  std_in_every_video = p.std_v_every;
  std_in_first_audio = p.std_a_first;
  std_in_every_audio = p.std_a_every;
  au_bounded_packets = p.au_bounded;
  sector_align_iframes = p.align_i;
  video_leads = p.video_leads;
  stamps_on_iframes_only = p.stamps_i_only;
  std_on_iframes_only = p.std_i_only;
  if (p.no_split)
    split_on_seq_end = false;
  vbr_output = p.vbr == VBR_YES;
  if (p.vbr == VBR_AUDIO_ONLY && job.video_count == 0) {
    vbr_output = true;
    quarn_info("Audio-only VCD track - variable-bit-rate (VCD2.0)");
  }
  if (job.force_vbr)
    vbr_output = true;
  if (job.force_cbr)
    vbr_output = false;
}

void Multiplexor::InitInputStreams(MultiplexJob &job) {
  CheckInputsHaveStreamIds(job);
  if (profile == 6 || profile == 7)
    InitInputStreamsForStills(job);
  else
    InitInputStreamsForVideo(job);
}

void Multiplexor::InitInputStreamsForVideo(MultiplexJob &job) {
  quarn_info("Multiplexing video program stream!");
  int audio_track = 0, video_track = 0, subtitle_track = 0;
  unsigned int lpcm_track = 0;
  const Disc disc = DiscOf(profile);
  std::vector<SUBPStream *> subpictures;
  for (JobStream *js : job.stream_list) {
    IBitStream &bs = *js->bit_stream;
    AudioStream *as = nullptr;
    switch (js->stream_kind_code) {
    case KIND_MPEG_AUDIO:
      as = new MPAStream(bs, *this);
      break;
    case KIND_AC3_AUDIO:
      as = new AC3Stream(bs, *this);
      break;
    case KIND_DTS_AUDIO:
      as = new DTSStream(bs, *this);
      break;
    case KIND_LPCM_AUDIO:
      as = new LPCMStream(bs, job.lpcm_param_list[lpcm_track++], *this);
      break;
    case KIND_SUBTITLE: {
      SUBPStream *ss = new SUBPStream(bs, job.subtitle_param_list[subtitle_track], *this);
      all_streams.push_back(ss);
      audio_streams.push_back(ss);
      ss->Init(subtitle_track++);
      subpictures.push_back(ss);
      continue;
    }
    case KIND_MPEG_VIDEO: {
      VideoParams *vp = job.video_param_list[video_track];
      const bool mpeg2 = disc != DISC_NONE && IsMpeg2Video(bs);
      VideoStream *vs;
      if (profile == 8 && video_track == 0)
        vs = new DVDVideoStream(bs, vp, *this);
      else
        vs = new VideoStream(bs, vp, *this);
      all_streams.push_back(vs);
      video_streams.push_back(vs);
      vs->Init(video_track++);
      if (disc != DISC_NONE)
        CheckVideoForDisc(disc, *vs, mpeg2);
      continue;
    }
    default:
      quarn_error_exit1("File %s: %s streams cannot be multiplexed", bs.StreamName(),
                        js->NameOfKind());
    }
    all_streams.push_back(as);
    audio_streams.push_back(as);
    as->Init(audio_track++);
    if (disc != DISC_NONE)
      CheckAudioForDisc(disc, *js, *as);
  }
  CheckSubpictureIds(subpictures);
}

// The first sector holds a pack header, the system header (in every pack
// when asked for) and a packet with buffer fields and time stamps; the last
// adds the end code. A sector size that leaves too little room for payload
// is refused here, before any output exists.
void Multiplexor::CheckSectorRoom() {
  std::vector<MuxStream *> streams;
  AppendMuxStreamsOf(all_streams, streams);
  unsigned int pack = PS_Stream::PackHeaderBytes(mpeg_version);
  unsigned int sys = sys_header_first_pack || sys_header_every_pack
                         ? PS_Stream::SysHeaderBytes(streams)
                         : 0;
  unsigned int packet = 0;
  for (MuxStream *s : streams) {
    unsigned int need = PS_Stream::PacketHeaderBytes(mpeg_version, true, true, true,
                                                     s->min_pes_header) +
                        s->StreamHeaderSize() + s->zero_fill;
    if (need > packet)
      packet = need;
  }
  unsigned int headers = pack + sys + packet + kEndCodeBytes;
  if (sector_size < headers + kMinPacketPayload)
    quarn_error_exit1("Sector size of %u bytes is too small: the pack header (%u bytes), system "
                      "header (%u bytes) and packet header (%u bytes) and end code need %u bytes, "
                      "and a packet at least %u bytes of payload",
                      sector_size, pack, sys, packet, headers, kMinPacketPayload);
}

void Multiplexor::InitInputStreamsForStills(MultiplexJob &job) {
  std::vector<JobStream *> video_in, audio_in;
  job.GetInputStreams(video_in, KIND_MPEG_VIDEO);
  job.GetInputStreams(audio_in, KIND_MPEG_AUDIO);
  if (profile == 6) {
    quarn_info("Multiplexing VCD stills: %d stills streams.", static_cast<int>(video_in.size()));
    if (video_in.size() > 2)
      quarn_error_exit1("VCD stills: no more than two streams (one normal one hi-res) possible");
  } else if (profile == 7) {
    quarn_info("Multiplexing SVCD stills: %d stills streams %d audio streams",
               static_cast<int>(video_in.size()), static_cast<int>(audio_in.size()));
    if (video_in.size() >= 2)
      quarn_error_exit1("SVCD stills streams may only contain a single video stream");
  } else {
    quarn_error_exit1("Only VCD and SVCD stills format for the moment...");
  }
  // Inputs a stills disc item cannot carry are named rather than dropped
  // without a word.
  for (JobStream *js : job.stream_list) {
    bool usable = js->stream_kind_code == KIND_MPEG_VIDEO ||
                  (profile == 7 && js->stream_kind_code == KIND_MPEG_AUDIO);
    if (!usable)
      quarn_error_exit1("File %s: %s streams cannot be multiplexed into %s stills",
                        js->bit_stream->StreamName(), js->NameOfKind(),
                        profile == 6 ? "VCD" : "SVCD");
  }
  std::vector<VCDStillsStream *> vcd_stills;
  for (size_t i = 0; i < video_in.size(); ++i) {
    FrameIntervals *ints = new ConstantFrameIntervals(30);
    StillsParams *sp = new StillsParams(job.video_param_list[i], ints);
    stills_intervals.push_back(ints);
    stills_params.push_back(sp);
    StillsStream *ss;
    if (profile == 6) {
      VCDStillsStream *vss = new VCDStillsStream(*video_in[i]->bit_stream, sp, *this);
      vcd_stills.push_back(vss);
      ss = vss;
    } else {
      ss = new StillsStream(*video_in[i]->bit_stream, sp, *this);
    }
    all_streams.push_back(ss);
    video_streams.push_back(ss);
    ss->Init();
  }
  if (vcd_stills.size() == 2) {
    vcd_stills[0]->SetSibling(vcd_stills[1]);
    vcd_stills[1]->SetSibling(vcd_stills[0]);
  }
  if (profile == 7) {
    for (size_t i = 0; i < audio_in.size(); ++i) {
      MPAStream *as = new MPAStream(*audio_in[i]->bit_stream, *this);
      all_streams.push_back(as);
      audio_streams.push_back(as);
      as->Init(static_cast<int>(i));
    }
  }
}

VideoStream *Multiplexor::FirstVideo() const {
  return video_streams.empty() ? nullptr : static_cast<VideoStream *>(video_streams[0]);
}

void Multiplexor::ByteposTimecode(uint64_t bytepos, int64_t &ts) const {
  ts = static_cast<int64_t>(bytepos * 27000000ull / static_cast<uint64_t>(rate_bytes));
}

void Multiplexor::SetPosAndSCR(uint64_t bytepos) {
  bytes_out = bytepos;
  ByteposTimecode(bytes_out, cur_scr);
  if (new_pack_next) {
    writer->CreatePack(&pack_hdr, cur_scr, static_cast<unsigned int>(rate_units50));
    pack_hdr_next = &pack_hdr;
    sys_hdr_next = sys_hdr_in_next_pack ? &sys_hdr : nullptr;
  } else {
    pack_hdr_next = nullptr;
    sys_hdr_next = nullptr;
  }
}

void Multiplexor::NextPosAndSCR() { SetPosAndSCR(bytes_out + sector_stride); }

int64_t Multiplexor::RunInDelay() {
  double frame_ticks = 0.0;
  VideoStream *vs = FirstVideo();
  if (vs != nullptr)
    frame_ticks = 27000000.0 / vs->FrameRate();
  int64_t run_in;
  if (run_in_frames != 0) {
    if (frame_ticks == 0.0) {
      quarn_warn("Run-in specified in frame intervals but no video stream - using 25Hz");
      frame_ticks = 1080000.0;
    }
    run_in = static_cast<int64_t>(run_in_frames * frame_ticks);
  } else {
    uint32_t prefill = 0;
    for (ElementaryStream *s : video_streams) {
      if (profile == 6 || profile == 7)
        prefill += static_cast<uint32_t>(s->BufferSize() * 1.1);
      else if (vbr_output)
        prefill += s->BufferSize() / 2;
      else
        prefill += (2 * s->BufferSize()) / 3;
    }
    for (ElementaryStream *s : audio_streams)
      prefill += (3 * s->BufferSize()) / 4;
    ByteposTimecode(prefill, run_in);
    // A stream may rely on the whole start-up fill of its buffer: a shorter
    // run-in makes its first pictures late however fast the multiplex runs.
    // Rounded up to whole frames so that rounding cannot undo it.
    int64_t fill = StartUpFillTicks();
    if (fill > run_in) {
      if (frame_ticks == 0.0)
        return fill;
      return static_cast<int64_t>(frame_ticks * std::ceil(fill / frame_ticks));
    }
  }
  if (frame_ticks != 0.0)
    run_in = static_cast<int64_t>(frame_ticks * static_cast<int>(run_in / frame_ticks + 0.5));
  return run_in;
}

int64_t Multiplexor::StartUpFillTicks() const {
  if (profile == 6 || profile == 7)
    return 0;  // stills: each picture has its own fill time
  int64_t longest = 0;
  for (ElementaryStream *s : video_streams) {
    const VideoStream *vs = static_cast<const VideoStream *>(s);
    // The buffer the stream declares (the low bits of its size: an MPEG-2
    // extension may add high ones), at most the one the multiplex fills.
    uint64_t fill_bytes = static_cast<uint64_t>(vs->vbv_size_code) * 2048;
    if (fill_bytes == 0 || fill_bytes > vs->BufferSize())
      fill_bytes = vs->BufferSize();
    uint64_t bits_per_sec = vs->bit_rate_code != 0 ? vs->bit_rate_code * 400ull
                                                   : static_cast<uint64_t>(rate_bytes) * 8;
    int64_t ticks = static_cast<int64_t>((fill_bytes * 8 * 27000000 + bits_per_sec - 1) / bits_per_sec);
    if (ticks > longest)
      longest = ticks;
  }
  return longest;
}

// Bytes per second the streams need at their nominal rates when every
// packet carries the most headers it may: a pack header, the system
// header where every pack has one, buffer fields and both time stamps.
uint32_t Multiplexor::CarryingRate() const {
  uint64_t total = 0;
  for (ElementaryStream *s : all_streams) {
    if (s->min_payload == 0)
      continue;
    uint64_t bytes_per_sec = (s->NominalBitRate() + 7) / 8;
    total += (bytes_per_sec * sector_stride + s->min_payload - 1) / s->min_payload;
  }
  return static_cast<uint32_t>(total);
}

void Multiplexor::Init() {
  quarn_info("SYSTEMS/PROGRAM stream:");
  writer->Open();
  if (index_out != nullptr)
    index_out->Open();

  Pack_struc dummy_pack;
  Sys_header_struc dummy_sys;
  Sys_header_struc *sys_for_min = nullptr;
  writer->CreatePack(&dummy_pack, 0, static_cast<unsigned int>(rate_units50));
  if (sys_header_every_pack) {
    std::vector<MuxStream *> muxstreams;
    AppendMuxStreamsOf(all_streams, muxstreams);
    writer->CreateSysHeader(&dummy_sys, static_cast<unsigned int>(rate_units50), !vbr_output, 1,
                            true, true, muxstreams);
    sys_for_min = &dummy_sys;
  }

  for (ElementaryStream *s : all_streams) {
    switch (s->Kind()) {
    case audio:
      s->SetMaxPacketData(writer->PacketPayload(*s, nullptr, nullptr, false, true, false));
      s->SetMinPacketData(
          writer->PacketPayload(*s, sys_for_min, &dummy_pack, std_in_every_audio, true, false));
      break;
    case video:
      s->SetMaxPacketData(writer->PacketPayload(*s, nullptr, nullptr, false, false, false));
      s->SetMinPacketData(
          writer->PacketPayload(*s, sys_for_min, &dummy_pack, std_in_every_video, true, true));
      break;
    default:
      quarn_error_exit1("INTERNAL: Only audio and video payload calculations implemented!");
    }
    // A stream whose decoder buffer cannot take one full packet could never
    // be sent: the loop would pad forever.
    if (s->BufferSize() <= s->max_payload)
      quarn_error_exit1("Stream %02x: decoder buffer of %u bytes cannot hold a %u-byte packet",
                        s->strm_id, s->BufferSize(), s->max_payload);
  }

  unsigned int nominal_rate_sum = 0;
  for (ElementaryStream *s : all_streams) {
    unsigned int bit_rate = s->NominalBitRate();
    if (bit_rate == 0 && requested_rate == 0)
      quarn_error_exit1("Variable bit-rate stream present: output stream (max) data-rate *must* "
                        "be specified!");
    nominal_rate_sum += bit_rate;
  }
  rate_bytes = static_cast<int32_t>(nominal_rate_sum * 1.0205);
  rate_bytes = (rate_bytes / 50 * 50 + 1250) / 8;
  quarn_info("rough-guess multiplexed stream data rate    : %07d", rate_bytes * 8);
  if (requested_rate != 0)
    quarn_info("target data-rate specified               : %7d", requested_rate * 8);
  const char *rate_source = "specified";
  if (requested_rate == 0) {
    quarn_info("Setting best-guess data rate.");
    rate_source = "best guess";
    // The guess allows 2% for headers; small sectors need more.
    uint32_t carried = CarryingRate();
    if (carried > static_cast<uint32_t>(rate_bytes)) {
      rate_bytes = static_cast<int32_t>(carried);
      rate_source = "streams' rates with their packet headers";
    }
  } else if (requested_rate >= static_cast<unsigned int>(rate_bytes)) {
    quarn_info("Setting specified specified data rate: %7d", requested_rate * 8);
    rate_bytes = static_cast<int32_t>(requested_rate);
  } else {
    quarn_warn("Target data rate lower than computed requirement!");
    quarn_warn("N.b. a 20%% or so discrepancy in variable bit-rate");
    quarn_warn("streams is common and harmless provided no time-outs will occur");
    rate_bytes = static_cast<int32_t>(requested_rate);
  }
  // The smallest rate a pack header can state (one unit of 50 bytes/s).
  if (rate_bytes < 50)
    quarn_error_exit1("Output data rate of %d bytes/sec is too low", rate_bytes);
  // The clock advances at rate_bytes, and the pack headers state the rate in
  // units of 50 bytes/s: a rate between units is rounded up, so that the
  // stated rate is the clock's rate and a decoder reading at it keeps up.
  rate_units50 = (rate_bytes + 49) / 50;
  rate_bytes = rate_units50 * 50;
  quarn_info("Multiplex rate %d bit/s (%s; %d units of 50 bytes/s)", rate_bytes * 8, rate_source,
             rate_units50);

  for (ElementaryStream *s : all_streams) {
    if (!s->NextAU())
      quarn_error_exit1("Stream %02x (%s): no complete access unit found", s->strm_id,
                        s->input.StreamName());
  }
  for (ElementaryStream *s : video_streams)
    static_cast<VideoStream *>(s)->SetMaxStdBufferDelay(static_cast<unsigned int>(rate_bytes));

  int64_t delay = RunInDelay();
  video_delay += delay;
  audio_delay += delay;
  // Audio starts with the first presented picture. Time stamps are
  // offset against the first video DTS, so the audio needs that picture's
  // PTS: for moving video its DTS is 0 and this is PTS - DTS, but a
  // still picture is decoded a buffer-fill time after the start.
  if (!video_streams.empty()) {
    ElementaryStream *vs = video_streams[0];
    audio_delay += vs->BasePTS();
  }
  quarn_info("Run-in delay = %lld Video delay = %lld Audio delay = %lld",
             static_cast<long long>(delay / 300), static_cast<long long>(video_delay / 300),
             static_cast<long long>(audio_delay / 300));
  if (end_pts != 0)
    quarn_info("Multiplexed stream will be ended at %lld seconds playback time\n",
               static_cast<long long>(end_pts / 27000000));
}

}  // namespace quarnkit
