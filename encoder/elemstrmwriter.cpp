#include "elemstrmwriter.h"

#include <climits>
#include <cstdlib>

#include "quarn_assert.h"
#include "quarn_logging.h"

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
  while (n >= outcnt) {
    // outcnt is 1..8, so neither shift reaches the word size.
    pending_bits = (pending_bits << outcnt) | (value >> (n - outcnt));
    if (byte_count == buffer_size)
      AdjustBuffer();
    buffer[byte_count++] = static_cast<uint8_t>(pending_bits);
    n -= outcnt;
    outcnt = 8;
  }
  if (n > 0) {
    pending_bits = (pending_bits << n) | value;
    outcnt -= n;
  }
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
