// y4mgen: writes a deterministic YUV4MPEG2 test clip.
//
// The clip is a pure function of the options, so tests and the demo can
// regenerate identical material anywhere. Interlaced clips sample each field
// at its own instant, as a camera would.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_cli.h"
#include "quarn_logging.h"
#include "yuv4mpeg.h"

namespace {

// What the clip shows. Cut starts as Pattern and changes to a second version of the Pan scene.
enum class Content { Pattern, Pan, Cut, Flat };

struct Options {
  int width = 720;
  int height = 576;
  y4m_ratio_t rate = y4m_fps_PAL;
  y4m_ratio_t aspect = y4m_sar_PAL_CCIR601;
  int interlace = Y4M_ILACE_NONE;
  int chroma = Y4M_CHROMA_420MPEG2;
  int frames = 50;
  Content content = Content::Pattern;
  // Since --cut-at accepts 0 and up, -1 can only mean that no frame was given.
  int cut_at = -1;  // first frame of the second scene; default: half way
  int flat_level = 128;
  const char *output = "-";
};

void usage(FILE *to) {
  fprintf(to,
          "Usage: y4mgen [options]\n"
          "Writes a deterministic YUV4MPEG2 test clip.\n\n"
          "  -s, --size WxH          frame size (default 720x576)\n"
          "  -r, --rate N:D          frame rate (default 25:1)\n"
          "  -n, --frames N          number of frames (default 50)\n"
          "  -i, --interlace p|t|b   progressive, top or bottom field first (default p)\n"
          "  -a, --aspect N:D        sample aspect ratio (default 59:54)\n"
          "  -c, --content KIND      pattern (moving detail), pan (panning texture),\n"
          "                          cut (hard scene cut), flat (uniform field)\n"
          "      --cut-at N          first frame after the cut (default: half way)\n"
          "      --level N           luma of the flat field (default 128)\n"
          "      --chroma MODE       420jpeg, 420mpeg2 (default), 420paldv, 422, 444, ...\n"
          "  -o, --output FILE       output file, - for standard output (default)\n"
          "  -v, --verbose N         verbosity 0..2\n"
          "  -h, --help              show this help\n"
          "      --version           show the version\n"
          "Exit status: 0 when the clip was written, 1 when writing failed, 2 on bad usage.\n");
}

// Every number is one whole decimal field within its range: "64x48junk",
// " 5" or "4294967346" (which a 32-bit reading would wrap to 50) are refused.
bool parse_count(const char *text, int *out, long low, long high) {
  // The range is checked on 64 bits before the cast, so a caller's limits must fit an int. On
  // failure *out keeps its value.
  int64_t value = 0;
  if (y4m_parse_decimal(text, low, high, &value) != 0)
    return false;
  *out = static_cast<int>(value);
  return true;
}

bool parse_size(const char *text, int *w, int *h) {
  const char *x = strchr(text, 'x');
  if (x == nullptr)
    return false;
  // The width is copied out to get a terminated string of its own. The split is at the first x, so
  // in "64x48x2" the second part is "48x2" and is refused.
  const std::string width(text, x);
  // Both numbers go into locals first, so a bad height does not leave a new width beside the old
  // height.
  int pw = 0, ph = 0;
  if (!parse_count(width.c_str(), &pw, 1, 8192) || !parse_count(x + 1, &ph, 1, 8192))
    return false;
  *w = pw;
  *h = ph;
  return true;
}

// A frame rate of two positive parts; a sample aspect may also be 0:0 (unknown).
bool parse_rate(const char *text, y4m_ratio_t *out, bool unknown_allowed) {
  y4m_ratio_t r;
  if (y4m_parse_ratio(&r, text) != 0)
    return false;
  // Only 0:0 counts as unknown. With one zero part, as in 0:5, the ratio is refused whether or not
  // unknown is allowed.
  const bool unknown = r.n == 0 && r.d == 0;
  if (unknown ? !unknown_allowed : (r.n <= 0 || r.d <= 0))
    return false;
  *out = r;
  return true;
}

// Rounds to the nearest level and holds luma within the video range 16..235. Scenes may therefore
// overshoot in their sums: 234.6 becomes 235, and 260 does too.
uint8_t clamp_video(double v) {
  if (v < 16.0) return 16;
  if (v > 235.0) return 235;
  return static_cast<uint8_t>(v + 0.5);
}

// The same for Cb and Cr, whose video range reaches up to 240.
uint8_t clamp_chroma(double v) {
  if (v < 16.0) return 16;
  if (v > 240.0) return 240;
  return static_cast<uint8_t>(v + 0.5);
}

// Smooth value noise over a lattice, the texture of the panning scene.
class Texture {
 public:
  // Fills the texture once from the seed; `at` then only reads it, so the same seed gives the same
  // picture for each frame.
  Texture(int width, int height, uint32_t seed) : width_(width), height_(height),
                                                  texels_(static_cast<size_t>(width) * height) {
    std::vector<float> lattice(static_cast<size_t>(kCells) * kCells);
    uint32_t state = seed;
    for (float &v : lattice) {
      // A linear congruential generator. Unsigned arithmetic wraps at 32 bits by definition, so
      // the sequence does not depend on the platform.
      state = state * 1664525u + 1013904223u;
      // Takes the upper 24 bits, as the low bits of such a generator repeat quickly. A float holds
      // 24 bits exactly, so v lies in 0..1 with 1 excluded.
      v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
    // Mixes coarse blobs, 23 by 19 texels per lattice cell, with finer detail of 5 by 4. The
    // weights 0.6 and 0.4 add up to 1, which keeps texels in the range 0 to 1 that pan_luma
    // scales.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        texels_[static_cast<size_t>(y) * width + x] =
            static_cast<float>(0.6 * octave(lattice, x / 23.0, y / 19.0) +
                               0.4 * octave(lattice, x / 5.0, y / 4.0));
  }

  // Bilinear sample, wrapping at the edges.
  double at(double x, double y) const {
    // floor, not a cast, keeps the fraction within 0..1 for negative positions too. At x = -0.25
    // the cell is -1 and ax is 0.75, so a texture 512 wide blends texel 511 by a quarter with
    // texel 0 by three quarters.
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    const int x0 = wrap(static_cast<long>(fx), width_), x1 = wrap(x0 + 1, width_);
    const int y0 = wrap(static_cast<long>(fy), height_), y1 = wrap(y0 + 1, height_);
    const double top = texel(x0, y0) * (1 - ax) + texel(x1, y0) * ax;
    const double bottom = texel(x0, y1) * (1 - ax) + texel(x1, y1) * ax;
    return top * (1 - ay) + bottom * ay;
  }

 private:
  static constexpr int kCells = 64;
  // The % operator keeps the sign of v, so n is added before the second one: wrap(-1, 64) gives 63
  // and wrap(64, 64) gives 0.
  static int wrap(long v, int n) { return static_cast<int>(((v % n) + n) % n); }
  // One layer of noise at lattice coordinates. Positions beyond 64 cells wrap around, which the
  // fine layer needs: 511 / 4 already reaches cell 127.
  static double octave(const std::vector<float> &lattice, double x, double y) {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const double ax = x - xi, ay = y - yi;
    auto cell = [&](int cx, int cy) {
      return lattice[static_cast<size_t>(wrap(cy, kCells)) * kCells + wrap(cx, kCells)];
    };
    // Eases the weights with 3a² - 2a³, which is flat at both ends, so the lattice lines do not
    // show as creases. A quarter of the way gives 0.156 instead of 0.25.
    const double sx = ax * ax * (3 - 2 * ax), sy = ay * ay * (3 - 2 * ay);
    const double top = cell(xi, yi) * (1 - sx) + cell(xi + 1, yi) * sx;
    const double bottom = cell(xi, yi + 1) * (1 - sx) + cell(xi + 1, yi + 1) * sx;
    return top * (1 - sy) + bottom * sy;
  }
  double texel(int x, int y) const { return texels_[static_cast<size_t>(y) * width_ + x]; }

  int width_, height_;
  std::vector<float> texels_;
};

struct Scene {
  // A reference, so the options must outlive the scene.
  const Options &opt;
  Texture texture;
  Scene(const Options &o) : opt(o), texture(512, 512, 20261221u) {}

  // Moving pattern with detail: gradient, sliding checkerboard, a disc on a
  // circular path and a band of fine stripes.
  double pattern_luma(double x, double y, double t) const {
    // The gradient runs from 60 at the top left to 120 at the bottom right.
    double v = 60.0 + 60.0 * (x / opt.width + y / opt.height) / 2.0;
    // The squares are 16 pixels wide and move right by 2 per frame. x - 2t goes negative at the
    // left edge, where a plain cast would round towards zero and make one square twice as wide.
    const long cx = static_cast<long>(std::floor((x - 2.0 * t) / 16.0));
    const long cy = static_cast<long>(std::floor(y / 16.0));
    v += ((cx + cy) & 1) ? 35.0 : -15.0;
    // The path is scaled to the frame, so it is an ellipse unless width equals height. At 720x576
    // the radius is 96 and the centre starts at (540, 288); one turn takes about 94 frames.
    const double r = opt.height / 6.0;
    const double dx = x - (opt.width / 2.0 + opt.width / 4.0 * std::cos(t / 15.0));
    const double dy = y - (opt.height / 2.0 + opt.height / 4.0 * std::sin(t / 15.0));
    // The disc replaces the background instead of adding to it, with a ripple between 170 and 230.
    if (dx * dx + dy * dy < r * r)
      v = 200.0 - 30.0 * std::sin(dx / 3.0) * std::cos(dy / 3.0);
    // Added last, so the stripes also cross the disc when it dips into the band. The sum can reach
    // 260 there and relies on clamp_video. The stripes are about 8 pixels apart and move left.
    if (y > opt.height * 0.75 && y < opt.height * 0.85)
      v += 30.0 * std::sin((x + 1.5 * t) * 0.8);
    return v;
  }

  double pan_luma(double x, double y, double t, bool second_scene) const {
    // The sampling point advances by 2.5 texels across and 0.75 down per frame, so most frames
    // land between texels and need interpolation. At t = 4 the shift is 10 and 3.
    const double v = texture.at(x + 2.5 * t + (second_scene ? 200 : 0), y + 0.75 * t);
    // The second scene reads the texture 200 texels further on and inverts it, so brightness and
    // shapes both change at the cut.
    return second_scene ? 220.0 - 180.0 * v : 30.0 + 190.0 * v;
  }

  bool second_scene(int frame) const {
    // The default halves the frame count, rounding down: 50 frames cut at 25, 5 frames at 2. With
    // --cut-at 0 the whole clip is the second scene; a cut past the end never happens.
    const int cut = opt.cut_at >= 0 ? opt.cut_at : opt.frames / 2;
    return opt.content == Content::Cut && frame >= cut;
  }

  // Luma at (x, y) of the picture sampled at instant t (in frame periods).
  double luma(double x, double y, double t, int frame) const {
    switch (opt.content) {
      case Content::Pattern: return pattern_luma(x, y, t);
      case Content::Pan: return pan_luma(x, y, t, false);
      case Content::Cut:
        // The scene is chosen by frame number, not by t, so both fields of an interlaced frame
        // belong to the same scene.
        return second_scene(frame) ? pan_luma(x, y, t, true) : pattern_luma(x, y, t);
      case Content::Flat: return opt.flat_level;
    }
    return 128.0;
  }

  // Chroma at luma coordinates; plane 1 is Cb, plane 2 Cr.
  double chroma(int plane, double x, double y, double t, int frame) const {
    if (opt.content == Content::Flat)
      return 128.0;
    const double pi = 3.14159265358979;
    // After the cut the colours stand still and centre on 90 and 170 instead of 128, so the cut
    // shows in chroma as well.
    if (second_scene(frame))
      return plane == 1 ? 90.0 + 20.0 * std::sin(x / 40.0) : 170.0 + 20.0 * std::cos(y / 30.0);
    // Colour waves one frame size long that drift with time; the pattern and pan scenes share
    // them.
    return plane == 1 ? 128.0 + 50.0 * std::sin(2 * pi * (x / opt.width + t / 100.0))
                      : 128.0 + 50.0 * std::cos(2 * pi * (y / opt.height - t / 80.0));
  }
};

// The instant at which line y of frame `frame` was sampled.
double line_time(const Options &opt, int frame, int y) {
  const bool top_line = y % 2 == 0;
  switch (opt.interlace) {
    case Y4M_ILACE_TOP_FIRST: return frame + (top_line ? 0.0 : 0.5);
    case Y4M_ILACE_BOTTOM_FIRST: return frame + (top_line ? 0.5 : 0.0);
    default: return frame;
  }
}

// Draws one frame into `planes`, which must already have the sizes the stream info gives; each
// byte is overwritten, so the buffers can be reused.
void render(const Scene &scene, const y4m_stream_info_t *si, int frame,
            std::vector<std::vector<uint8_t>> &planes) {
  const Options &opt = scene.opt;
  const int luma_w = y4m_si_get_plane_width(si, 0), luma_h = y4m_si_get_plane_height(si, 0);
  for (int y = 0; y < luma_h; ++y) {
    const double t = line_time(opt, frame, y);
    uint8_t *row = planes[0].data() + static_cast<size_t>(y) * luma_w;
    for (int x = 0; x < luma_w; ++x)
      row[x] = clamp_video(scene.luma(x, y, t, frame));
  }
  for (int p = 1; p < y4m_si_get_plane_count(si); ++p) {
    const int w = y4m_si_get_plane_width(si, p), h = y4m_si_get_plane_height(si, p);
    // Chroma samples are placed by luma coordinates, so the scene needs no knowledge of the
    // subsampling. In a 4:2:0 picture 720 wide, sx is 720 / 360 = 2 and sample 10 is drawn at x =
    // 20.
    const double sx = static_cast<double>(luma_w) / w, sy = static_cast<double>(luma_h) / h;
    for (int y = 0; y < h; ++y) {
      // Chroma lines of an interlaced picture alternate between the fields too.
      const double t = line_time(opt, frame, y);
      uint8_t *row = planes[p].data() + static_cast<size_t>(y) * w;
      // Plane 3 is alpha and is fully opaque; it skips the chroma limits, which would hold it at
      // 240.
      for (int x = 0; x < w; ++x)
        row[x] = p == 3 ? 255 : clamp_chroma(scene.chroma(p, x * sx, y * sy, t, frame));
    }
  }
}

int parse_options(int argc, char **argv, Options *opt) {
  // Long options without a letter start at 256, above the character codes that getopt_long returns
  // for short ones.
  enum { kCutAt = 256, kLevel, kChroma, kHelp, kVersion };
  static const option long_options[] = {
      {"size", required_argument, nullptr, 's'},     {"rate", required_argument, nullptr, 'r'},
      {"frames", required_argument, nullptr, 'n'},   {"interlace", required_argument, nullptr, 'i'},
      {"aspect", required_argument, nullptr, 'a'},   {"content", required_argument, nullptr, 'c'},
      {"cut-at", required_argument, nullptr, kCutAt}, {"level", required_argument, nullptr, kLevel},
      {"chroma", required_argument, nullptr, kChroma}, {"output", required_argument, nullptr, 'o'},
      {"verbose", required_argument, nullptr, 'v'},  {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},   {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "s:r:n:i:a:c:o:v:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!parse_size(optarg, &opt->width, &opt->height))
          UsageFailuref("invalid frame size '%s' (expected WxH, at most 8192x8192)", optarg);
        break;
      case 'r':
        if (!parse_rate(optarg, &opt->rate, false))
          UsageFailuref("invalid frame rate '%s' (expected N:D)", optarg);
        break;
      case 'n':
        if (!parse_count(optarg, &opt->frames, 0, 1000000))
          UsageFailuref("invalid frame count '%s'", optarg);
        break;
      case 'i':
        if (strcmp(optarg, "p") == 0) opt->interlace = Y4M_ILACE_NONE;
        else if (strcmp(optarg, "t") == 0) opt->interlace = Y4M_ILACE_TOP_FIRST;
        else if (strcmp(optarg, "b") == 0) opt->interlace = Y4M_ILACE_BOTTOM_FIRST;
        else UsageFailuref("invalid interlacing '%s' (expected p, t or b)", optarg);
        break;
      case 'a':
        if (!parse_rate(optarg, &opt->aspect, true))
          UsageFailuref("invalid sample aspect ratio '%s' (expected N:D)", optarg);
        break;
      case 'c':
        if (strcmp(optarg, "pattern") == 0) opt->content = Content::Pattern;
        else if (strcmp(optarg, "pan") == 0) opt->content = Content::Pan;
        else if (strcmp(optarg, "cut") == 0) opt->content = Content::Cut;
        else if (strcmp(optarg, "flat") == 0) opt->content = Content::Flat;
        else UsageFailuref("invalid content '%s' (pattern, pan, cut or flat)", optarg);
        break;
      case kCutAt:
        if (!parse_count(optarg, &opt->cut_at, 0, 1000000))
          UsageFailuref("invalid cut frame '%s'", optarg);
        break;
      case kLevel:
        if (!parse_count(optarg, &opt->flat_level, 0, 255))
          UsageFailuref("invalid flat level '%s' (0..255)", optarg);
        break;
      case kChroma:
        opt->chroma = y4m_chroma_parse_keyword(optarg);
        if (opt->chroma < 0)
          UsageFailuref("unknown chroma mode '%s'", optarg);
        break;
      case 'o': opt->output = optarg; break;
      case 'v': {
        int verbosity = 0;
        if (!parse_count(optarg, &verbosity, 0, 2))
          UsageFailuref("invalid verbosity '%s' (0..2)", optarg);
        // Applied at once, so it already governs messages from the options that follow.
        quarn_default_handler_verbosity(verbosity);
        break;
      }
      case 'h':
      case kHelp: usage(stdout); exit(0);
      case kVersion: PrintVersion(); exit(0);
      default: OptionFailure();
    }
  }
  if (optind < argc)
    UsageFailuref("unexpected argument '%s' (y4mgen reads no input)", argv[optind]);
  // Checked after the loop, as a later -o replaces an earlier one.
  RefuseBinaryOnTerminal(opt->output, "YUV4MPEG2 stream");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  quarn_default_handler_identifier(argv[0]);
  SetProgramName(argv, "y4mgen");
  // Set before the options are read, so that -v can override it.
  quarn_default_handler_verbosity(1);
  Options opt;
  parse_options(argc, argv, &opt);
  // Needed before the header is written, because the chroma modes beyond plain 4:2:0 are
  // extensions of the format.
  y4m_accept_extensions(1);

  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  y4m_si_set_width(&si, opt.width);
  y4m_si_set_height(&si, opt.height);
  y4m_si_set_framerate(&si, opt.rate);
  y4m_si_set_sampleaspect(&si, opt.aspect);
  y4m_si_set_interlace(&si, opt.interlace);
  y4m_si_set_chroma(&si, opt.chroma);

  const bool to_stdout = strcmp(opt.output, "-") == 0;
  const int fd = to_stdout ? STDOUT_FILENO : open(opt.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    quarn_error_exit1("Cannot create '%s': %s", opt.output, strerror(errno));

  // An error here is kept in `err`: the loop then does not start, and the check after it reports
  // header and frame failures alike.
  int err = y4m_write_stream_header(fd, &si);
  std::vector<std::vector<uint8_t>> planes(y4m_si_get_plane_count(&si));
  std::vector<uint8_t *> plane_ptrs(planes.size());
  for (size_t p = 0; p < planes.size(); ++p) {
    // The pointers are taken after each plane has its final size; resizing one later would leave
    // its pointer dangling.
    planes[p].resize(y4m_si_get_plane_length(&si, static_cast<int>(p)));
    plane_ptrs[p] = planes[p].data();
  }
  Scene scene(opt);
  // With --frames 0 the output is a stream header and nothing else.
  for (int frame = 0; err == Y4M_RESULT_OK && frame < opt.frames; ++frame) {
    render(scene, &si, frame, planes);
    err = y4m_write_frame(fd, &si, &fi, plane_ptrs.data());
  }
  if (err != Y4M_RESULT_OK)
    quarn_error_exit1("Writing '%s' failed: %s", opt.output, y4m_strerr(err));
  // A delayed write error may show only at close, so a file counts as written after this succeeds.
  // Standard output was not opened here and is left open.
  if (!to_stdout && close(fd) != 0)
    quarn_error_exit1("Closing '%s' failed: %s", opt.output, strerror(errno));
  y4m_log_stream_info(QUARN_LOG_INFO, "", &si);
  quarn_info("%d frames written to %s", opt.frames, to_stdout ? "standard output" : opt.output);
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
  return 0;
}
