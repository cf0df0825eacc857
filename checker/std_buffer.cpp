/*
 * Models the buffer by two byte counts, in and out, with queues of packets and of access units
 * waiting to be decoded. packet() adds bytes and their arrival, access_unit() gives a unit its
 * decoding time by looking up those packets, and settle() removes the units that are due and then
 * judges the fullness. Packets must therefore be reported before the units they carry, and units
 * in stream order.
 */
#include "std_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarncheck {

// Time stamps are counted at 90 kHz; a tick either way is rounding.
static const double kTolerance = 2.0 / 90000;

void StdBuffer::packet(uint64_t es_begin, uint64_t es_end, double arrival, uint64_t file_offset,
                       bool has_pts, double pts, bool has_dts, double dts) {
  packets_.push_back({es_begin, es_end, arrival, file_offset, has_pts, false,
                      has_dts ? dts : pts});
  bytes_in_ = es_end;
}

StdBuffer::Packet *StdBuffer::packet_holding(uint64_t es_offset) {
  for (auto it = packets_.rbegin(); it != packets_.rend(); ++it)
    if (it->begin <= es_offset && es_offset < it->end) return &*it;
  return nullptr;
}

void StdBuffer::access_unit(const AccessUnit &au) {
  Packet *stamp = packet_holding(au.stamp_offset);
  double decode;
  // A stamp times one unit only. If two units share a packet stamped 1.00 s and last 0.04 s each,
  // the first decodes at 1.00 and the second at 1.04.
  if (stamp && stamp->stamped && !stamp->claimed) {
    stamp->claimed = true;
    decode = stamp->decode;
    timed_ = true;
  } else if (timed_) {
    decode = next_decode_;
  } else {
    // Nothing to time it by yet: it leaves as it arrives.
    last_unit_end_ = au.end;
    bytes_out_ = std::max(bytes_out_, au.end);
    return;
  }
  next_decode_ = decode + au.duration;
  // Without a packet for its first byte the unit's arrival is taken as its decoding time, so it
  // cannot count as held too long.
  const Packet *first = packet_holding(au.start);
  units_.push_back({au.start, au.end, decode, first ? first->arrival : decode,
                    first ? first->file_offset : (stamp ? stamp->file_offset : 0)});
  last_unit_end_ = au.end;
}

void StdBuffer::trim() {
  // Packets stay until the oldest waiting unit no longer needs their arrival times; the newest
  // packet is kept in any case.
  uint64_t keep_from = units_.empty() ? last_unit_end_ : std::min(units_.front().start, last_unit_end_);
  while (packets_.size() > 1 && packets_.front().end <= keep_from) packets_.pop_front();
}

void StdBuffer::settle(double now) {
  while (!units_.empty()) {
    const Unit &u = units_.front();
    // A unit whose bytes are not all in stays queued even when it is due. Once its last packet
    // comes, that packet's arrival shows how late it was.
    if (u.end > bytes_in_ || u.decode > now) break;
    const Packet *last = packet_holding(u.end - 1);
    const double complete = last ? last->arrival : now;
    if (complete > u.decode + kTolerance)
      report_.add("std-underflow", u.file_offset, name_,
                  format_string("buffer underflow: an access unit decoded at %.4f s is not "
                                "complete until %.4f s (%.1f ms late)",
                                u.decode, complete, (complete - u.decode) * 1000));
    if (u.decode - u.first_arrival > 1.0 + kTolerance)
      report_.add("std-held", u.file_offset, name_,
                  format_string("data held %.3f s in the buffer, more than 1 s (arrived "
                                "%.4f s, decoded %.4f s)",
                                u.decode - u.first_arrival, u.first_arrival, u.decode));
    bytes_out_ = std::max(bytes_out_, u.end);
    units_.pop_front();
  }
  trim();
  const double fullness = bytes_in_ > bytes_out_ ? (double)(bytes_in_ - bytes_out_) : 0;
  peak_ = std::max(peak_, fullness);
  // The closing settle at infinity has no place on a time axis, so it is not plotted.
  if (sink_ && now < std::numeric_limits<double>::infinity())
    sink_->on_buffer(name_, now, fullness, size_);
  // A size of 0 means none was declared and turns the overflow check off; a buffer exactly full is
  // still within bounds.
  if (size_ > 0 && fullness > size_) {
    if (!overflowing_) {
      overflowing_ = true;
      overflow_ = {now, now, fullness, packets_.empty() ? 0 : packets_.back().file_offset};
    }
    overflow_.last = std::isinf(now) ? overflow_.last : now;
    overflow_.worst = std::max(overflow_.worst, fullness);
  } else {
    end_overflow();
  }
}

// One violation per spell of overflow, with how long and how far.
void StdBuffer::end_overflow() {
  if (!overflowing_) return;
  overflowing_ = false;
  report_.add("std-overflow", overflow_.offset, name_,
              format_string("buffer overflow from %.4f s to %.4f s: up to %.0f bytes in a "
                            "%.0f-byte buffer (%.0f over)",
                            overflow_.first, overflow_.last, overflow_.worst, size_,
                            overflow_.worst - size_));
}

void StdBuffer::finish() {
  // Infinity makes every complete unit due. A spell of overflow that is still open afterwards is
  // reported by the next call.
  settle(std::numeric_limits<double>::infinity());
  end_overflow();
}

}  // namespace quarncheck
