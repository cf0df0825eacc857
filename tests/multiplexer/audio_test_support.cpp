#include "audio_test_support.h"

#include <cstring>

#include "quarn_logging.h"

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
  for (int i = 5; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  out.resize(start + fsize + 1, 0);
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
                 unsigned target_rate) {
  quarn_default_handler_verbosity(0);
  job.format_code = format;
  job.target_rate = target_rate;
  for (auto &in : inputs)
    bit_streams.push_back(new MemBitStream(in.first, in.second, 3000));
  std::vector<IBitStream *> copy = bit_streams;
  job.SetupInputStreams(copy);
  mux.reset(new Multiplexor(job, out, nullptr));
}

TestMux::~TestMux() {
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
