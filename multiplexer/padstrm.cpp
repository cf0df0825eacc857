/*
 * Supplies payload bytes for streams that have no input: 0xFF from the padding classes, zeros from
 * DVDPriv2Stream, and in full for any length asked.
 */
#include "padstrm.h"

#include <cstring>

namespace quarnkit {

unsigned int PaddingStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  memset(dst, 0xFF, to_read);
  return to_read;
}

unsigned int VCDAPadStream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  memset(dst, 0xFF, to_read);
  return to_read;
}

unsigned int DVDPriv2Stream::ReadPacketPayload(uint8_t *dst, unsigned int to_read) {
  memset(dst, 0x00, to_read);
  return to_read;
}

}  // namespace quarnkit
