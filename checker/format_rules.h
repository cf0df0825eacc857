// The rules of an authoring format (VCD, SVCD, DVD, ATSC) or, for any
// stream, of its MPEG-2 profile and level: sizes, frame rates, aspect
// codes, rates, buffers, group-of-pictures lengths, packs and audio.
#ifndef QUARN_CHECK_FORMAT_RULES_H
#define QUARN_CHECK_FORMAT_RULES_H

#include <cstdint>
#include <string>

#include "check_report.h"

namespace quarncheck {

class VideoChecker;

enum class Format { Generic, Vcd, Svcd, Dvd, Atsc };

// "vcd", "svcd", "dvd", "atsc", "generic"; false for any other name.
bool parse_format(const std::string &name, Format *format);
const char *format_name(Format format);

struct ProgramFacts {  // what a program stream shows of itself
  bool mpeg2 = false;
  uint64_t packs = 0;
  uint64_t pack_size = 0;       // when all packs but the last have it, else 0
  unsigned mux_rate = 0;        // units of 50 bytes/s, the largest seen
  bool navigation_packs = false;  // private stream 2 packets
};

class FormatRules {
 public:
  explicit FormatRules(Format format) : format_(format) {}
  Format format() const { return format_; }

  void check_video_sequence(const VideoChecker &video, Report &report, uint64_t offset,
                            const std::string &where) const;
  void check_gop(const VideoChecker &video, Report &report, uint64_t offset,
                 const std::string &where, unsigned pictures, unsigned fields) const;
  void check_program(const ProgramFacts &facts, Report &report) const;
  // kind: "mpeg-audio", "ac3", "dts", "lpcm"; rate in Hz, bit rate in bit/s.
  void check_audio(const std::string &kind, unsigned layer, unsigned rate, unsigned bit_rate,
                   Report &report, uint64_t offset, const std::string &where) const;

 private:
  Format format_;
};

// The format a stream most likely is, from its packs and its video.
Format guess_format(const ProgramFacts *program, const VideoChecker *video);

}  // namespace quarncheck

#endif
