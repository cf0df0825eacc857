/*
 * Builds MPEG audio, AC3 and DTS frames and subtitle records byte by byte, multiplexes them in
 * memory and picks the carried audio back out of the checked result. The append functions add to
 * the end of a caller's buffer, which becomes an input of TestMux. Its constructor sets up the job
 * and the multiplexor, Run() does the multiplexing and returns the first segment, and
 * CarriedFrames() joins the payloads of a parsed segment for comparison with what was put in.
 */
#include "audio_test_support.h"

#include <cstring>

#include "ps_checker.h"
#include "quarn_logging.h"

// The size is the caller's and is not worked out from the rate fields; below 4 the resize would
// cut the header. Version 3, layer field 2, rate index 10 and freq 1 give the bytes FF FD A4 44.
void AppendMpaFrame(std::vector<uint8_t> &out, unsigned version, unsigned layer_field,
                    unsigned rate_index, unsigned freq, unsigned padding, unsigned bytes) {
  size_t start = out.size();
  out.push_back(0xFF);
  out.push_back(static_cast<uint8_t>(0xE0 | version << 3 | layer_field << 1 | 1));
  out.push_back(static_cast<uint8_t>(rate_index << 4 | freq << 2 | padding << 1));
  out.push_back(0x44);  // joint stereo
  out.resize(start + bytes, 0);
}

void AppendAc3Frame(std::vector<uint8_t> &out, unsigned fscod, unsigned frmsizecod,
                    unsigned bytes) {
  size_t start = out.size();
  const uint8_t head[] = {0x0B, 0x77, 0x12, 0x34,
                          static_cast<uint8_t>(fscod << 6 | frmsizecod), 0x40};
  out.insert(out.end(), head, head + sizeof head);
  out.resize(start + bytes, 0);
}

void AppendDtsFrame(std::vector<uint8_t> &out, unsigned nblks, unsigned fsize, unsigned sfreq,
                    unsigned rate) {
  size_t start = out.size();
  const uint8_t sync[] = {0x7F, 0xFE, 0x80, 0x01};
  out.insert(out.end(), sync, sync + 4);
  // FTYPE 1, SHORT 31, CPF 0, NBLKS 7, FSIZE 14, AMODE 6 (2), SFREQ 4,
  // RATE 5, five flag bits: 48 bits after the sync word.
  uint64_t bits = 1ull << 47 | 31ull << 42 | static_cast<uint64_t>(nblks) << 34 |
                  static_cast<uint64_t>(fsize) << 20 | 2ull << 14 |
                  static_cast<uint64_t>(sfreq) << 10 | static_cast<uint64_t>(rate) << 5;
  // Most significant byte first. FSIZE holds the frame size less one, so fsize 1000 makes a frame
  // of 1001 bytes.
  for (int i = 5; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  out.resize(start + fsize + 1, 0);
}

// The two sizes before the last number are the frame bytes at the usual and at the other sampling
// rate, and must agree with AppendKindFrame(): 576 at 48 kHz and 626 at 44.1 kHz here.
const FramedKind kMpaLayer2 = {"mpa_layer2", "a.mp2", 0xC0, 0, 576, 626, 648000};
const FramedKind kAc3 = {"ac3", "a.ac3", 0xBD, 4, 768, 1152, 864000};
const FramedKind kDts = {"dts", "a.dts", 0xBD, 4, 1001, 1001, 288000};

namespace {
// Bytes below 0x77 that rise by one: no 0xFF (MPEG audio), 0x0B 0x77 (AC3)
// or 0x7F 0xFE (DTS) among them.
void FillBody(std::vector<uint8_t> &out, size_t from, unsigned seed) {
  // The index counts from the start of the whole buffer, so a body depends on the frame's position
  // as well as on its seed.
  for (size_t i = from; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>((seed * 7 + i) % 0x77);
}
}  // namespace

// The kind is told by address, so callers must pass one of the constants above; a copy would be
// built as DTS.
void AppendKindFrame(std::vector<uint8_t> &out, const FramedKind &kind, unsigned seed,
                     bool other_rate) {
  size_t start = out.size();
  if (&kind == &kMpaLayer2)
    AppendMpaFrame(out, 3, 2, 10, other_rate ? 0 : 1, 0, other_rate ? 626 : 576);
  else if (&kind == &kAc3)
    AppendAc3Frame(out, other_rate ? 2 : 0, 20, other_rate ? 1152 : 768);
  else
    AppendDtsFrame(out, 15, 1000, other_rate ? 12 : 13, 15);
  // The first 10 bytes are left alone because the DTS header fills them all: 4 of sync and 6 of
  // fields.
  FillBody(out, start + 10, seed);
}

// The same sizes as ordinary frames, but with a code the standards do not allow: bit rate index
// 15, fscod 3 or SFREQ 4.
void AppendReservedFrame(std::vector<uint8_t> &out, const FramedKind &kind) {
  size_t start = out.size();
  if (&kind == &kMpaLayer2)
    AppendMpaFrame(out, 3, 2, 15, 1, 0, 576);
  else if (&kind == &kAc3)
    AppendAc3Frame(out, 3, 20, 768);
  else
    AppendDtsFrame(out, 15, 1000, 4, 15);
  FillBody(out, start + 10, 99);
}

// Frames split over packets come back whole, as payloads are joined in order without their
// sub-header. Only the stream id is compared, so AC3 and DTS in one segment, both 0xBD, would be
// mixed.
std::vector<uint8_t> CarriedFrames(const CheckedSegment &seg, const FramedKind &kind) {
  std::vector<uint8_t> frames;
  for (const CheckedSector &sec : seg.sectors)
    for (const CheckedPacket &p : sec.packets)
      if (p.id == kind.stream_id && p.payload.size() >= kind.sub_header)
        frames.insert(frames.end(), p.payload.begin() + kind.sub_header, p.payload.end());
  return frames;
}

namespace {
void Le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

void AppendSubtitle(std::vector<uint8_t> &out, double seconds, const std::vector<uint8_t> &payload,
                    uint32_t version, uint32_t extra_header, uint32_t time_90khz,
                    const char *magic) {
  out.insert(out.end(), magic, magic + 8);
  // The header length counts itself and what follows up to the payload, but not the 8 magic bytes:
  // 4 + 4 + 4 + 4 + 8 = 24.
  Le32(out, 24 + extra_header);
  Le32(out, version);
  Le32(out, static_cast<uint32_t>(payload.size()));
  Le32(out, time_90khz);
  uint64_t bits;
  memcpy(&bits, &seconds, 8);
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  out.resize(out.size() + extra_header, 0xEE);
  out.insert(out.end(), payload.begin(), payload.end());
}

TestMux::TestMux(unsigned format,
                 std::vector<std::pair<std::vector<uint8_t>, std::string>> inputs,
                 unsigned target_rate, unsigned end_seconds) {
  quarn_default_handler_verbosity(0);
  job.format_code = format;
  job.target_rate = target_rate;
  job.end_seconds = end_seconds;
  job.no_seq_end_split = true;  // one output, as the program makes of a plain name
  for (auto &in : inputs)
    bit_streams.push_back(new MemBitStream(in.first, in.second, 3000));
  // Setup works on a copy, so bit_streams remains the list the destructor frees.
  std::vector<IBitStream *> copy = bit_streams;
  job.SetupInputStreams(copy);
  mux.reset(new Multiplexor(job, out, nullptr));
}

TestMux::~TestMux() {
  // The multiplexor goes first, since it was built on the job whose streams and parameters are
  // deleted next.
  mux.reset();
  for (IBitStream *bs : bit_streams) delete bs;
  for (VideoParams *p : job.video_param_list) delete p;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
}

std::vector<uint8_t> TestMux::Run() {
  mux->Multiplex();
  return out.segments[0];
}
