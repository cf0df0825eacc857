// The system target decoder's buffer of one elementary stream: payload
// bytes enter when their packet has arrived (its pack's SCR plus its
// position at the mux rate) and each access unit leaves whole at its
// decoding time, from its packet's DTS or PTS or, without one, the
// previous unit's time plus its duration. The buffer must not overflow,
// every unit must be whole at its decoding time, and no byte may stay
// longer than one second.
#ifndef QUARN_CHECK_STD_BUFFER_H
#define QUARN_CHECK_STD_BUFFER_H

#include <deque>
#include <string>

#include "check_report.h"
#include "quarncheck.h"
#include "video_checker.h"

namespace quarncheck {

class StdBuffer {
 public:
  StdBuffer(Report &report, std::string name, BufferSink *sink)
      : report_(report), name_(std::move(name)), sink_(sink) {}

  void set_size(double bytes) { size_ = bytes; }
  double size() const { return size_; }
  // A packet's payload, bytes [es_begin, es_end) of the stream, all in by
  // `arrival`. Call before its access units are reported.
  void packet(uint64_t es_begin, uint64_t es_end, double arrival, uint64_t file_offset,
              bool has_pts, double pts, bool has_dts, double dts);
  void access_unit(const AccessUnit &unit);
  // Removes what has been decoded by `now` and checks the fullness.
  void settle(double now);
  void finish();

  double peak() const { return peak_; }

 private:
  struct Packet {
    uint64_t begin, end;
    double arrival;
    uint64_t file_offset;
    bool stamped, claimed;
    double decode;  // DTS, or PTS without one
  };
  struct Unit {
    uint64_t start, end;
    double decode, first_arrival;
    uint64_t file_offset;
  };
  Packet *packet_holding(uint64_t es_offset);
  void trim();
  void end_overflow();

  Report &report_;
  std::string name_;
  BufferSink *sink_;
  double size_ = 0;  // 0: not declared
  std::deque<Packet> packets_;
  std::deque<Unit> units_;
  uint64_t bytes_in_ = 0, bytes_out_ = 0;
  uint64_t last_unit_end_ = 0;
  bool timed_ = false;
  double next_decode_ = 0;
  bool overflowing_ = false;
  struct {
    double first, last, worst;
    uint64_t offset;
  } overflow_ = {0, 0, 0, 0};
  double peak_ = 0;
};

}  // namespace quarncheck

#endif
