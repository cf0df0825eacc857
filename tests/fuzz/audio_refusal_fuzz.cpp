// libFuzzer target: the audio-like scanners (MPEG audio, AC3, DTS, LPCM,
// subtitle records) over hostile bytes, each forced onto whatever it is
// given, with no check that the bytes look like its format. A scanner may
// refuse its input with a fatal error (the handler makes that an exception
// caught here) or skip damage; it must never read out of bounds or hang.
//
//   byte 0  scanner (mod 5), profile (bits 3-5)
//   byte 1  LPCM parameters (2 bits), subtitle offset and id, fetch size
//   then the stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audiostrm.h"
#include "fuzz_bitstream.h"
#include "fuzz_fatal.h"
#include "fuzz_mux_services.h"
#include "interact.h"
#include "multiplexor.h"

using namespace quarnkit;

namespace {

const unsigned int kFormats[8] = {0, 1, 2, 3, 4, 5, 8, 9};
const unsigned int kPacketArea = 2000;

AudioStream *MakeScanner(unsigned int which, IBitStream &bs, Multiplexor &mux,
                         LpcmParams *lpcm, SubtitleStreamParams *sub) {
  switch (which) {
  case 0: return new MPAStream(bs, mux);
  case 1: return new AC3Stream(bs, mux);
  case 2: return new DTSStream(bs, mux);
  case 3: return new LPCMStream(bs, lpcm, mux);
  default: return new SUBPStream(bs, sub, mux);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InstallRefusalHandler();
  if (size < 2)
    return 0;
  static const unsigned int kLpcm[4][3] = {{48000, 2, 16}, {96000, 6, 24}, {48000, 1, 20},
                                           {96000, 7, 16}};
  const unsigned int *lp = kLpcm[data[1] & 3];
  LpcmParams lpcm(lp[0], lp[1], lp[2]);
  SubtitleStreamParams sub((data[1] & 4) ? 27000000 : 0, (data[1] & 8) ? 0x21 : -1);
  const unsigned int chunk = 1u + (data[1] >> 4) * 331u;
  FuzzBitStream bs(data + 2, size - 2, chunk, "fuzz.audio");

  // A multiplexor without inputs provides the services; the stream under
  // test is made and owned here.
  MultiplexJob empty;
  empty.format_code = kFormats[(data[0] >> 3) & 7];
  NullOut out;
  try {
    Multiplexor mux(empty, out, nullptr);
    std::unique_ptr<AudioStream> s(MakeScanner(data[0] % 5, bs, mux, &lpcm, &sub));
    s->Init(0);
    s->SetMaxPacketData(kPacketArea);
    s->SetMinPacketData(kPacketArea);
    Drain(*s, kPacketArea);
  } catch (const Refused &) {
  }
  return 0;
}
