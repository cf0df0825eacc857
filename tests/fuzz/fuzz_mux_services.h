// What the multiplexer's fuzz targets need around a single stream: a sink
// that discards sectors, and reading a scanned stream back packet by packet
// as the multiplexing loop does.
#ifndef QUARN_FUZZ_MUX_SERVICES_H
#define QUARN_FUZZ_MUX_SERVICES_H

#include <cstdint>
#include <vector>

#include "inputstrm.h"
#include "outputstrm.h"

using namespace quarnkit;

struct NullOut : OutputStream {
  int Open() override { return 0; }
  void Close() override {}
  uint64_t BytesInSegment() override { return 0; }
  void NextSegment() override {}
  void WriteBlock(uint8_t *, unsigned int) override {}
};

// Reads a scanned stream back until it is complete, each packet after the
// look-ahead the loop keeps before writing a sector.
inline void Drain(ElementaryStream &s, unsigned int area) {
  std::vector<uint8_t> packet(area);
  if (!s.NextAU())
    return;
  while (!s.MuxCompleted()) {
    s.AUBufferLookaheadFill(1);
    s.ReadPacketPayload(packet.data(), area);
  }
}

#endif
