// libFuzzer target: stream identification of arbitrary bytes and, for what
// is taken as MPEG video, MPEG audio, AC3, DTS, LPCM or subtitle records,
// scanning into access units and reading them back packet by packet as the
// multiplexing loop does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audiostrm.h"
#include "fuzz_bitstream.h"
#include "fuzz_fatal.h"
#include "fuzz_mux_services.h"
#include "interact.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "videostrm.h"

using namespace quarnkit;

namespace {

// The probes of identification, in its order; true if any matches (so that
// identification will not end the process).
bool Recognised(IBitStream &bs) {
  IBitStreamUndo undo;
  bs.PrepareUndo(undo);
  bool found = LPCMStream::Probe(bs) || (bs.UndoChanges(undo), MPAStream::Probe(bs)) ||
               (bs.UndoChanges(undo), AC3Stream::Probe(bs)) ||
               (bs.UndoChanges(undo), DTSStream::Probe(bs)) ||
               (bs.UndoChanges(undo), VideoStream::Probe(bs)) ||
               (bs.UndoChanges(undo), SUBPStream::Probe(bs));
  bs.UndoChanges(undo);
  return found;
}

// The first sequence header would be refused with a fatal error: a missing
// marker bit, a zero size or aspect ratio code, an unusable frame rate code.
bool HeaderUsable(const uint8_t *d, size_t n) {
  if (n <= 12 || ((d[10] >> 5) & 1) != 1)
    return false;
  unsigned width = d[4] << 4 | d[5] >> 4, height = (d[5] & 15u) << 8 | d[6];
  unsigned aspect = d[7] >> 4, frame_rate_code = d[7] & 15u;
  return width != 0 && height != 0 && aspect != 0 && frame_rate_code >= 1 && frame_rate_code <= 8;
}

// The audio readers end the process (with a message) on inputs they
// refuse: a first header without a usable frame length, and for AC3 and
// DTS a later frame that does not begin where the previous one ends. Those
// refusals are tested elsewhere; here only inputs the scanners must survive
// are fed to them, found by walking the frames as the standards define them.
bool MpaUsable(const uint8_t *d, size_t n) {
  if (n < 4)
    return false;
  unsigned version = (d[1] >> 3) & 3, layer = (d[1] >> 1) & 3;
  unsigned rate = d[2] >> 4, freq = (d[2] >> 2) & 3;
  return version != 1 && layer != 0 && rate != 0 && rate != 15 && freq != 3;
}

bool Ac3Usable(const uint8_t *d, size_t n) {
  for (size_t pos = 0; pos + 2 <= n;) {
    if (d[pos] != 0x0B || d[pos + 1] != 0x77)
      return false;
    unsigned bytes = pos + 5 <= n ? AC3Stream::FrameBytes(d[pos + 4] >> 6, d[pos + 4] & 63)
                                  : AC3Stream::FrameBytes(0, 0);
    if (bytes == 0)
      return false;
    pos += bytes;
  }
  return true;
}

const unsigned kPacketArea = 2000;

bool DtsUsable(const uint8_t *d, size_t n) {
  static const bool rate_ok[16] = {0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0};
  if (n < 10 || !rate_ok[(d[8] >> 2) & 15])
    return false;
  for (size_t pos = 0; pos + 4 <= n;) {
    if (d[pos] != 0x7F || d[pos + 1] != 0xFE || d[pos + 2] != 0x80 || d[pos + 3] != 0x01)
      return false;
    if (pos + 10 > n)
      break;
    unsigned fsize = ((d[pos + 5] & 3u) << 12 | d[pos + 6] << 4 | d[pos + 7] >> 4) + 1;
    if (fsize < 96 || fsize + 4 > kPacketArea)
      return false;
    pos += fsize;
  }
  return true;
}

// Subtitle units larger than a packet are refused; scanning ends at the
// first record that fails its checks.
bool SubtitlesUsable(const uint8_t *d, size_t n) {
  for (size_t pos = 0; pos + 32 <= n;) {
    auto le32 = [&](size_t o) {
      return static_cast<uint32_t>(d[o]) | static_cast<uint32_t>(d[o + 1]) << 8 |
             static_cast<uint32_t>(d[o + 2]) << 16 | static_cast<uint32_t>(d[o + 3]) << 24;
    };
    uint32_t header = le32(pos + 8), version = le32(pos + 12), payload = le32(pos + 16);
    if (memcmp(d + pos, "SUBTITLE", 8) != 0 || (version >> 16) != 3 || header < 24 ||
        header - 24 > 0x7FFF || payload == 0 || payload > 0xFFFF)
      return true;
    if (payload > kPacketArea)
      return false;
    pos += 32 + (header - 24) + payload;
  }
  return true;
}

const unsigned int kFormats[] = {0, 1, 2, 3, 4, 5, 8, 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InstallRefusalHandler();
  if (size < 2)
    return 0;
  // The last byte chooses the fetch size, the profile and whether the
  // input is named as LPCM.
  uint8_t knob = data[size - 1];
  const uint8_t *d = data;
  size_t n = size - 1;
  unsigned int chunk = 1u + knob * 37u;
  bool as_lpcm = (knob & 0xC0) == 0xC0;
  FuzzBitStream *bs = new FuzzBitStream(d, n, chunk, as_lpcm ? "fuzz.lpcm" : "fuzz.m2v");
  if (!Recognised(*bs)) {
    delete bs;
    return 0;
  }
  MultiplexJob job;
  job.format_code = kFormats[knob % 8];
  std::vector<IBitStream *> inputs = {bs};
  job.SetupInputStreams(inputs);
  StreamKind kind = job.stream_list[0]->stream_kind_code;
  if (kind == KIND_MPEG_VIDEO && HeaderUsable(d, n)) {
    // A first picture of a forbidden type is refused while the stream is
    // drained, after the multiplexor is whole: the unwind frees it all.
    try {
      NullOut out;
      Multiplexor mux(job, out, nullptr);
      Drain(*mux.video_streams[0], kPacketArea);
    } catch (const Refused &) {
    }
  } else if (kind != KIND_MPEG_VIDEO) {
    bool usable = (kind == KIND_MPEG_AUDIO && MpaUsable(d, n)) ||
                  (kind == KIND_AC3_AUDIO && Ac3Usable(d, n)) ||
                  (kind == KIND_DTS_AUDIO && DtsUsable(d, n)) ||
                  (kind == KIND_SUBTITLE && SubtitlesUsable(d, n)) || kind == KIND_LPCM_AUDIO;
    if (usable) {
      // A multiplexor without inputs provides the services; the stream
      // under test is made and owned here.
      MultiplexJob empty;
      empty.format_code = job.format_code;
      NullOut out;
      Multiplexor mux(empty, out, nullptr);
      std::unique_ptr<AudioStream> s;
      static const unsigned lpcm[4][3] = {{48000, 2, 16}, {96000, 6, 24}, {48000, 1, 20},
                                          {96000, 7, 16}};
      const unsigned *lp = lpcm[(knob >> 3) & 3];
      LpcmParams lpcm_params(lp[0], lp[1], lp[2]);
      SubtitleStreamParams sub_params((knob & 8) ? 27000000 : 0, (knob & 16) ? 0x21 : -1);
      switch (kind) {
      case KIND_MPEG_AUDIO: s.reset(new MPAStream(*bs, mux)); break;
      case KIND_AC3_AUDIO: s.reset(new AC3Stream(*bs, mux)); break;
      case KIND_DTS_AUDIO: s.reset(new DTSStream(*bs, mux)); break;
      case KIND_LPCM_AUDIO: s.reset(new LPCMStream(*bs, &lpcm_params, mux)); break;
      default: s.reset(new SUBPStream(*bs, &sub_params, mux)); break;
      }
      s->Init(0);
      s->SetMaxPacketData(kPacketArea);
      s->SetMinPacketData(kPacketArea);
      Drain(*s, kPacketArea);
    }
  }
  delete bs;
  for (VideoParams *p : job.video_param_list) delete p;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
  return 0;
}
