/*
 * Holds the limits of each format as constant tables and compares what was read from a stream with
 * them, adding a report entry where they disagree. The video check first applies limits of the
 * MPEG standards that hold whatever the format, then those of the chosen format; the generic
 * format has no table and gets the first part only. Group lengths, packs and audio are compared in
 * the same way. The rules object stores nothing but its format, so its checks do not depend on one
 * another's order. A separate function guesses a format from the packs or, without them, from
 * picture size and bit rate.
 */
#include "format_rules.h"

#include <algorithm>
#include <iterator>

#include "video_checker.h"

namespace quarncheck {

// The match is exact and case-sensitive, so "DVD" is refused. On false *format keeps its old
// value, which lets a caller set a default beforehand.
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
    // Generic ends up here too, so every name parse_format accepts comes back unchanged.
    default: return "generic";
  }
}

namespace {

struct Size {
  unsigned width, height;
  unsigned frame_rate_codes;  // bit n: frame_rate_code n allowed
};
// Builds the mask at compile time: codes 1 and 4 give 2 | 16 = 18. A code has to be smaller than
// the number of bits in unsigned, or the shift is undefined.
constexpr unsigned rates(std::initializer_list<unsigned> codes) {
  unsigned m = 0;
  for (unsigned c : codes) m |= 1u << c;
  return m;
}

// The picture sizes and frame rates each format allows.
const Size kVcdSizes[] = {{352, 288, rates({3})}, {352, 240, rates({1, 4})}};
const Size kSvcdSizes[] = {{480, 576, rates({3})}, {480, 480, rates({4})}};
// Size and rate are tied together: the 576- and 288-line pictures go with code 3 (25 frames/s),
// the 480- and 240-line ones with code 4 (30000/1001).
const Size kDvdSizes[] = {{720, 576, rates({3})}, {704, 576, rates({3})}, {352, 576, rates({3})},
                          {352, 288, rates({3})}, {720, 480, rates({4})}, {704, 480, rates({4})},
                          {352, 480, rates({4})}, {352, 240, rates({4})}};
// 1080-line pictures are also coded as 1088 lines with a display
// extension showing 1080; decoders and receivers take both.
const Size kAtscSizes[] = {{1920, 1080, rates({1, 2, 4, 5})}, {1920, 1088, rates({1, 2, 4, 5})},
                           {1280, 720, rates({1, 2, 4, 5, 7, 8})},
                           {704, 480, rates({1, 2, 4, 5, 7, 8})}, {640, 480, rates({1, 2, 4, 5, 7, 8})}};

struct VideoRules {
  bool mpeg2;
  // Points to one of the arrays above. They have no end marker, so size_count must be taken from
  // the same array.
  const Size *sizes;
  size_t size_count;
  double max_bit_rate;      // bit/s
  // 0 turns this check off, as no bit rate lies below it.
  double min_bit_rate;      // constant-rate formats: the least
  double max_buffer;        // bits
  unsigned aspect_codes;    // bit n: aspect code n allowed; 0: any valid
  unsigned max_gop_fields_25, max_gop_fields_30;  // 0: no limit
};

// Null means that the format sets no video limits, and callers return early on it. The tables are
// static, so the pointer stays valid after the call.
const VideoRules *video_rules(Format f) {
  // VCD's 1150 kbit/s is written 1150000 or, rounded up to the field's
  // 400 bit/s units from its 1151929 bit/s, 1152000.
  static const VideoRules kVcd = {false, kVcdSizes, std::size(kVcdSizes), 1152000, 1150000, 20 * 16384.0, 0, 0, 0};
  // The buffer of 112 * 16384 = 1835008 bits equals main level's in kLevels. The group limits
  // count fields: 30 are 15 frames at 25 frames/s, 36 are 18 frames at 30000/1001.
  static const VideoRules kSvcd = {true, kSvcdSizes, std::size(kSvcdSizes), 2600000, 0, 112 * 16384.0,
                                   rates({2, 3}), 30, 36};
  static const VideoRules kDvd = {true, kDvdSizes, std::size(kDvdSizes), 9800000, 0, 112 * 16384.0, rates({2, 3}),
                                  30, 36};
  // ATSC video may declare up to 19.4 Mbit/s (a bit_rate_value of 48500);
  // the 19.39 Mbit/s often quoted is the transport's payload.
  static const VideoRules kAtsc = {true, kAtscSizes, std::size(kAtscSizes), 19400000, 0, 488 * 16384.0, 0, 0, 0};
  switch (f) {
    case Format::Vcd: return &kVcd;
    case Format::Svcd: return &kSvcd;
    case Format::Dvd: return &kDvd;
    case Format::Atsc: return &kAtsc;
    default: return nullptr;
  }
}

struct LevelLimits {
  // The low four bits of profile_and_level; a smaller number is a higher level.
  unsigned level;
  const char *name;
  unsigned width, height;
  // The sample rate counts luminance samples per second. 720 * 576 * 25 is exactly main level's
  // 10368000, and a value equal to its limit passes.
  double frame_rate, sample_rate, bit_rate, buffer;
};
// Main profile's limits by level (Simple profile is Main level's).
const LevelLimits kLevels[] = {
    {10, "low level", 352, 288, 30, 3041280, 4e6, 475136},
    {8, "main level", 720, 576, 30, 10368000, 15e6, 1835008},
    {6, "high-1440 level", 1440, 1152, 60, 47001600, 60e6, 7340032},
    {4, "high level", 1920, 1152, 60, 62668800, 80e6, 9781248},
};

// Needs the sequence extension, so it is called for MPEG-2 video only. A profile_and_level of 0x48
// splits into profile 4 and level 8, Main profile at main level.
void check_level(const VideoChecker &v, Report &report, uint64_t offset, const std::string &where) {
  const unsigned pl = v.sequence_extension().profile_and_level;
  if (pl & 0x80) return;  // escape: profiles outside these tables
  const unsigned profile = (pl >> 4) & 7, level = pl & 15;
  const LevelLimits *limits = nullptr;
  for (const LevelLimits &l : kLevels)
    if (l.level == level) limits = &l;
  // Tested before the profile, so a reserved level is reported even for a profile whose limits are
  // not compared. After this return limits is not null, which the lambda below relies on.
  if (!limits) {
    report.add("profile-level", offset, where, format_string("level %u is reserved", level));
    return;
  }
  if (profile < 1 || profile > 5) {
    report.add("profile-level", offset, where, format_string("profile %u is reserved", profile));
    return;
  }
  if (profile != 4 && profile != 5) return;  // limits of Main and Simple profile only
  // The header holds the low 12 bits of each dimension and the extension the bits above: width 256
  // with width_ext 1 is 256 + 4096 = 4352.
  const unsigned width = v.sequence().width | v.sequence_extension().width_ext << 12;
  const unsigned height = v.sequence().height | v.sequence_extension().height_ext << 12;
  const double fps = v.frame_rate();
  // Each limit is tested by itself, so one sequence can give several entries.
  auto over = [&](const char *what, double value, double limit) {
    if (value > limit)
      report.add("profile-level", offset, where,
                 format_string("%s %.0f above %s's %.0f", what, value, limits->name, limit));
  };
  over("width", width, limits->width);
  over("height", height, limits->height);
  over("frame rate", fps, limits->frame_rate);
  over("luminance sample rate", width * height * fps, limits->sample_rate);
  over("bit rate", v.bit_rate(), limits->bit_rate);
  over("VBV buffer", v.buffer_bits(), limits->buffer);
}

// One entry stands for the whole set of limits, as a single broken one already makes the flag
// untrue; the message prints all the measured values.
void check_constrained(const VideoChecker &v, Report &report, uint64_t offset,
                       const std::string &where) {
  // An MPEG-1 stream that says it keeps the constrained parameters.
  const unsigned w = v.sequence().width, h = v.sequence().height;
  // Each side is rounded up to whole 16-sample macroblocks. 352x288 gives 22 * 18 = 396 and, at 25
  // frames/s, 9900 a second: both exactly at the limit and accepted. 352x240 has 330, which also
  // makes 9900 at 30 frames/s.
  const double mbs = ((w + 15) / 16) * ((h + 15) / 16);
  if (w > 768 || h > 576 || mbs > 396 || mbs * v.frame_rate() > 9900 || v.frame_rate() > 30 ||
      v.bit_rate() > 1856000 || v.buffer_bits() > 20 * 16384.0)
    report.add("constrained", offset, where,
               format_string("constrained_parameters_flag set, but %ux%u at %.3f frames/s, "
                             "%.0f bit/s and a %.0f-bit buffer exceed those parameters",
                             w, h, v.frame_rate(), v.bit_rate(), v.buffer_bits()));
}

}  // namespace

void FormatRules::check_video_sequence(const VideoChecker &v, Report &report, uint64_t offset,
                                       const std::string &where) const {
  // These limits come from the stream's own claims, a level or the constrained flag, so they are
  // checked before the format is looked up and apply to Generic as well.
  if (v.mpeg2())
    check_level(v, report, offset, where);
  else if (v.sequence().constrained)
    check_constrained(v, report, offset, where);
  const VideoRules *rules = video_rules(format_);
  if (!rules) return;
  const char *name = format_name(format_);
  // A wrong MPEG version does not end the check; the remaining limits are still compared, so the
  // report shows all the differences at once.
  if (rules->mpeg2 != v.mpeg2())
    report.add("format", offset, where,
               format_string("%s video must be MPEG-%d", name, rules->mpeg2 ? 2 : 1));
  const unsigned width = v.sequence().width, height = v.sequence().height;
  const unsigned code = v.sequence().frame_rate_code;
  // The rate is judged by the row of the matching size alone. DVD's 720x576 has the mask 8 (code
  // 3), so code 4 gives 8 >> 4 & 1 = 0 and is reported. With no matching size there is no mask to
  // test.
  const Size *size = nullptr;
  for (size_t i = 0; i < rules->size_count; ++i)
    if (rules->sizes[i].width == width && rules->sizes[i].height == height) size = &rules->sizes[i];
  if (!size)
    report.add("format", offset, where,
               format_string("%ux%u is not a %s picture size", width, height, name));
  else if (!(size->frame_rate_codes >> code & 1))
    report.add("format", offset, where,
               format_string("frame_rate_code %u (%.3f frames/s) is not allowed for %ux%u %s",
                             code, v.frame_rate(), width, height, name));
  // Both ends are inclusive: VCD accepts 1150000 to 1152000 bit/s.
  if (v.bit_rate() > rules->max_bit_rate)
    report.add("format", offset, where,
               format_string("bit rate %.0f bit/s above %s's %.0f", v.bit_rate(), name,
                             rules->max_bit_rate));
  else if (v.bit_rate() < rules->min_bit_rate)
    report.add("format", offset, where,
               format_string("bit rate %.0f bit/s below %s's %.0f", v.bit_rate(), name,
                             rules->min_bit_rate));
  if (v.buffer_bits() > rules->max_buffer)
    report.add("format", offset, where,
               format_string("VBV buffer %.0f bits above %s's %.0f", v.buffer_bits(), name,
                             rules->max_buffer));
  // The shift binds tighter than &. Codes 2 and 3 make the mask 12, so code 1 gives 12 >> 1 & 1 =
  // 0 and is reported. An empty mask skips the test.
  if (rules->aspect_codes && !(rules->aspect_codes >> v.sequence().aspect_code & 1))
    report.add("format", offset, where,
               format_string("aspect_ratio_information %u is not allowed in %s",
                             v.sequence().aspect_code, name));
  // MPEG-1 video has no profile_and_level. ATSC is exempt, as its 1920x1080 pictures are larger
  // than main level permits.
  if (v.mpeg2() && format_ != Format::Atsc && (v.sequence_extension().profile_and_level & 0x0F) != 8)
    report.add("format", offset, where,
               format_string("profile_and_level 0x%02X: %s needs main level",
                             v.sequence_extension().profile_and_level, name));
}

// The limit is on display time in fields, because a picture can be shown for more than two of
// them; the number of pictures only goes into the message.
void FormatRules::check_gop(const VideoChecker &v, Report &report, uint64_t offset,
                            const std::string &where, unsigned pictures, unsigned fields) const {
  const VideoRules *rules = video_rules(format_);
  if (!rules) return;
  // Code 3 is 25 frames/s. Every other code is held to the 30 frames/s limit.
  const bool pal = v.sequence().frame_rate_code == 3;
  const unsigned limit = pal ? rules->max_gop_fields_25 : rules->max_gop_fields_30;
  if (limit && fields > limit)
    report.add("gop-length", offset, where,
               format_string("%u pictures shown for %u fields, more than %s's %u", pictures, fields,
                             format_name(format_), limit));
}

// Generic and ATSC have no row below, so nothing is reported for them. The facts must be complete,
// since a pack of another size or a navigation packet can still turn up late in the stream.
void FormatRules::check_program(const ProgramFacts &facts, Report &report) const {
  const char *name = format_name(format_);
  struct ProgramRules {
    Format format;
    bool mpeg2;
    uint64_t pack_size;
    unsigned mux_rate;  // 0: any
    bool navigation;
  };
  // Mux rates are in units of 50 bytes/s: 3528 is 176400 bytes/s and 25200 is 1260000.
  static const ProgramRules kRules[] = {
      {Format::Vcd, false, 2324, 3528, false},
      {Format::Svcd, true, 2324, 0, false},
      {Format::Dvd, true, 2048, 25200, true},
  };
  for (const ProgramRules &r : kRules) {
    if (r.format != format_) continue;
    if (facts.mpeg2 != r.mpeg2)
      report.add("format", 0, "program stream",
                 format_string("%s needs an %s", name,
                               r.mpeg2 ? "MPEG-2 program stream" : "MPEG-1 system stream"));
    // A pack_size of 0, meaning no common size, matches no row and selects the second message.
    if (facts.pack_size != r.pack_size)
      report.add("format", 0, "program stream",
                 facts.pack_size ? format_string("packs of %llu bytes, %s's are %llu",
                                                 (unsigned long long)facts.pack_size, name,
                                                 (unsigned long long)r.pack_size)
                                 : format_string("packs of differing sizes, %s's are all %llu",
                                                 name, (unsigned long long)r.pack_size));
    if (r.mux_rate && facts.mux_rate != r.mux_rate)
      report.add("format", 0, "program stream",
                 format_string("mux rate %u bytes/s, %s's is %u", facts.mux_rate * 50, name,
                               r.mux_rate * 50));
    if (r.navigation && !facts.navigation_packs)
      report.add("format", 0, "program stream",
                 format_string("no navigation packs (private stream 2), which %s needs", name));
  }
}

// The layer counts for VCD and SVCD only and the bit rate for VCD only; the other formats ignore
// them.
void FormatRules::check_audio(const std::string &kind, unsigned layer, unsigned rate,
                              unsigned bit_rate, Report &report, uint64_t offset,
                              const std::string &where) const {
  const char *name = format_name(format_);
  auto bad = [&](const std::string &what) { report.add("format", offset, where, what); };
  switch (format_) {
    case Format::Vcd:
      if (kind != "mpeg-audio" || layer != 2 || rate != 44100 || bit_rate != 224000)
        bad(format_string("%s audio layer %u, %u Hz, %u bit/s: vcd needs MPEG-1 layer II at "
                          "44100 Hz, 224000 bit/s",
                          kind.c_str(), layer, rate, bit_rate));
      break;
    case Format::Svcd:
      if (kind != "mpeg-audio" || layer != 2 || rate != 44100)
        bad(format_string("%s audio layer %u, %u Hz: svcd needs MPEG-1 layer II at 44100 Hz",
                          kind.c_str(), layer, rate));
      break;
    case Format::Dvd:
      // 96000 Hz is accepted for LPCM alone. The kind of audio is not otherwise restricted here.
      if (rate != 48000 && !(kind == "lpcm" && rate == 96000))
        bad(format_string("%s audio at %u Hz: %s needs 48000 Hz", kind.c_str(), rate, name));
      break;
    case Format::Atsc:
      if (kind != "ac3" || rate != 48000)
        bad(format_string("%s audio at %u Hz: atsc needs AC3 at 48000 Hz", kind.c_str(), rate));
      break;
    default: break;
  }
}

// Either pointer may be null. When there is a program, its packs alone decide and the video is not
// looked at; pack sizes other than 2048 and 2324 give Generic.
Format guess_format(const ProgramFacts *program, const VideoChecker *video) {
  if (program) {
    if (program->pack_size == 2048 && program->mpeg2) return Format::Dvd;
    if (program->pack_size == 2324) return program->mpeg2 ? Format::Svcd : Format::Vcd;
    return Format::Generic;
  }
  if (!video || !video->saw_sequence()) return Format::Generic;
  const unsigned w = video->sequence().width, h = video->sequence().height;
  // The same sizes and bit rate band that kVcd accepts; other MPEG-1 video stays Generic.
  if (!video->mpeg2())
    return w == 352 && (h == 288 || h == 240) && video->bit_rate() >= 1150000 &&
                   video->bit_rate() <= 1152000
               ? Format::Vcd
               : Format::Generic;
  if (w == 480 && (h == 576 || h == 480)) return Format::Svcd;
  // The order matters for 704x480, which ATSC allows too: it is taken for DVD up to 9800000 bit/s
  // and for Generic above that.
  if ((w == 720 || w == 704) && (h == 576 || h == 480) && video->bit_rate() <= 9800000)
    return Format::Dvd;
  if ((w == 1920 && (h == 1080 || h == 1088)) || (w == 1280 && h == 720)) return Format::Atsc;
  return Format::Generic;
}

}  // namespace quarncheck
