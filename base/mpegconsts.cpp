/*
 * Translates between the numeric codes of MPEG-1/MPEG-2 headers and the rates, aspect ratios and
 * descriptions they stand for. Constant tables are indexed directly by code, and a validity check
 * guards the index before a lookup. Searches in the other direction start at code 1 and return 0
 * when nothing matches. Aspect codes depend on the MPEG version: version 1 codes describe the
 * shape of a pel, while version 2 codes above 1 describe the displayed picture, so converting
 * those to or from a sample aspect also needs the frame size. Nothing here keeps mutable state.
 */
#include "mpegconsts.h"

namespace {

// One table row; its position in the array is the MPEG code, so rows must not be reordered, and
// row 0 holds the place of the illegal code 0.
struct ratio_entry {
  y4m_ratio_t ratio;
  const char *description;
};

// ISO/IEC 13818-2 table 6-4, frame_rate_value.
const ratio_entry framerates[] = {
    {{0, 0}, "illegal"},
    {{24000, 1001}, "24000.0/1001.0 (NTSC 3:2 pulldown converted FILM)"},
    {{24, 1}, "24.0 (NATIVE FILM)"},
    {{25, 1}, "25.0 (PAL/SECAM VIDEO / converted FILM)"},
    {{30000, 1001}, "30000.0/1001.0 (NTSC VIDEO)"},
    {{30, 1}, "30.0"},
    {{50, 1}, "50.0 (PAL FIELD RATE)"},
    {{60000, 1001}, "60000.0/1001.0 (NTSC FIELD RATE)"},
    {{60, 1}, "60.0"},
};
// Counts the illegal row 0 too, so it is one past the largest valid code, 8.
constexpr unsigned num_framerates = sizeof framerates / sizeof framerates[0];

// ISO/IEC 11172-2 pel_aspect_ratio as width:height of a pel. Codes 8 and 12
// carry 0.9375 and 1.1250, the values that match CCIR 601 sampling, rather
// than the standard's 0.9157 and 1.0950.
const ratio_entry mpeg1_aspects[] = {
    {{0, 0}, "illegal"},
    {{1, 1}, "1:1 (square pixels)"},
    {{10000, 6735}, "1:0.6735"},
    {{10000, 7031}, "1:0.7031 (16:9 Anamorphic PAL/SECAM for 720x578/352x288 images)"},
    {{10000, 7615}, "1:0.7615"},
    {{10000, 8055}, "1:0.8055"},
    {{10000, 8437}, "1:0.8437 (16:9 Anamorphic NTSC for 720x480/352x240 images)"},
    {{10000, 8935}, "1:0.8935"},
    {{10000, 9375}, "1:0.9375 (4:3 PAL/SECAM for 720x578/352x288 images)"},
    {{10000, 9815}, "1:0.9815"},
    {{10000, 10255}, "1:1.0255"},
    {{10000, 10695}, "1:1:0695"},
    {{10000, 11250}, "1:1.1250 (4:3 NTSC for 720x480/352x240 images)"},
    {{10000, 11575}, "1:1.1575"},
    {{10000, 12015}, "1:1.2015"},
};

// ISO/IEC 13818-2 table 6-3, aspect_ratio_information.
const ratio_entry mpeg2_aspects[] = {
    {{0, 0}, "illegal"},
    {{1, 1}, "1:1 pixels"},
    {{4, 3}, "4:3 display"},
    {{16, 9}, "16:9 display"},
    {{221, 100}, "2.21:1 display"},
};

struct aspect_table {
  const ratio_entry *entries;
  unsigned count;
};

// Leaves *table unset when it returns false, so callers must test the result before reading it.
bool aspect_table_for(int mpeg_version, aspect_table *table) {
  switch (mpeg_version) {
    case 1: *table = {mpeg1_aspects, sizeof mpeg1_aspects / sizeof mpeg1_aspects[0]}; return true;
    case 2: *table = {mpeg2_aspects, sizeof mpeg2_aspects / sizeof mpeg2_aspects[0]}; return true;
    default: return false;
  }
}

y4m_ratio_t reduced(y4m_ratio_t r) {
  y4m_ratio_reduce(&r);
  return r;
}

// Both bounds are exclusive. The bands this gives around 4:3, 16:9 and 2.21:1 do not overlap, so
// at most one display aspect can match.
bool within_three_percent(double quotient) { return quotient > 0.97 && quotient < 1.03; }

// Indexed by format code from 0, which is a real format here and not an illegal entry.
const char *const format_descriptions[] = {
    "Generic MPEG1",
    "Standard VCD",
    "Stretched VCD",
    "Generic MPEG2",
    "Standard SVCD",
    "Stretched SVCD",
    "VCD Still",
    "SVCD Still",
    "DVD with dummy navigation packets",
    "Standard DVD",
    "ATSC 480i",
    "ATSC 480p",
    "ATSC 720p",
    "ATSC 1080i",
};

}  // namespace

int mpeg_valid_framerate_code(mpeg_framerate_code_t code) {
  return code >= 1 && code < num_framerates;
}

y4m_ratio_t mpeg_framerate(mpeg_framerate_code_t code) {
  return mpeg_valid_framerate_code(code) ? framerates[code].ratio : y4m_fps_UNKNOWN;
}

// Only the argument needs reducing, because the table rates are already in lowest terms: 50:2
// becomes 25:1 and gives code 3.
mpeg_framerate_code_t mpeg_framerate_code(y4m_ratio_t framerate) {
  y4m_ratio_reduce(&framerate);
  for (mpeg_framerate_code_t code = 1; code < num_framerates; ++code)
    if (y4m_ratio_eql(framerate, framerates[code].ratio))
      return code;
  return 0;
}

y4m_ratio_t mpeg_conform_framerate(double fps) {
  for (mpeg_framerate_code_t code = 1; code < num_framerates; ++code) {
    // The deviation is relative to fps. For 29.97, code 4 deviates by about -0.000001 and matches;
    // 24 and 24000/1001 differ by about 0.001, ten times the tolerance, so they stay distinct.
    const double deviation = 1.0 - y4m_ratio_dbl(framerates[code].ratio) / fps;
    if (deviation > -0.0001 && deviation < 0.0001)
      return framerates[code].ratio;
  }
  // Rounds to the nearest millionth: 12.5 becomes 12500000:1000000, then 25:2.
  y4m_ratio_t result = {static_cast<int32_t>(fps * 1000000.0 + 0.5), 1000000};
  y4m_ratio_reduce(&result);
  return result;
}

int mpeg_valid_aspect_code(int mpeg_version, mpeg_aspect_code_t code) {
  aspect_table table;
  // The lookup must come first, since table.count is only set once it succeeds.
  return aspect_table_for(mpeg_version, &table) && code >= 1 && code < table.count;
}

y4m_ratio_t mpeg_aspect_ratio(int mpeg_version, mpeg_aspect_code_t code) {
  aspect_table table;
  // The validity check fills a table of its own, so the second lookup is what sets this one.
  if (!mpeg_valid_aspect_code(mpeg_version, code) || !aspect_table_for(mpeg_version, &table))
    return y4m_sar_UNKNOWN;
  // MPEG-1 rows are not in lowest terms; code 8, 10000:9375, is returned as 16:15.
  return reduced(table.entries[code].ratio);
}

mpeg_aspect_code_t mpeg_frame_aspect_code(int mpeg_version, y4m_ratio_t aspect_ratio) {
  aspect_table table;
  if (!aspect_table_for(mpeg_version, &table))
    return 0;
  const y4m_ratio_t wanted = reduced(aspect_ratio);
  // Both sides are reduced so that equal ratios compare equal: for MPEG-1, 16:15 finds the row
  // 10000:9375 and gives code 8.
  for (mpeg_aspect_code_t code = 1; code < table.count; ++code)
    if (y4m_ratio_eql(reduced(table.entries[code].ratio), wanted))
      return code;
  return 0;
}

mpeg_aspect_code_t mpeg_guess_mpeg_aspect_code(int mpeg_version, y4m_ratio_t sampleaspect,
                                               int frame_width, int frame_height) {
  if (y4m_ratio_eql(sampleaspect, y4m_sar_UNKNOWN))
    return 0;
  switch (mpeg_version) {
    case 1: {
      struct { const y4m_ratio_t *sar; mpeg_aspect_code_t code; } const exact[] = {
          {&y4m_sar_SQUARE, 1},   {&y4m_sar_NTSC_CCIR601, 12}, {&y4m_sar_NTSC_16_9, 6},
          {&y4m_sar_PAL_CCIR601, 8}, {&y4m_sar_PAL_16_9, 3},
      };
      for (const auto &e : exact)
        if (y4m_ratio_eql(sampleaspect, *e.sar))
          return e.code;
      return 0;
    }
    case 2: {
      if (y4m_ratio_eql(sampleaspect, y4m_sar_SQUARE))
        return 1;
      // Display aspect is sample aspect times frame shape: 59:54 at 720x576 gives about 1.366,
      // which is 1.024 times 4:3 and so yields code 2.
      const double dar = (static_cast<double>(sampleaspect.n) * frame_width) /
                         (static_cast<double>(sampleaspect.d) * frame_height);
      for (mpeg_aspect_code_t code = 2; code <= 4; ++code)
        if (within_three_percent(dar / y4m_ratio_dbl(mpeg2_aspects[code].ratio)))
          return code;
      return 0;
    }
    default:
      return 0;
  }
}

// Reverses mpeg_guess_mpeg_aspect_code. For MPEG-1 only the five codes that function can return
// have a sample aspect here; other codes, even valid ones such as 2, give unknown.
y4m_ratio_t mpeg_guess_sample_aspect_ratio(int mpeg_version, mpeg_aspect_code_t code,
                                           int frame_width, int frame_height) {
  switch (mpeg_version) {
    case 1:
      switch (code) {
        case 1: return y4m_sar_SQUARE;
        case 3: return y4m_sar_PAL_16_9;
        case 6: return y4m_sar_NTSC_16_9;
        case 8: return y4m_sar_PAL_CCIR601;
        case 12: return y4m_sar_NTSC_CCIR601;
        default: return y4m_sar_UNKNOWN;
      }
    case 2:
      if (code == 1)
        return y4m_sar_SQUARE;
      // These rows are display aspects, so the sample aspect has to be worked out from the frame
      // size; the range also keeps the index inside the table.
      if (code >= 2 && code <= 4)
        return y4m_guess_sar(frame_width, frame_height, mpeg2_aspects[code].ratio);
      return y4m_sar_UNKNOWN;
    default:
      return y4m_sar_UNKNOWN;
  }
}

const char *mpeg_framerate_code_definition(mpeg_framerate_code_t code) {
  if (!mpeg_valid_framerate_code(code))
    return "UNDEFINED: illegal/reserved frame-rate ratio code";
  return framerates[code].description;
}

const char *mpeg_aspect_code_definition(int mpeg_version, mpeg_aspect_code_t code) {
  aspect_table table;
  // Tested separately so that a bad version gets its own message instead of being reported as a
  // bad code.
  if (!aspect_table_for(mpeg_version, &table))
    return "UNDEFINED: illegal MPEG version";
  if (!mpeg_valid_aspect_code(mpeg_version, code))
    return "UNDEFINED: illegal aspect ratio code";
  return table.entries[code].description;
}

const char *mpeg_interlace_code_definition(int yuv4m_interlace_code) {
  switch (yuv4m_interlace_code) {
    case -1: return "unknown";
    case 0: return "none/progressive";
    case 1: return "top-field-first";
    case 2: return "bottom-field-first";
    default: return "UNDEFINED: illegal video interlacing type-code!";
  }
}

const char *mpeg_format_code_defintion(int format_code) {
  constexpr int count = sizeof format_descriptions / sizeof format_descriptions[0];
  // The parameter is signed, so negative values need their own test before indexing.
  if (format_code < 0 || format_code >= count)
    return "UNDEFINED: illegal format code!";
  return format_descriptions[format_code];
}
