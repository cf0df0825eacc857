// Builders of small synthetic audio-like inputs whose frame boundaries are
// known, and a multiplexor over in-memory inputs for the stream tests.
#ifndef QUARN_AUDIO_TEST_SUPPORT_H
#define QUARN_AUDIO_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "multiplexor.h"
#include "mux_test_support.h"

using namespace quarnkit;

// One MPEG audio frame header (ISO/IEC 11172-3 2.4.1.3) followed by zero
// bytes up to `bytes`.
void AppendMpaFrame(std::vector<uint8_t> &out, unsigned version, unsigned layer_field,
                    unsigned rate_index, unsigned freq, unsigned padding, unsigned bytes);
// An AC3 syncinfo (A/52 5.3.1) padded to `bytes`.
void AppendAc3Frame(std::vector<uint8_t> &out, unsigned fscod, unsigned frmsizecod,
                    unsigned bytes);
// A DTS frame header (ETSI TS 102 114 5.3.1) of FSIZE + 1 bytes.
void AppendDtsFrame(std::vector<uint8_t> &out, unsigned nblks, unsigned fsize, unsigned sfreq,
                    unsigned rate);
// The framed audio kinds at 48 kHz, for tests that damage their streams:
// MPEG audio Layer II at 192 kbit/s, AC3 at 192 kbit/s, DTS of 512 samples
// a frame.
struct FramedKind {
  const char *name;
  const char *file;
  uint8_t stream_id;          // of the packets carrying it
  unsigned sub_header;        // bytes before the frames in each packet
  unsigned frame_bytes;
  unsigned other_rate_bytes;  // of a frame at the other sample rate
  int64_t frame_ticks;        // 27 MHz
};
extern const FramedKind kMpaLayer2, kAc3, kDts;
// A frame whose body is a pattern of `seed` that never forms a sync word
// of any kind; at the kind's other sample rate (32 kHz, 44.1 kHz for
// MPEG audio, 24 kHz for DTS) when asked.
void AppendKindFrame(std::vector<uint8_t> &out, const FramedKind &kind, unsigned seed,
                     bool other_rate = false);
// A frame-long block whose header has a reserved code (MPEG audio: bit
// rate 15, AC3: fscod 3, DTS: SFREQ 4).
void AppendReservedFrame(std::vector<uint8_t> &out, const FramedKind &kind);
// The frames a stream carries in a checked multiplex, sub-headers removed.
struct CheckedSegment;
std::vector<uint8_t> CarriedFrames(const CheckedSegment &seg, const FramedKind &kind);

// A "SUBTITLE" record holding `payload` (whose first byte is the recorded
// sub-stream id).
void AppendSubtitle(std::vector<uint8_t> &out, double seconds, const std::vector<uint8_t> &payload,
                    uint32_t version = 0x30000, uint32_t extra_header = 0,
                    uint32_t time_90khz = 0, const char *magic = "SUBTITLE");

// A job and multiplexor over in-memory inputs, writing one output (no
// split at sequence ends); everything is freed with it.
struct TestMux {
  TestMux(unsigned format, std::vector<std::pair<std::vector<uint8_t>, std::string>> inputs,
          unsigned target_rate = 0, unsigned end_seconds = 0);
  ~TestMux();
  ElementaryStream &Stream(size_t i) { return *mux->all_streams[i]; }
  // Runs the multiplex; the checked output.
  std::vector<uint8_t> Run();

  MultiplexJob job;
  MemOutputStream out;
  std::vector<IBitStream *> bit_streams;
  std::unique_ptr<Multiplexor> mux;
};

#endif
