/*
 * Splits an encode into segments that separate processes can code. TakeSegmentOptions takes its
 * own options out of the command line and chooses the path: an ordinary run, planning, printing
 * the segment commands, or coding one segment with the arguments rebuilt from the plan. Planning
 * goes through WriteSegmentPlan, which measures the frames, cuts them, writes the plan file and
 * exits. A segment run continues to PositionAtSegment, which seeks the input to the segment's
 * first frame and puts ReadWithinSegment in front of the reader, with its byte count in the one
 * `segment_source` of the process.
 */
#include "quarnpress_segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "encoderparams.h"
#include "mpegconsts.h"
#include "program_cli.h"
#include "quarn_logging.h"
#include "quarnpress_args.h"
#include "segment_analysis.h"

using namespace quarnkit;

namespace {

// Ends the run with status 1, for a plan or an input that cannot be used; mistakes on the command
// line go to UsageFailure instead.
[[noreturn]] void Refuse(const std::string &message) {
  quarn_error("%s", message.c_str());
  exit(1);
}

long WholeNumber(const std::string &text, long low, long high, const char *what) {
  long value = 0;
  if (!ParseWholeLong(text.c_str(), low, high, value))
    UsageFailure(std::string("invalid ") + what + " '" + text + "' (" + std::to_string(low) + ".." +
                 std::to_string(high) + ")");
  return value;
}

SegmentPlan ReadPlan(const std::string &path) {
  SegmentPlan plan;
  std::string error;
  if (!ReadPlanFile(path, plan, error))
    Refuse(error);
  return plan;
}

// A word the shell takes as it is.
std::string ShellQuoted(const std::string &word) {
  // An empty word must be quoted too, or it would vanish from the command.
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789_./:=+-,@%") == std::string::npos)
    return word;
  // Inside single quotes only the quote itself needs care: it closes the string, adds an escaped
  // quote and opens the string again, so it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Makes a path independent of the directory a worker is started in. Only the current directory is
// put in front: links and ".." stay as they are, and the path stays relative if that directory
// cannot be found.
std::string AbsolutePath(const std::string &path) {
  if (!path.empty() && path[0] == '/')
    return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    return path;
  return std::string(cwd) + "/" + path;
}

// The option word and, when it takes one, its value: "--plan X" or
// "--plan=X". Returns false when argv[i] is not `name`.
bool TakeValue(int argc, char **argv, int &i, const char *name, std::string &value) {
  const size_t n = strlen(name);
  if (strcmp(argv[i], name) == 0) {
    if (i + 1 >= argc)
      UsageFailure(std::string("option '") + name + "' needs a value");
    // Moves the caller's index onto the value, so that its loop does not look at the value as an
    // option.
    value = argv[++i];
    return true;
  }
  // The '=' must follow the name directly. That keeps "--segments=4" from being taken for
  // "--segment", whose next character here is 's'.
  if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') {
    value = argv[i] + n + 1;
    return true;
  }
  return false;
}

// Length of the stream header with its line end, or 0 if the first 4096 bytes hold no line end or
// cannot be read. pread leaves the file position alone, which the YUV4MPEG2 reader depends on.
long HeaderBytes(int fd) {
  char head[4096];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  for (ssize_t i = 0; i < n; ++i)
    if (head[i] == '\n')
      return static_cast<long>(i + 1);
  return 0;
}

struct InputLayout {
  uint64_t bytes = 0;
  long header_bytes = 0;
  long frame_bytes = 0;
};

// Segments are found by seeking, so the input must be a file whose frames
// all have the same size (no frame parameters).
InputLayout LayoutOf(Y4MInput &input) {
  struct stat st;
  if (fstat(input.fd, &st) != 0 || !S_ISREG(st.st_mode))
    Refuse("Segment encoding reads its frames by seeking: " + input.name +
           " must be a YUV4MPEG2 file, not a pipe or device");
  InputLayout layout;
  layout.bytes = static_cast<uint64_t>(st.st_size);
  layout.header_bytes = HeaderBytes(input.fd);
  // For 4:2:0 at 720x576 this is 622080 bytes of planes and 6 of the line, 622086 in all.
  layout.frame_bytes = y4m_si_get_framelength(&input.si) + 6;  // "FRAME\n"
  const uint64_t body = layout.bytes - static_cast<uint64_t>(layout.header_bytes);
  // The test for a frame length of 6 or less comes before the division, so the divisor is never
  // zero. A cut-off last frame leaves a remainder and is refused; a file with only a header passes
  // here and is refused by WriteSegmentPlan. Only sizes are compared: the frame lines themselves
  // are checked where they are read.
  if (layout.header_bytes == 0 || layout.frame_bytes <= 6 || body % static_cast<uint64_t>(layout.frame_bytes) != 0)
    Refuse("Segment encoding needs frames of one size (a 'FRAME' line without parameters each): " +
           input.name + " is not laid out so");
  return layout;
}

// A frame line with parameters fails the comparison, since its sixth byte is a blank and not the
// line end.
bool FrameLineAt(int fd, uint64_t offset) {
  char line[6];
  return pread(fd, line, sizeof line, static_cast<off_t>(offset)) == 6 && memcmp(line, "FRAME\n", 6) == 0;
}

// The input after a segment's last frame looks ended to the reader.
struct SegmentSource {
  y4m_cb_reader_t inner;
  uint64_t left = 0;
};
// Static because `input.source` keeps its address for as long as the input is read; a process
// therefore reads one segment only.
SegmentSource segment_source;

// Follows the yuv4mpeg reader convention: 0 when all was read, a positive count of missing bytes
// at the end of the input, a negative one on an error. The bytes held back at the segment's end
// are added to what the inner reader missed. With 60 bytes left, a request for 100 reads 60 and
// returns 40; the next request returns its full length, which means the end.
int ReadWithinSegment(void *data, void *buf, size_t len) {
  auto &source = *static_cast<SegmentSource *>(data);
  const size_t allowed = len < source.left ? len : static_cast<size_t>(source.left);
  if (allowed == 0)
    return static_cast<int>(len);
  const int missing = source.inner.read(source.inner.data, buf, allowed);
  if (missing < 0)
    return missing - static_cast<int>(len - allowed);
  source.left -= allowed - static_cast<size_t>(missing);
  return missing + static_cast<int>(len - allowed);
}

// A frame rate code from 1 to 8 in the settings overrides the rate in the input's header. The
// result is 0.0 when the rate's denominator is not positive.
double FrameRateOf(const MPEG2EncOptions &settings, const Y4MInput &input) {
  const y4m_ratio_t rate = settings.frame_rate >= 1 && settings.frame_rate <= 8
                               ? mpeg_framerate(static_cast<mpeg_framerate_code_t>(settings.frame_rate))
                               : y4m_si_get_framerate(&input.si);
  return rate.d > 0 ? static_cast<double>(rate.n) / rate.d : 0.0;
}

}  // namespace

SegmentRequest TakeSegmentOptions(int argc, char **argv, const std::string &invoked_as) {
  SegmentRequest request;
  std::vector<std::string> rest{argv[0]};
  std::string value;
  // Kept apart from the count, so that a --segments that repeats the default is still noticed
  // where it is not allowed.
  bool segments_given = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      // "--" is passed on together with all that follows, so file names after it are not taken for
      // options.
      rest.insert(rest.end(), argv + i, argv + argc);
      break;
    }
    if (TakeValue(argc, argv, i, "--plan", value)) {
      request.plan_path = value;
    } else if (TakeValue(argc, argv, i, "--segments", value)) {
      request.segments = WholeNumber(value, 1, 10000, "segment count");
      segments_given = true;
    } else if (TakeValue(argc, argv, i, "--segment", value)) {
      request.segment = WholeNumber(value, 0, 9999999, "segment number");
    } else if (strcmp(argv[i], "--jobs") == 0) {
      request.jobs = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The ordinary and the planning run go on with the command line less the options taken here; a
  // segment run replaces it below.
  request.arguments = rest;
  if (request.plan_path.empty()) {
    if (request.jobs || request.segment >= 0 || segments_given)
      UsageFailure("--jobs, --segment and --segments need --plan FILE");
    return request;
  }
  if (request.jobs && request.segment >= 0)
    UsageFailure("--jobs prints every segment's command; it takes no --segment");
  if (!request.jobs && request.segment < 0)
    return request;  // planning: the other options are parsed as usual

  if (segments_given)
    UsageFailure("--segments counts the segments of a new plan; this plan has its own");
  request.plan = ReadPlan(request.plan_path);
  const SegmentPlan &plan = request.plan;
  if (request.jobs) {
    if (rest.size() > 1)
      UsageFailure("--jobs takes no other options ('" + rest[1] + "' ...): the plan holds them");
    // Without a slash the shell finds the program by its name; with one, the path is repeated as
    // typed.
    const std::string program = invoked_as.find('/') != std::string::npos ? invoked_as : "quarnpress";
    for (size_t k = 0; k < plan.segments.size(); ++k)
      printf("%s --plan %s --segment %zu\n", ShellQuoted(program).c_str(),
             ShellQuoted(request.plan_path).c_str(), k);
    exit(fflush(stdout) == 0 ? 0 : EXIT_OUTPUT_ERROR);
  }
  if (static_cast<size_t>(request.segment) >= plan.segments.size())
    UsageFailure("plan '" + request.plan_path + "' has segments 0.." +
                 std::to_string(plan.segments.size() - 1) + ", not " + std::to_string(request.segment));
  // A segment is coded with the plan's options; only the threads and the
  // verbosity are the worker's own.
  std::vector<std::string> arguments{argv[0]};
  // The plan's options come first and the worker's own after them.
  arguments.insert(arguments.end(), plan.options.begin(), plan.options.end());
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::string &word = rest[i];
    const bool pair = word == "-t" || word == "--threads" || word == "-v" || word == "--verbose";
    // "-t 4" is two words and handled as a pair, while "-t4" and "--threads=4" carry their value.
    // A "-t" at the very end has no value and is refused below.
    const bool attached = (word.size() > 2 && (word.rfind("-t", 0) == 0 || word.rfind("-v", 0) == 0)) ||
                          word.rfind("--threads=", 0) == 0 || word.rfind("--verbose=", 0) == 0;
    if (pair && i + 1 < rest.size()) {
      arguments.push_back(word);
      arguments.push_back(rest[++i]);
    } else if (attached) {
      arguments.push_back(word);
    } else {
      UsageFailure("with --segment the options come from the plan; only -t and -v may be given, not '" +
                   word + "'");
    }
  }
  // Segments run side by side, a process each: one thread each unless the
  // worker is given more.
  bool threads_given = false;
  // The plan's options are searched as well, so a thread count stored in the plan is kept.
  for (const std::string &word : arguments)
    threads_given = threads_given || word.rfind("-t", 0) == 0 || word.rfind("--threads", 0) == 0;
  if (!threads_given) {
    arguments.push_back("-t");
    arguments.push_back("0");
  }
  arguments.push_back("-o");
  arguments.push_back(plan.segments[static_cast<size_t>(request.segment)].output);
  arguments.push_back(plan.input);
  request.arguments = arguments;
  return request;
}

void CheckPlanningOptions(const std::vector<std::string> &options) {
  // Beginnings are compared so that "-oFILE" and "--output=FILE" are caught as well as "-o FILE".
  for (const std::string &word : options)
    if (word.rfind("-o", 0) == 0 || word.rfind("--output", 0) == 0 || word.rfind("--recon", 0) == 0)
      UsageFailure("with --plan the segments are named after the plan; '" + word +
                   "' cannot be used (join them with quarnjoin -o FILE)");
  for (const std::string &word : options)
    if (word == "--cbr")
      UsageFailure("segment encoding needs variable-rate coding; --cbr streams cannot be cut into segments");
}

void WriteSegmentPlan(const SegmentRequest &request, const std::vector<std::string> &options,
                      const MPEG2EncOptions &settings, Y4MInput &input) {
  const InputLayout layout = LayoutOf(input);
  SegmentPlan plan;
  plan.input = AbsolutePath(input.name);
  plan.input_bytes = layout.bytes;
  plan.header_bytes = layout.header_bytes;
  plan.frame_bytes = layout.frame_bytes;
  // Divides without a remainder, as LayoutOf has checked.
  plan.frames = static_cast<long>((layout.bytes - layout.header_bytes) / layout.frame_bytes);
  plan.frame_rate = FrameRateOf(settings, input);
  plan.options = options;
  if (plan.frames == 0)
    Refuse(input.name + " holds no frames; there is nothing to plan");

  const int width = y4m_si_get_width(&input.si), height = y4m_si_get_height(&input.si);
  // Each frame is a "FRAME" line and its planes; the luma plane comes first.
  const LumaReader read_luma = [&](long f, uint8_t *luma) {
    char line[6];
    // One positioned read fills both the line and the luma plane and leaves the chroma unread. It
    // neither uses nor moves the file position, so several threads can read through the same
    // descriptor.
    iovec parts[2] = {{line, sizeof line}, {luma, static_cast<size_t>(width) * static_cast<size_t>(height)}};
    const off_t at = static_cast<off_t>(layout.header_bytes + f * layout.frame_bytes);
    return preadv(input.fd, parts, 2, at) == static_cast<ssize_t>(parts[0].iov_len + parts[1].iov_len) &&
           memcmp(line, "FRAME\n", 6) == 0;
  };
  // The pass reads the whole input: as many runs of it at once as there are
  // processors, up to eight (beyond that the reads share the memory's speed).
  const int threads = static_cast<int>(std::min(8u, AvailableProcessors()));
  std::vector<FrameMeasure> measures;
  long unreadable = 0;
  if (!MeasureFrames(width, height, plan.frames, threads, read_luma, measures, unreadable))
    Refuse("Frame " + std::to_string(unreadable) + " of " + input.name +
           " does not begin with a plain 'FRAME' line; segment encoding needs frames of one size");
  CutRules rules;
  rules.segments = static_cast<int>(request.segments);
  rules.gop_frames = settings.max_gop_size > 0 ? settings.max_gop_size : 15;
  // The average rate decides the budget, and the peak rate stands in when there is none. At
  // 4000000 bit/s, 3000 frames at 25 per second last 120 seconds and get 480000000 bits.
  const double rate = settings.target_bitrate > 0 ? settings.target_bitrate : settings.bitrate;
  rules.total_bits = static_cast<int64_t>(rate * plan.frames / plan.frame_rate);
  if (settings.bitrate > 0)
    rules.peak_bits_per_frame = settings.bitrate / plan.frame_rate;
  plan.segments = CutIntoSegments(measures, rules);
  // Every segment starts as a stream does, with its declared buffer full,
  // and must leave the buffer full again for the next.
  EncoderParams params(settings);
  params.Init(settings);
  // MPEG-2 counts the buffer in units of 16384 bits: a size of 112 is 1835008 bits.
  const int64_t buffer_bits = static_cast<int64_t>(params.vbv_buffer_size) * 16384;
  const std::string plan_absolute = AbsolutePath(request.plan_path);
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    plan.segments[k].output = SegmentOutputName(plan_absolute, k);
    plan.segments[k].vbv_start_bits = buffer_bits;
    plan.segments[k].vbv_end_bits = buffer_bits;
  }
  std::string text, error;
  if (!FormatPlan(plan, text, error))
    Refuse("Cannot write plan '" + request.plan_path + "': " + error);
  // The plan is written beside its final place and then renamed over it, so an earlier plan stays
  // whole until the new one is complete.
  const std::string temporary = request.plan_path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Also catches a file that could not be opened, as the stream has then already failed. The
    // enclosing block closes the file before the rename.
    if (!out.flush()) {
      unlink(temporary.c_str());
      quarn_error("Cannot write plan '%s': %s", request.plan_path.c_str(), strerror(errno));
      exit(EXIT_OUTPUT_ERROR);
    }
  }
  if (rename(temporary.c_str(), request.plan_path.c_str()) != 0) {
    unlink(temporary.c_str());
    quarn_error("Cannot write plan '%s': %s", request.plan_path.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
  fprintf(stderr,
          "quarnpress: plan '%s': %zu segments of %ld frames in all. Encode each segment\n"
          "(quarnpress --plan %s --jobs prints the commands), then join them with\n"
          "quarnjoin --plan %s\n",
          request.plan_path.c_str(), plan.segments.size(), plan.frames,
          ShellQuoted(request.plan_path).c_str(), ShellQuoted(request.plan_path).c_str());
  // Planning ends the process here, so the caller never goes on to encode.
  exit(0);
}

void PositionAtSegment(const SegmentRequest &request, Y4MInput &input, MPEG2EncOptions &options) {
  const SegmentPlan &plan = request.plan;
  const PlannedSegment &seg = plan.segments[static_cast<size_t>(request.segment)];
  const InputLayout layout = LayoutOf(input);
  // Frame offsets are worked out from the plan's sizes, so with any other layout they would point
  // into the middle of a frame.
  if (layout.bytes != plan.input_bytes || layout.header_bytes != plan.header_bytes ||
      layout.frame_bytes != plan.frame_bytes)
    Refuse("Input " + input.name + " is not the one planned in '" + request.plan_path + "' (" +
           std::to_string(layout.bytes) + " bytes, planned " + std::to_string(plan.input_bytes) +
           "); plan again");
  // With a 60-byte header and frames of 622086 bytes, frame 300 starts at byte 186625860. The
  // 64-bit arithmetic keeps offsets in large files from overflowing.
  const uint64_t first = static_cast<uint64_t>(plan.header_bytes) +
                         static_cast<uint64_t>(seg.first_frame) * static_cast<uint64_t>(plan.frame_bytes);
  // The frame line is checked without moving the file; only then does the seek put the reader at
  // the segment's start.
  if (!FrameLineAt(input.fd, first) || lseek(input.fd, static_cast<off_t>(first), SEEK_SET) < 0)
    Refuse("Cannot find frame " + std::to_string(seg.first_frame) + " of " + input.name);
  // The original reader must be saved before `input.source` is replaced, or ReadWithinSegment
  // would end up calling itself.
  segment_source.inner = input.source;
  segment_source.left = static_cast<uint64_t>(seg.frames) * static_cast<uint64_t>(plan.frame_bytes);
  input.source = {&segment_source, ReadWithinSegment};
  options.stream_frames = static_cast<int>(seg.frames);
  // The next segment was coded assuming the buffer the plan gives it;
  // nothing follows the last.
  if (static_cast<size_t>(request.segment) + 1 < plan.segments.size())
    options.vbv_end_fullness_bits = seg.vbv_end_bits;
  const double seconds = seg.frames / plan.frame_rate;
  // The segment's share of the bits replaces the average rate in the options. 300 frames at 25 per
  // second last 12 seconds, so a budget of 60000000 bits becomes 5000000 bit/s; a result above the
  // peak rate is lowered to it.
  options.target_bitrate = static_cast<int>(std::llround(seg.budget_bits / seconds));
  if (options.bitrate > 0 && options.target_bitrate > options.bitrate)
    options.target_bitrate = options.bitrate;
}
