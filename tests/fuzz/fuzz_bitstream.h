// In-memory input of the multiplexer's fuzz targets: a byte range delivered
// in fetches of at most `chunk` bytes, so that short fetches exercise the
// refill paths. The bytes are not copied: they must outlive the stream.
#ifndef QUARN_FUZZ_BITSTREAM_H
#define QUARN_FUZZ_BITSTREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bits.h"

using namespace quarnkit;

class FuzzBitStream : public IBitStream {
public:
  FuzzBitStream(const uint8_t *d, size_t n, unsigned int chunk, const char *name)
      : data(d), size(n), max_chunk(chunk) {
    source_name = name;
    SetBufSize(BUFFER_SIZE);
    scan_byte = 0;
    end_seen = false;
    ReadIntoBuffer(BUFFER_SIZE);
  }
  ~FuzzBitStream() override { Release(); }
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override {
    size_t n = size - pos;
    if (n > count) n = count;
    if (n > max_chunk) n = max_chunk;
    if (n > 0) memcpy(dst, data + pos, n);
    pos += n;
    return static_cast<unsigned int>(n);
  }
  bool SourceAtEnd() override { return pos == size; }

private:
  const uint8_t *data;
  size_t size, pos = 0;
  unsigned int max_chunk;
};

#endif
