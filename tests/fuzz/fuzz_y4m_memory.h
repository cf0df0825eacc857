// Fuzz bytes as a YUV4MPEG2 callback source: reads are served from memory
// and report the bytes they could not fill, as the reader's contract asks.
#ifndef QUARN_FUZZ_Y4M_MEMORY_H
#define QUARN_FUZZ_Y4M_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Y4mMemorySource {
  const uint8_t *data;
  size_t size, position;
};

inline int ReadY4mMemory(void *opaque, void *buf, size_t len) {
  auto *in = static_cast<Y4mMemorySource *>(opaque);
  const size_t n = len < in->size - in->position ? len : in->size - in->position;
  if (n > 0)
    memcpy(buf, in->data + in->position, n);
  in->position += n;
  return static_cast<int>(len - n);
}

#endif
