// libFuzzer target: whole multiplexes, as the program runs them, of one to
// three in-memory inputs into an in-memory output and index, over every
// profile. The first bytes choose the options, the rest is cut into the
// inputs:
//
//   byte 0  profile (mod 10)
//   byte 1  switches: system header in every pack, VBR, CBR, no split at
//           sequence ends, MPEG-2 syntax, small segments, index, fetch size
//   byte 2  sector size (3 bits), packets per pack (2 bits), rate (3 bits)
//   byte 3  video offset, byte 4 audio offset (signed, 20 ms units)
//   byte 5  run-in frames (low nibble), end after 2n frames (high nibble)
//   byte 6  LPCM parameters (2 bits), subtitle offset (3 bits) and id
//   then per input: a name byte (odd: an LPCM file), a 16-bit big-endian
//   length (0, or past the end: the rest), the bytes.
//
// Refused input ends the library's work with a fatal error: the handler
// turns it into an exception caught here. A multiplex that completes must
// be well formed: whole sectors, each segment starting with a pack header,
// the last ending with the program end code, and index records inside the
// output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_bitstream.h"
#include "fuzz_fatal.h"
#include "interact.h"
#include "multiplexor.h"

using namespace quarnkit;

namespace {

const size_t kOptionBytes = 7;
const size_t kMaxInputs = 3;
// Time stamps in the input may rightly ask for hours of padding; such a
// multiplex is ended here rather than by the fuzzer's time-out.
const size_t kOutputCap = 4u << 20;

struct OutputCapReached {};

class MemoryOutput : public OutputStream {
public:
  int Open() override {
    segments.assign(1, {});
    return 0;
  }
  void Close() override {}
  uint64_t BytesInSegment() override { return segments.back().size(); }
  void NextSegment() override {
    segments.emplace_back();
    ++segment_index;
  }
  void WriteBlock(uint8_t *d, unsigned int len) override {
    total += len;
    if (total > kOutputCap)
      throw OutputCapReached{};
    segments.back().insert(segments.back().end(), d, d + len);
    mixed_blocks = mixed_blocks || (block_bytes != 0 && block_bytes != len);
    block_bytes = len;
  }

  std::vector<std::vector<uint8_t>> segments{1};
  size_t total = 0;
  // The index is written one record a block.
  unsigned int block_bytes = 0;
  bool mixed_blocks = false;
};

struct Options {
  unsigned int profile;
  bool sys_headers, vbr, cbr, no_split, mpeg2, small_segments, with_index;
  unsigned int chunk;
  unsigned int sector_bytes, packets_per_pack, rate_bytes;
  int32_t video_delay, audio_delay;
  int32_t run_in_frames;
  int64_t end_pts;
  unsigned int lpcm_choice;
  long long subtitle_offset;
  signed char subtitle_id;
};

Options ParseOptions(const uint8_t *d) {
  // Sizes the program accepts; 256 with many system header entries is
  // left out as a known fault.
  static const unsigned int kSectors[8] = {2048, 2324, 2352, 4096, 16384, 1024, 512, 768};
  static const unsigned int kRatesKbit[8] = {0, 0, 0, 1150, 2000, 5000, 9800, 64};
  Options o;
  o.profile = d[0] % 10;
  o.sys_headers = d[1] & 1;
  o.vbr = d[1] & 2;
  o.cbr = d[1] & 4;
  o.no_split = d[1] & 8;
  o.mpeg2 = d[1] & 16;
  o.small_segments = d[1] & 32;
  o.with_index = d[1] & 64;
  o.chunk = (d[1] & 128) ? 97 : 1u << 30;
  o.sector_bytes = kSectors[d[2] & 7];
  o.packets_per_pack = 1 + ((d[2] >> 3) & 3);
  o.rate_bytes = kRatesKbit[d[2] >> 5] * 1000 / 8;
  o.video_delay = static_cast<int8_t>(d[3]) * 20 * 27000;
  o.audio_delay = static_cast<int8_t>(d[4]) * 20 * 27000;
  o.run_in_frames = d[5] & 15;
  o.end_pts = static_cast<int64_t>(d[5] >> 4) * 2 * 1080000;
  o.lpcm_choice = d[6] & 3;
  o.subtitle_offset = static_cast<long long>((d[6] >> 2) & 7) * 200 * 27000;
  o.subtitle_id = static_cast<signed char>(0x20 + (d[6] >> 5));
  return o;
}

void Require(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "mux_whole_fuzz: completed multiplex is broken: %s\n", what);
    abort();
  }
}

bool StartsWith(const std::vector<uint8_t> &s, uint8_t code) {
  return s.size() >= 4 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == code;
}

uint64_t Le(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

// Index records are 8 bytes (32-bit position, picture type, segment from 0)
// or 16 bytes (64-bit position, segment from 1, picture type).
void CheckIndex(const MemoryOutput &index, const std::vector<std::vector<uint8_t>> &segments) {
  const std::vector<uint8_t> &records = index.segments[0];
  if (records.empty())
    return;
  const size_t record = index.block_bytes;
  Require(!index.mixed_blocks && (record == 8 || record == 16),
          "index is not written a record at a time");
  const bool wide = record == 16;
  for (size_t at = 0; at < records.size(); at += record) {
    const uint8_t *r = records.data() + at;
    uint64_t pos = wide ? Le(r, 8) : Le(r, 4);
    uint64_t segment = wide ? Le(r + 8, 4) - 1 : r[5];
    unsigned int type = wide ? r[12] : r[4];
    if (getenv("QUARN_FUZZ_LOG") != nullptr)
      fprintf(stderr, "index record %zu: position %llu segment %llu type %u (of %zu segments)\n",
              at / record, static_cast<unsigned long long>(pos),
              static_cast<unsigned long long>(segment), type, segments.size());
    Require(type >= 1 && type <= 4, "index record with a bad picture type");
    Require(segment < segments.size(), "index record names a segment not written");
    Require(pos < segments[segment].size(), "index record points past its segment");
  }
}

void CheckOutput(const MemoryOutput &out, const MemoryOutput *index, unsigned int sector) {
  for (const std::vector<uint8_t> &s : out.segments) {
    Require(s.size() % sector == 0, "segment is not a whole number of sectors");
    Require(StartsWith(s, PACK_START), "segment does not start with a pack header");
  }
  const std::vector<uint8_t> &last = out.segments.back();
  Require(last.size() >= 4 && last[last.size() - 4] == 0 && last[last.size() - 3] == 0 &&
              last[last.size() - 2] == 1 && last[last.size() - 1] == ISO11172_END,
          "output does not end with the program end code");
  if (index != nullptr)
    CheckIndex(*index, out.segments);
}

// Cuts the bytes after the options into inputs; the last takes the rest.
std::vector<IBitStream *> CutInputs(const uint8_t *d, size_t n, unsigned int chunk) {
  std::vector<IBitStream *> inputs;
  while (n >= 3 && inputs.size() < kMaxInputs) {
    const char *name = (d[0] & 1) ? "fuzz.lpcm" : "fuzz.m2v";
    size_t len = static_cast<size_t>(d[1]) << 8 | d[2];
    d += 3;
    n -= 3;
    if (len == 0 || len > n || inputs.size() + 1 == kMaxInputs)
      len = n;
    inputs.push_back(new FuzzBitStream(d, len, chunk, name));
    d += len;
    n -= len;
  }
  return inputs;
}

void FreeParams(MultiplexJob &job) {
  for (VideoParams *p : job.video_param_list) delete p;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
}

void RunMultiplex(MultiplexJob &job, const Options &o) {
  MemoryOutput out, index;
  try {
    Multiplexor mux(job, out, o.with_index ? &index : nullptr);
    if (o.small_segments)
      mux.segment_limit_bytes = 24 * 1024;
    mux.end_pts = o.end_pts;
    mux.Multiplex();
    CheckOutput(out, o.with_index ? &index : nullptr, mux.sector_size);
  } catch (const Refused &) {
  } catch (const OutputCapReached &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InstallRefusalHandler();
  if (size < kOptionBytes + 3)
    return 0;
  const Options o = ParseOptions(data);
  std::vector<IBitStream *> inputs =
      CutInputs(data + kOptionBytes, size - kOptionBytes, o.chunk);

  MultiplexJob job;
  job.format_code = o.profile;
  job.sys_header_all_packs = o.sys_headers;
  job.force_vbr = o.vbr;
  job.force_cbr = o.cbr;
  job.no_seq_end_split = o.no_split;
  job.mpeg_syntax = o.mpeg2 ? 2 : 1;
  job.sector_bytes = o.sector_bytes;
  job.packets_per_pack = o.packets_per_pack;
  job.target_rate = o.rate_bytes;
  job.video_delay = o.video_delay;
  job.audio_delay = o.audio_delay;
  job.run_in_frames = o.run_in_frames;
  static const unsigned int kLpcm[4][3] = {{48000, 2, 16}, {96000, 6, 24}, {48000, 1, 20},
                                           {96000, 7, 16}};
  const unsigned int *lp = kLpcm[o.lpcm_choice];
  job.lpcm_param_list.push_back(LpcmParams::Checked(lp[0], lp[1], lp[2]));
  job.subtitle_param_list.push_back(
      SubtitleStreamParams::Checked(o.subtitle_offset, o.subtitle_id));

  try {
    job.SetupInputStreams(inputs);
  } catch (const Refused &) {
    // Identification deletes the inputs it does not recognise before it
    // refuses; the recognised ones are still the job's.
    for (JobStream *js : job.stream_list) delete js->bit_stream;
    FreeParams(job);
    return 0;
  }
  RunMultiplex(job, o);
  for (IBitStream *bs : inputs) delete bs;
  FreeParams(job);
  return 0;
}
