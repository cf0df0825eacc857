// A system target decoder model of our own, on top of the independent
// sector reader: per elementary stream (video and MPEG audio), payload
// bytes enter the decoder buffer as they arrive at the pack's mux rate from
// the pack's SCR, and each access unit (a picture with the headers before
// it, an audio frame) leaves the buffer whole at its decoding time. The
// times come from the PES headers; a picture or frame without a stamp
// follows the one before it by its frame period. It shares no code with
// the writer.
#ifndef QUARN_STD_MODEL_H
#define QUARN_STD_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct StdStreamReport {
  uint8_t id = 0;
  uint32_t buffer_bytes = 0;    // as declared (PES buffer fields or system header)
  size_t access_units = 0;
  uint32_t peak_fill = 0;       // the most the buffer held
  int64_t min_slack = 0;        // least time (27 MHz) between an unit's arrival and its decoding
};

struct StdReport {
  std::string parse_error;       // empty when the stream parsed
  std::vector<StdStreamReport> streams;
  std::vector<std::string> violations;
};

// Whether `file` is one or more packs of `sector_size` bytes; the last may
// be followed by a lone 4-byte end code. mpeg is 1 or 2.
StdReport CheckStd(const std::vector<uint8_t> &file, size_t sector_size, int mpeg);

// The pack header's syntax (1 or 2) and the distance from the first pack
// header to the second (0 if there is no second): the usual sector size.
int DetectMpeg(const std::vector<uint8_t> &file);
size_t DetectSectorSize(const std::vector<uint8_t> &file);

#endif
