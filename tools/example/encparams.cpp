// encparams: completes the encoder options for an output format and an
// input description, and prints the parameters the encoder would derive.
// A client of the installed quarnpress library (see CMakeLists.txt here).
//
//   encparams FORMAT WIDTHxHEIGHT FRAME_RATE_CODE [p|t|b] [BITRATE]
//
// Exit status 0 when the options are usable, 1 when they are not (the
// reasons are logged on standard error), 2 on a usage error.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <quarnkit/encoderparams.h>
#include <quarnkit/mpeg2encoptions.h>
#include <quarnkit/mpegconsts.h>
#include <quarnkit/quarn_logging.h>

using namespace quarnkit;

namespace {

// Returns the status instead of exiting, so main can print the hint and leave with one return
// statement.
int usage() {
  std::fprintf(stderr, "usage: encparams FORMAT WIDTHxHEIGHT FRAME_RATE_CODE [p|t|b] [BITRATE]\n");
  return 2;
}

// A decimal int followed by `stop`; *next is left behind it.
bool parse_int_until(const char *text, char stop, int *value, const char **next) {
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number look bad.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The number must end exactly at the stop character: with 'x', "720x576" gives 720, while "720"
  // alone fails because it ends at the terminating NUL. The int limits matter where long is wider
  // than int.
  if (end == text || *end != stop || errno != 0 || v < INT_MIN || v > INT_MAX)
    return false;
  *value = static_cast<int>(v);
  *next = end;
  return true;
}

bool parse_int(const char *text, int *value) {
  const char *next = nullptr;
  // Stopping at the NUL makes the number fill the whole argument, so "4x" is refused.
  return parse_int_until(text, '\0', value, &next);
}

bool parse_size(const char *text, int *width, int *height) {
  const char *next = nullptr;
  // next is left on the 'x', so the height starts one character later. If the width fails, &&
  // skips the second parse and next is not used while still null.
  return parse_int_until(text, 'x', width, &next) && parse_int(next + 1, height);
}

void print_params(const EncoderParams &p) {
  std::printf("mpeg %d\n", p.mpeg1 ? 1 : 2);
  std::printf("size %ux%u display %dx%d\n", p.horizontal_size, p.vertical_size,
              p.display_horizontal_size, p.display_vertical_size);
  std::printf("frame_rate %.3f aspect_ratio_code %d\n", p.frame_rate, p.aspect_ratio_code);
  std::printf("bit_rate %.0f vbv_buffer_size %d\n", p.bit_rate, p.vbv_buffer_size);
  std::printf("gop %d..%d M %d\n", p.N_min, p.N_max, p.M);
  std::printf("progressive_sequence %d field_pictures %d top_field_first %d\n",
              p.progressive_sequence, p.field_pictures, p.top_field_first);
  std::printf("profile %d level %d constrained_parameters_flag %d\n", p.profile, p.level,
              p.constrained_parameters_flag);
  std::printf("colour %d %d %d %d\n", p.video_format, p.colour_primaries,
              p.transfer_characteristics, p.matrix_coefficients);
  for (int i = 0; i < p.M; ++i) {
    const MotionRanges &r = p.motion_ranges[i];
    std::printf("motion %d forward %dx%d f_code %d/%d", i, r.forward_hor_radius,
                r.forward_vert_radius, r.forward_hor_f_code, r.forward_vert_f_code);
    if (i > 0)
      std::printf(" backward %dx%d f_code %d/%d", r.backward_hor_radius, r.backward_vert_radius,
                  r.backward_hor_f_code, r.backward_vert_f_code);
    std::printf("\n");
  }
  std::printf("macroblocks %dx%d per_picture %d\n", p.mb_width, p.mb_height, p.mb_per_picture);
  std::printf("buffers %dx%d luma %d chroma %d\n", p.buffer_width, p.buffer_height,
              p.luma_buffer_size, p.chroma_buffer_size);
  std::printf("matrices load_intra %d load_non_intra %d\n", p.load_intra_matrix,
              p.load_non_intra_matrix);
}

}  // namespace

int main(int argc, char **argv) {
  quarn_default_handler_identifier(argv[0]);
  // argc counts the program name, so this admits three to five arguments.
  if (argc < 4 || argc > 6)
    return usage();
  MPEG2EncOptions options;
  // Everything starts at zero, so leaving out the scan letter gives the same interlacing_code as
  // 'p'.
  MPEG2EncInVidParams input{0, 0, 0, 0, 0};
  if (!parse_int(argv[1], &options.format) ||
      !parse_size(argv[2], &input.horizontal_size, &input.vertical_size) ||
      !parse_int(argv[3], &input.frame_rate_code))
    return usage();
  if (argc > 4) {
    // Only the first character counts, so "top" works like "t"; an empty argument presents its NUL
    // and ends in the usage message.
    switch (argv[4][0]) {
      case 'p': input.interlacing_code = 0; break;
      case 't': input.interlacing_code = 1; break;
      case 'b': input.interlacing_code = 2; break;
      default: return usage();
    }
  }
  // The arguments are positional, so a bit rate can only follow a scan letter.
  if (argc > 5 && !parse_int(argv[5], &options.bitrate))
    return usage();

  // A nonzero result means the options are unusable. The parameters below are derived from the
  // completed options, so this has to come first.
  if (options.SetFormatPresets(input))
    return 1;
  std::printf("format %d %s\n", options.format, mpeg_format_code_defintion(options.format));
  EncoderParams params(options);
  params.Init(options);
  print_params(params);
  return 0;
}
