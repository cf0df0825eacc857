// Streams the multiplexor writes on its own account: padding and the DVD
// private stream 2 that carries navigation data.
#ifndef QUARNWEAVE_PADSTRM_H
#define QUARNWEAVE_PADSTRM_H

#include "inputstrm.h"

namespace quarnkit {

class PaddingStream : public MuxStream {
public:
  PaddingStream() { MuxStream::Init(0xBE, 0, 0, 0, false, false); }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
};

// VCD audio sectors end in 20 zero bytes; so does the padding sector that
// carries the audio system header.
class VCDAPadStream : public MuxStream {
public:
  VCDAPadStream() { MuxStream::Init(0xBE, 0, 0, 20, false, false); }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
};

class DVDPriv2Stream : public MuxStream {
public:
  DVDPriv2Stream() { MuxStream::Init(0xBF, 0, 0, 0, false, false); }
  unsigned int ReadPacketPayload(uint8_t *dst, unsigned int to_read) override;
};

}  // namespace quarnkit

#endif
