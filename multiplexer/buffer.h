// Model of a decoder's input (STD) buffer: bytes enter when packetised and
// leave at the decoding time of the access unit they belong to.
#ifndef QUARNWEAVE_BUFFER_H
#define QUARNWEAVE_BUFFER_H

#include <cstdint>
#include <deque>

namespace quarnkit {

struct DecodeBufEntry {
  uint32_t chunk_bytes;
  int64_t remove_at;
};

class DecodeBufModel {
public:
  void Init(unsigned int capacity) { buf_capacity = capacity; in_flight.clear(); queued_bytes = 0; }
  unsigned int Size() const { return buf_capacity; }
  void Queued(unsigned int bytes, int64_t removal_time);
  void Cleaned(int64_t scr);
  int64_t NextChange() const { return in_flight.empty() ? 0 : in_flight.front().remove_at; }
  unsigned int Space() const { return buf_capacity - queued_bytes; }
  void Flushed() { in_flight.clear(); queued_bytes = 0; }

private:
  unsigned int buf_capacity = 0;
  unsigned int queued_bytes = 0;  // sum of the entries' chunk_bytes
  std::deque<DecodeBufEntry> in_flight;
};

}  // namespace quarnkit

#endif
