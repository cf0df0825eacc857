#include "elemstrmwriter.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

namespace {

constexpr int kInitialFragmentBytes = 32768;

}  // namespace

ElemStrmWriter::~ElemStrmWriter() {}

OutputFragBuf::~OutputFragBuf() {}

ElemStrmFragBuf::ElemStrmFragBuf(ElemStrmWriter &w) : writer(w), buffer(nullptr), buffer_size(0) {
  ResetBuffer();
}

ElemStrmFragBuf::~ElemStrmFragBuf() { free(buffer); }

void ElemStrmFragBuf::AdjustBuffer() {
  // A capacity that would no longer fit the int byte counts is treated like
  // an exhausted heap rather than overflowing.
  void *grown = nullptr;
  if (buffer_size <= INT_MAX / 2) {
    grown = realloc(buffer, static_cast<size_t>(buffer_size) * 2);
  }
  if (grown == nullptr)
    quarn_error_exit1("output buffer memory allocation: out of memory");
  buffer = static_cast<uint8_t *>(grown);
  buffer_size *= 2;
}

void ElemStrmFragBuf::ResetBuffer() {
  outcnt = 8;
  byte_count = 0;
  if (buffer_size == kInitialFragmentBytes)
    return;  // already the initial block: nothing to give back
  buffer_size = kInitialFragmentBytes / 2;
  AdjustBuffer();
}

void ElemStrmFragBuf::PutBits(unsigned value, int n) {
  quarn_assert(n >= 0 && n <= 32);
  if (n <= 0)
    return;
  if (n > 32)
    n = 32;
  if (n < 32)
    value &= (1u << n) - 1;
  if (n < outcnt) {
    pending_bits = (pending_bits << n) | value;
    outcnt -= n;
    return;
  }
  // The byte under way and the new bits as one word of 8 to 39 bits, of
  // which all complete bytes leave at once.
  const int held = 8 - outcnt;  // 0..7
  const int total = held + n;
  const int bytes = total >> 3;
  const uint64_t word =
      (static_cast<uint64_t>(pending_bits & ((1u << held) - 1)) << n) | value;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (buffer_size - byte_count >= 8) {
    // One 8-byte store of the word's leading bytes; what lands past the
    // complete ones lies inside the block and is overwritten later.
    const uint64_t stream_order = __builtin_bswap64(word << (64 - total));
    memcpy(buffer + byte_count, &stream_order, sizeof stream_order);
    byte_count += bytes;
  } else
#endif
  {
    for (int i = 1; i <= bytes; ++i) {
      if (byte_count == buffer_size)
        AdjustBuffer();
      buffer[byte_count++] = static_cast<uint8_t>(word >> (total - 8 * i));
    }
  }
  outcnt = 8 - (total & 7);
  pending_bits = static_cast<uint32_t>(word);  // its low 8 - outcnt bits are the byte under way
}

void ElemStrmFragBuf::FlushBuffer() {
  quarn_assert(outcnt == 8);
  writer.WriteOutBytes(buffer, static_cast<unsigned>(byte_count));
  ResetBuffer();
}

void CountOnlyFragBuf::PutBits(unsigned, int n) {
  if (n <= 0)
    return;
  const int t = n + (8 - outcnt);
  byte_count += t / 8;
  outcnt = 8 - (t % 8);
}

void CountOnlyFragBuf::ResetBuffer() {
  outcnt = 8;
  byte_count = 0;
}

void CountOnlyFragBuf::FlushBuffer() { byte_count = 0; }

}  // namespace quarnkit
