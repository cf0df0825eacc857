// An independent reader of our multiplexed output, written from the
// standards' syntax (ISO/IEC 11172-1 2.4.3, ISO/IEC 13818-1 2.5.3) and
// sharing no code with the writer. It splits a segment into fixed-size
// sectors and reports what each one holds.
#ifndef QUARN_PS_CHECKER_H
#define QUARN_PS_CHECKER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CheckedPacket {
  uint8_t id = 0;
  size_t offset = 0;          // of the packet start code, within the segment
  bool has_pts = false, has_dts = false;
  int64_t pts = 0, dts = 0;   // 90 kHz
  bool has_std = false;
  int std_scale = 0, std_size = 0;
  size_t payload_offset = 0;  // within the segment
  std::vector<uint8_t> payload;
};

struct CheckedSector {
  size_t offset = 0;
  bool has_pack = false;
  int64_t scr = 0;            // 27 MHz
  uint32_t mux_rate = 0;      // units of 50 bytes/s
  bool has_sys = false;
  std::vector<uint8_t> sys_ids;
  std::vector<uint32_t> sys_buffer_bytes;  // the buffer bound of each of sys_ids
  std::vector<CheckedPacket> packets;
  bool end_code = false;
  size_t zero_tail = 0;       // zero bytes after the last packet or end code
};

struct CheckedSegment {
  std::vector<CheckedSector> sectors;
  std::string error;          // empty when the segment parsed cleanly
};

CheckedSegment CheckSegment(const std::vector<uint8_t> &seg, size_t sector_size, int mpeg);

// The payload bytes of all packets of one stream id, in order.
std::vector<uint8_t> StreamPayload(const CheckedSegment &seg, uint8_t id);

#endif
