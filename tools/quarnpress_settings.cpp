/*
 * Prints two texts to a stream the caller picks: a fixed table of what each output format presets,
 * and a listing of one option record. The listing sends its fields through one helper that pads
 * the name and formats the value, while small lookups turn codes into words. Nothing is kept
 * between calls and the record is only read, so its values must be complete before the call.
 */
#include "quarnpress_settings.h"

#include <cstdarg>

#include "mpegconsts.h"

using namespace quarnkit;

// The table is literal text, so a changed preset needs its row edited here by hand. It goes out
// through fputs, which prints a percent sign as it stands.
void PrintFormatPresets(FILE *out) {
  // Kept beside the presets' code in the encoder's option record; a value
  // marked * is a default that the option wins over, the others are fixed.
  fputs(
      "Format presets (* a default the option replaces; others are fixed):\n"
      "  0 generic MPEG-1  -b 1152*  -V 46*  GOP 12*  -r 16*\n"
      "  1 VCD             MPEG-1, -b 1152, -V 46, -B 2, -P, GOP 9..15 (18 NTSC),\n"
      "                    header every GOP, -S 700*, -n 230*\n"
      "  2 stretched VCD   MPEG-1, -b 1152*, -V 46 scaled with -b*, header every GOP,\n"
      "                    -S 700*, -n 230*\n"
      "  3 generic MPEG-2  -q 8* (variable rate), lowest level and buffer* (see -V)\n"
      "  4 SVCD            -b at most 2788.8 - (-n 288*), -V 230, GOP 9*..15 (18 NTSC),\n"
      "                    -q 8*, scan data, header every GOP, -S 700*\n"
      "  5 stretched SVCD  -V 230*, GOP 9*.., -q 8*, scan data*, header every GOP,\n"
      "                    -S 700*, -n 230*\n"
      "  6 VCD still       MPEG-1, one picture per sequence, 30720 bytes each\n"
      "                    (704 wide: 128000)\n"
      "  7 SVCD still      one picture per sequence, 92160 bytes each (704 wide: 128000)\n"
      "  8, 9 DVD          -b 7500*, -V 230*, -q 8*, header every GOP\n"
      "  10, 11 ATSC 480   -b 19400*, -V 488*, -q 8*\n"
      "  12, 13 ATSC HD    -b 19400*, -V 488*, -q 8*, -r 32*\n"
      "MPEG-2 GOPs are otherwise 15 frames (18 NTSC) at most, half that at least;\n"
      "'quarnpress --show-settings [options] INPUT' shows the values for an input.\n",
      out);
}

namespace {

const char *YesNo(int flag) { return flag ? "yes" : "no"; }

// The value is the index into the table, so the order of the names matters: 0 gives "default" and
// 3 gives "kvcd". Anything outside 0 to 6 gives "?" instead of reading past the array; a new name
// needs the upper bound raised as well.
const char *MatrixName(int hf_quant) {
  static const char *const names[] = {"default", "modified", "hi-res", "kvcd",
                                      "tmpgenc", "flat",     "custom"};
  return hf_quant >= 0 && hf_quant <= 6 ? names[hf_quant] : "?";
}

const char *InterlaceMode(int field_encoding) {
  switch (field_encoding) {
    case 0: return "0 (progressive frames)";
    case 1: return "1 (interlaced frames)";
    case 2: return "2 (field pictures)";
    default: return "from the input";
  }
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// values from argument 4 on against the format in argument 3.
void Line(FILE *out, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void Line(FILE *out, const char *name, const char *format, ...) {
  // Names are padded to 40 columns so that the values line up; a longer name is not cut but pushes
  // its value to the right.
  fprintf(out, "%-40s ", name);
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
  fputc('\n', out);
}

}  // namespace

void PrintSettings(FILE *out, const MPEG2EncOptions &o) {
  Line(out, "format (-f)", "%d (%s)", o.format, mpeg_format_code_defintion(o.format));
  Line(out, "MPEG version", "%d", o.mpeg);
  Line(out, "frame size", "%dx%d", o.horizontal_size, o.vertical_size);
  Line(out, "frame rate (-a)", "%d (%s)", o.frame_rate,
       mpeg_framerate_code_definition(static_cast<mpeg_framerate_code_t>(o.frame_rate)));
  Line(out, "aspect code (-A)", "%d (%s)", o.aspect_ratio,
       mpeg_aspect_code_definition(o.mpeg, static_cast<mpeg_aspect_code_t>(o.aspect_ratio)));
  Line(out, "interlace mode (-I)", "%s", InterlaceMode(o.field_encoding));
  // Level 0 means that no level was chosen and the format decides. An MPEG-1 stream gets no level
  // line at all.
  if (o.mpeg == 2 && o.level != 0)
    Line(out, "level (--level)", "%d", o.level);
  else if (o.mpeg == 2)
    Line(out, "level (--level)", "the format's");
  // Rates are held in bit/s and shown in kbit/s, so 1152000 prints as 1152.0. Zero is reported as
  // not set, not as a rate.
  if (o.bitrate > 0)
    Line(out, "bit rate (-b)", "%.1f kbit/s (%s)", o.bitrate / 1000.0,
         o.cbr ? "constant" : "maximum");
  else
    Line(out, "bit rate (-b)", "not set (this format needs -b)");
  if (o.target_bitrate > 0)
    Line(out, "target bit rate (-T)", "%.1f kbit/s", o.target_bitrate / 1000.0);
  else
    Line(out, "target bit rate (-T)", "none");
  if (o.quant_floor > 0)
    Line(out, "quantiser floor (-q)", "%d", o.quant_floor);
  else
    Line(out, "quantiser floor (-q)", "none");
  Line(out, "video buffer (-V)", "%d KB", o.video_buffer_kb);
  Line(out, "non-video bit rate (-n)", "%d kbit/s", o.nonvideo_bitrate);
  Line(out, "GOP length (-g, -G)", "%d..%d frames", o.min_gop_size, o.max_gop_size);
  Line(out, "closed GOPs (-c)", "%s", YesNo(o.closed_gops));
  // The stored distance counts from one reference picture to the next, so the B pictures between
  // them are one fewer: 3 prints as 2.
  Line(out, "B pictures (-B)", "%d", o.ip_distance - 1);
  Line(out, "keep I/P spacing (-P)", "%s", YesNo(o.preserve_ip_spacing));
  Line(out, "3:2 pulldown (-p)", "%s", YesNo(o.pulldown_32));
  if (o.sequence_length_limit > 0)
    Line(out, "sequence length (-S)", "%d MB", o.sequence_length_limit);
  else
    Line(out, "sequence length (-S)", "no limit");
  Line(out, "header every GOP (--header-every-gop)", "%s", YesNo(o.header_every_gop));
  Line(out, "sequence end every GOP", "%s", YesNo(o.sequence_end_every_gop));
  // Left out entirely when zero, unlike the limits above, which print a word for it.
  if (o.still_size > 0)
    Line(out, "still size", "%d bytes", o.still_size);
  Line(out, "matrices (-K)", "%s", MatrixName(o.hf_quant));
  Line(out, "high-frequency boost (-N)", "%g", o.hf_noise_boost);
  // The field holds the precision as an offset from 8 bits, so 2 prints as 10 bits.
  Line(out, "intra DC precision (-D)", "%d bits", o.intra_dc_precision + 8);
  Line(out, "scan data (-d)", "%s", YesNo(o.svcd_scan_data));
  Line(out, "dual prime (--dual-prime)", "%s", YesNo(o.dual_prime));
  Line(out, "search radius (-r)", "%d", o.search_radius);
  Line(out, "4x4 reduction (-4)", "%d", o.reduction_4x4);
  Line(out, "2x2 reduction (-2)", "%d", o.reduction_2x2);
  Line(out, "worker threads (-t)", "%d", o.parallelism);
}
