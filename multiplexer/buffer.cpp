/*
 * Queues chunks at the back and expires them from the front, adjusting the byte total.
 */
#include "buffer.h"

namespace quarnkit {

void DecodeBufModel::Queued(unsigned int bytes, int64_t removal_time) {
  in_flight.push_back(DecodeBufEntry{bytes, removal_time});
  queued_bytes += bytes;
}

void DecodeBufModel::Cleaned(int64_t scr) {
  // Relies on chunks queued in removal-time order; one due at 900 still counts at scr 900.
  while (!in_flight.empty() && in_flight.front().remove_at < scr) {
    queued_bytes -= in_flight.front().chunk_bytes;
    in_flight.pop_front();
  }
}

}  // namespace quarnkit
