// Sink for multiplexed sectors (and for the picture index), implemented by
// the client: a file, numbered segment files, a pipe.
#ifndef QUARNWEAVE_OUTPUTSTRM_H
#define QUARNWEAVE_OUTPUTSTRM_H

#include <cstdint>

namespace quarnkit {

class OutputStream {
public:
  virtual ~OutputStream() {}
  virtual int Open() = 0;
  virtual void Close() = 0;
  virtual uint64_t BytesInSegment() = 0;
  // Closes the current segment and continues in a new one; increments
  // segment_index.
  virtual void NextSegment() = 0;
  virtual void WriteBlock(uint8_t *data, unsigned int len) = 0;
  unsigned int SegmentNum() const { return segment_index; }

  uint32_t segment_index = 0;
};

}  // namespace quarnkit

#endif
