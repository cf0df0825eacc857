#include "format_rules.h"

#include "video_checker.h"

namespace quarncheck {

bool parse_format(const std::string &name, Format *format) {
  static const struct { const char *name; Format format; } kNames[] = {
      {"generic", Format::Generic}, {"vcd", Format::Vcd}, {"svcd", Format::Svcd},
      {"dvd", Format::Dvd}, {"atsc", Format::Atsc}};
  for (const auto &n : kNames)
    if (name == n.name) {
      *format = n.format;
      return true;
    }
  return false;
}

const char *format_name(Format format) {
  switch (format) {
    case Format::Vcd: return "vcd";
    case Format::Svcd: return "svcd";
    case Format::Dvd: return "dvd";
    case Format::Atsc: return "atsc";
    default: return "generic";
  }
}

void FormatRules::check_video_sequence(const VideoChecker &, Report &, uint64_t,
                                       const std::string &) const {}
void FormatRules::check_gop(const VideoChecker &, Report &, uint64_t, const std::string &,
                            unsigned, unsigned) const {}
void FormatRules::check_program(const ProgramFacts &, Report &) const {}
void FormatRules::check_audio(const std::string &, unsigned, unsigned, unsigned, Report &,
                              uint64_t, const std::string &) const {}

Format guess_format(const ProgramFacts *, const VideoChecker *) { return Format::Generic; }

}  // namespace quarncheck
