// quarnweave: multiplexes MPEG elementary streams into an MPEG-1 system
// stream or an MPEG-2 program stream for one of the output profiles.
//
// Exit status: 0 success, 1 an input or multiplexing error (the library's
// messages say which), 2 a bad command line or an output that is an input,
// 3 an output that cannot be created or written, 130/143 stopped by
// SIGINT/SIGTERM (the output then runs out to the next I picture and ends
// with the end code, the index matching it).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "interact.h"
#include "multiplexor.h"
#include "program_cli.h"
#include "quarn_logging.h"
#include "quarnweave_guard.h"
#include "quarnweave_io.h"
#include "stop_signal.h"

using namespace quarnkit;

namespace {

// The text goes through fputs, so the %d and %0Nd in the output name's description stay literal.
// The ranges and defaults here are typed by hand and must be kept in step with the option cases in
// main.
void Usage(FILE *out) {
  fputs(
      "Usage: quarnweave [options] -o OUTPUT INPUT...\n"
      "Multiplexes MPEG video, MPEG audio, AC3, DTS, LPCM (a name ending in .lpcm),\n"
      "subtitle and still-picture streams into a program stream.\n"
      "\n"
      "  -f, --format N             output profile (default 0):\n"
      "                               0 generic MPEG-1, 1 VCD, 2 user VCD,\n"
      "                               3 generic MPEG-2, 4 SVCD, 5 user SVCD,\n"
      "                               6 VCD stills, 7 SVCD stills,\n"
      "                               8 DVD (for dvdauthor), 9 DVD\n"
      "  -o, --output NAME          output file; one %d or %0Nd is replaced by the\n"
      "                             segment number (from 1); '-' is standard output.\n"
      "                             Without a number, sequence ends do not split.\n"
      "  -S, --max-segment-size MIB segments of at most MIB mebibytes, each ending\n"
      "                             at a picture group with its end code and\n"
      "                             starting playable on its own (needs a\n"
      "                             numbered output name)\n"
      "  -r, --rate KBIT            output data rate in kbit/s (1000 bits)\n"
      "  -V, --vbr                  variable-rate output\n"
      "  -C, --cbr                  constant-rate output (wins over --vbr)\n"
      "  -m, --mpeg 1|2             syntax of the generic MPEG-1 profile\n"
      "  -s, --sector-size BYTES    sector size of the generic MPEG-1 profile\n"
      "  -p, --packets-per-pack N   packets per pack of the generic MPEG-1 profile\n"
      "  -O, --video-offset MS      delay video by MS milliseconds\n"
      "  -A, --audio-offset MS      delay audio by MS milliseconds\n"
      "  -M, --no-split             a video sequence end does not start a new segment\n"
      "  -e, --end-time SECONDS     stop after this much playback time\n"
      "  -R, --run-in FRAMES        run-in in video frame intervals\n"
      "  -H, --system-headers       a system header in every pack (generic MPEG-1)\n"
      "  -b, --video-buffer KIB     video decoder buffer, 20 to 4095 KiB (per video\n"
      "                             input, in order; repeatable)\n"
      "  -L, --lpcm RATE:CH:BITS    LPCM parameters (per LPCM input; repeatable)\n"
      "                             (raw big-endian samples; default 48000:2:16)\n"
      "  -T, --subtitle MS:ID       first subtitle shown at MS milliseconds, as\n"
      "                             subpicture stream ID 0-31 (per subtitle input;\n"
      "                             repeatable)\n"
      "      --index FILE           write the picture index to FILE\n"
      "  -v, --verbose N            0 warnings and errors, the progress line on a\n"
      "                             terminal and a short summary (default, or\n"
      "                             QUARN_VERBOSITY); 1 also info, 2 also debug\n"
      "  -h, --help                 show this help\n"
      "      --version              show the version\n"
      "\n"
      "Exit status: 0 success, 1 an input or multiplexing error, 2 bad command line\n"
      "or an output that is an input, 3 output not writable, 130/143 stopped by\n"
      "SIGINT/SIGTERM (the output ends at the next I picture with its end code).\n",
      out);
}

// The format must hold exactly one %s, which takes the argument. The two lengths plus one are then
// always enough room, since the argument replaces the two characters of %s; the resize drops the
// bytes left over. A message without an argument is passed as the argument of a bare "%s", so
// percent signs in it stay literal.
[[noreturn]] void UsageError(const char *fmt, const char *arg) {
  std::string message(strlen(fmt) + strlen(arg) + 1, '\0');
  message.resize(static_cast<size_t>(snprintf(&message[0], message.size(), fmt, arg)));
  UsageFailure(message);
}

// A whole field of decimal digits with an optional minus sign, within
// [lo, hi]: no blanks, no plus sign, no trailing text, no overflow.
bool ParseField(const std::string &text, long lo, long hi, long &value) {
  // A lone "-" or an empty text has no characters after the sign and is refused by the size test
  // that follows.
  const size_t digits_from = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits_from ||
      text.find_first_not_of("0123456789", digits_from) != std::string::npos)
    return false;
  // strtol reports overflow only through errno and does not clear it on success, so it is zeroed
  // first. The value is written even when the range test then fails, so callers must go by the
  // result.
  errno = 0;
  char *end = nullptr;
  value = strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= lo && value <= hi;
}

// Returns only a number within the bounds, both included; otherwise the process ends with a usage
// error, so callers need no check of their own.
long ParseLong(const char *text, long lo, long hi, const char *what) {
  long v = 0;
  if (!ParseField(text, lo, hi, v)) {
    char msg[160];
    // The message is built in two passes: this one fills in the name and bounds and turns %%s into
    // %s, which UsageError then replaces with the user's text. For the format option the first
    // pass gives "invalid format '%s' (allowed: 0 to 9)".
    snprintf(msg, sizeof msg, "invalid %s '%%s' (allowed: %ld to %ld)", what, lo, hi);
    UsageError(msg, text);
  }
  return v;
}

// Bounds of one field in a colon-separated list, both included.
struct FieldRange {
  long lo, hi;
};

// Splits "a:b[:c]" into exactly one number per range, each within it;
// anything else is refused, naming the whole argument and its form.
std::vector<long> ParseList(const char *text, const std::vector<FieldRange> &ranges,
                            const char *form) {
  std::vector<long> out;
  const std::string s(text);
  size_t start = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const size_t colon = s.find(':', start);
    const bool last = i + 1 == ranges.size();
    // The last field must have no colon after it and the others must have one. With three ranges,
    // "1:2" stops at the second field for want of a colon, and "1:2:3:4" stops at the third
    // because one follows.
    if (last != (colon == std::string::npos))
      break;
    long v = 0;
    if (!ParseField(s.substr(start, last ? std::string::npos : colon - start), ranges[i].lo,
                    ranges[i].hi, v))
      break;
    out.push_back(v);
    // After the last field colon is npos and this wraps to 0, which does no harm because the loop
    // ends there.
    start = colon + 1;
  }
  // Each early exit above leaves the list short, so this one size test catches a wrong field count
  // as well as a bad number. Callers can index the result without checking.
  if (out.size() != ranges.size()) {
    char msg[160];
    snprintf(msg, sizeof msg, "invalid value '%%s' (expected %s)", form);
    UsageError(msg, text);
  }
  return out;
}

// Clears the progress line before any log line is printed.
void LogHandler(int level, const char *message) {
  // A message that the verbosity hides leaves the progress line alone.
  if (quarn_log_shows(level))
    Progress::Clear();
  default_quarn_log_handler(level, message);
}

}  // namespace

// Works in a fixed order: read the options, settle the names and verbosity, check the output paths
// against the inputs, then open the streams and multiplex. Bad command lines are thus refused
// before any stream is opened. The parameter records and input streams made on the way are owned
// here and deleted at the end.
int main(int argc, char **argv) {
  quarn_default_handler_identifier(argv[0]);
  SetProgramName(argv, "quarnweave");
  MultiplexJob job;
  std::string output_name;
  std::string index_name;
  int verbosity = -1;  // not given

  // Options without a short letter get values from 1000 up, beyond any character code, so they
  // cannot collide with the letters in the switch.
  enum { OPT_INDEX = 1000, OPT_HELP, OPT_VERSION };
  static const struct option long_opts[] = {
      {"format", required_argument, nullptr, 'f'},
      {"output", required_argument, nullptr, 'o'},
      {"max-segment-size", required_argument, nullptr, 'S'},
      {"rate", required_argument, nullptr, 'r'},
      {"vbr", no_argument, nullptr, 'V'},
      {"cbr", no_argument, nullptr, 'C'},
      {"mpeg", required_argument, nullptr, 'm'},
      {"sector-size", required_argument, nullptr, 's'},
      {"packets-per-pack", required_argument, nullptr, 'p'},
      {"video-offset", required_argument, nullptr, 'O'},
      {"audio-offset", required_argument, nullptr, 'A'},
      {"no-split", no_argument, nullptr, 'M'},
      {"end-time", required_argument, nullptr, 'e'},
      {"run-in", required_argument, nullptr, 'R'},
      {"system-headers", no_argument, nullptr, 'H'},
      {"video-buffer", required_argument, nullptr, 'b'},
      {"lpcm", required_argument, nullptr, 'L'},
      {"subtitle", required_argument, nullptr, 'T'},
      {"index", required_argument, nullptr, OPT_INDEX},
      {"verbose", required_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, OPT_HELP},
      {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  // Offsets are stored as 27 MHz ticks in 32 bits: about +-79 seconds.
  const long max_offset_ms = INT32_MAX / 27000;
  // At this limit the time is 1000000000 * 27000, or 2.7e13 ticks, which needs the 64-bit
  // multiplication used for --subtitle.
  const long max_subtitle_ms = 1000000000;
  int c;
  while ((c = getopt_long(argc, argv, "f:o:S:r:VCm:s:p:O:A:Me:R:Hb:L:T:v:h", long_opts,
                          nullptr)) != -1) {
    switch (c) {
    case 'f': job.format_code = ParseLong(optarg, 0, 9, "format"); break;
    case 'o': output_name = optarg; break;
    case 'S': job.segment_megabytes = ParseLong(optarg, 1, 1 << 20, "segment size"); break;
    // Converts kbit/s to bytes per second: 1000 becomes 125000. Multiplying before dividing keeps
    // the result exact.
    case 'r': job.target_rate = ParseLong(optarg, 1, 1000000, "rate") * 1000 / 8; break;
    case 'V': job.force_vbr = true; break;
    case 'C': job.force_cbr = true; break;
    case 'm': job.mpeg_syntax = ParseLong(optarg, 1, 2, "MPEG syntax"); break;
    case 's': job.sector_bytes = ParseLong(optarg, 256, 16384, "sector size"); break;
    case 'p': job.packets_per_pack = ParseLong(optarg, 1, 100, "packets per pack"); break;
    case 'O':
      // The product fits 32 bits only because of the bound: 2147483647 / 27000 gives 79536 ms, and
      // 79536 * 27000 is 2147472000. Widening the range needs a wider type too.
      job.video_delay = ParseLong(optarg, -max_offset_ms, max_offset_ms, "video offset") * 27000;
      break;
    case 'A':
      job.audio_delay = ParseLong(optarg, -max_offset_ms, max_offset_ms, "audio offset") * 27000;
      break;
    case 'M': job.no_seq_end_split = true; break;
    case 'e': job.end_seconds = ParseLong(optarg, 1, 1000000, "end time"); break;
    case 'R': job.run_in_frames = ParseLong(optarg, 1, 10000, "run-in"); break;
    case 'H': job.sys_header_all_packs = true; break;
    case 'b': {
      // Checked in two steps: ParseLong refuses what is not a number in its wide range, then a
      // null from Checked refuses a size the decoder buffer cannot have. Each use appends one
      // record, so the order on the command line is kept.
      VideoParams *vp = VideoParams::Checked(ParseLong(optarg, 0, 1 << 20, "video buffer"));
      if (vp == nullptr)
        UsageError("invalid video buffer '%s' (allowed: 20 to 4095 KiB)", optarg);
      job.video_param_list.push_back(vp);
      break;
    }
    case 'L': {
      std::vector<long> v =
          ParseList(optarg, {{1, 1000000}, {1, 64}, {1, 64}}, "RATE:CHANNELS:BITS");
      // The ranges given to ParseList are only coarse; the accepted combinations are decided by
      // Checked, with null for a refusal.
      LpcmParams *lp = LpcmParams::Checked(v[0], v[1], v[2]);
      if (lp == nullptr)
        UsageError("invalid LPCM parameters '%s' (rate 48000|96000, 1-7 channels, "
                   "16|20|24 bits)", optarg);
      job.lpcm_param_list.push_back(lp);
      break;
    }
    case 'T': {
      // The same bound as --end-time keeps MS * 27000 well inside 64 bits.
      std::vector<long> v = ParseList(optarg, {{0, max_subtitle_ms}, {0, 31}},
                                      "MS:ID, MS 0 to 1000000000, ID 0 to 31");
      // DVD subpicture streams are sub-streams 0x20 to 0x3F of private
      // stream 1.
      job.subtitle_param_list.push_back(SubtitleStreamParams::Checked(
          v[0] * 27000LL, static_cast<signed char>(0x20 + v[1])));
      break;
    }
    case OPT_INDEX: index_name = optarg; break;
    case 'v': verbosity = ParseLong(optarg, 0, 2, "verbosity"); break;
    case 'h':
    case OPT_HELP: Usage(stdout); return 0;
    case OPT_VERSION: PrintVersion(); return 0;
    // getopt_long prints its own message for an unknown option or a missing argument, so none is
    // added here.
    default: OptionFailure();
    }
  }
  if (output_name.empty())
    UsageError("%s", "an output name is required (-o NAME)");
  // getopt_long leaves optind at the first operand, so the arguments from there on are the input
  // names.
  if (optind >= argc)
    UsageError("%s", "no input files");

  SegmentName names;
  std::string why;
  bool to_stdout = output_name == "-";
  RefuseBinaryOnTerminal(output_name, "program stream");
  if (!to_stdout && !names.Parse(output_name, why))
    UsageError("bad output name: %s", why.c_str());
  // Standard output and a name without a number both give one file, which rules out a segment size
  // and, below, splitting at sequence ends.
  bool single_output = to_stdout || !names.Numbered();
  if (single_output && job.segment_megabytes != 0)
    UsageError("%s", "--max-segment-size needs an output name with %d");
  // One output file holds one sequence of packs; its clock must not restart.
  if (single_output)
    job.no_seq_end_split = true;
  SegmentName index_names;
  if (!index_name.empty() && !index_names.Parse(index_name, why))
    UsageError("bad index name: %s", why.c_str());
  if (index_names.Numbered())
    UsageError("%s", "the index file name must not contain %");

  // Quiet by default: the streams' descriptions and statistics are info
  // lines, for -v 1. QUARN_VERBOSITY stands in for a -v not given.
  if (verbosity >= 0)
    quarn_default_handler_verbosity(verbosity);
  else if (getenv("QUARN_VERBOSITY") == nullptr)
    quarn_default_handler_verbosity(0);
  // The progress line needs a terminal on standard error and is left off when info lines are shown
  // there. This has to follow the verbosity settings above, since it asks what they let through.
  Progress::Start(isatty(2) && !quarn_log_shows(QUARN_LOG_INFO));
  quarn_log_set_handler(LogHandler);

  // Nothing is created or truncated before every output is known to be
  // no input, apart from the other output, and creatable.
  InputIdentities input_ids;
  for (int i = optind; i < argc; ++i) {
    // The input "-" is identified by its descriptor, so an output naming the same file as a
    // redirected standard input can be recognised.
    if (strcmp(argv[i], "-") == 0)
      input_ids.AddDescriptor(0, "standard input");
    else
      input_ids.AddPath(argv[i]);
  }
  // Only the first segment's name is tested at this point; later ones are left to the guard set on
  // the output stream below.
  const std::string first_output = to_stdout ? "standard output" : names.For(1);
  // Standard output redirected into an input file is caught through its
  // name in /dev.
  const std::string first_output_path = to_stdout ? "/dev/stdout" : first_output;
  if (!to_stdout)
    RefuseInput("output", first_output, input_ids);
  else if (const std::string *input = input_ids.InputAt(first_output_path))
    RefuseOverwrite("output", first_output, "input", *input);
  if (!to_stdout)
    CheckCreatable(first_output);
  if (!index_name.empty()) {
    RefuseInput("index", index_name, input_ids);
    if (SameOutputFile(index_name, first_output_path))
      RefuseOverwrite("index", index_name, "output", first_output);
    // The index may match a later segment rather than the first: with out%d.mpg, an index called
    // out3.mpg would collide with the third one.
    if (!to_stdout && names.Covers(index_name))
      RefuseOverwrite("index", index_name, "output", index_name);
    CheckCreatable(index_name);
  }

  InstallStopHandlers();
  std::vector<IBitStream *> inputs;
  std::vector<FileBitStream *> files;
  for (int i = optind; i < argc; ++i) {
    files.push_back(new FileBitStream(argv[i]));
    inputs.push_back(files.back());
  }
  // The vector is handed over with its positions intact, and entries may come back null, so the
  // pointers in files must not be used after this call.
  job.SetupInputStreams(inputs);
  // Set-up deletes (and nulls) an input it cannot use.
  files.clear();
  for (IBitStream *bs : inputs)
    if (bs != nullptr)
      files.push_back(static_cast<FileBitStream *>(bs));
  Progress::Track(files);

  FileOutputStream output(names, to_stdout);
  IndexOutputStream *index = nullptr;
  // The index stream is built on the output, which therefore has to exist first and outlive it.
  // The pointer stays null when no index was asked for.
  if (!index_name.empty())
    index = new IndexOutputStream(index_names, output);
  // Each output is guarded against the inputs and against the other output, so both must be
  // constructed before either guard is set.
  GuardProgramOutput(output, "output", input_ids, index, "index", true);
  if (index != nullptr)
    GuardProgramOutput(*index, "index", input_ids, &output, "output", false);
  bool stopped = false;
  {
    // The inner block destroys the multiplexor before the totals are read and before the index and
    // inputs it worked with are deleted. The stopped flag is copied out for use after that.
    Multiplexor mux(job, output, index);
    mux.SetStopCheck(StopRequested);
    mux.Multiplex();
    stopped = mux.Stopped();
  }
  Progress::Finish(output.TotalBytes(), output.SegmentsWritten());
  fprintf(stderr, "quarnweave: %llu bytes in %u segment%s\n",
          static_cast<unsigned long long>(output.TotalBytes()), output.SegmentsWritten(),
          output.SegmentsWritten() == 1 ? "" : "s");
  if (stopped) {
    // With nothing written there is no position to report, so this case gets its own message.
    if (output.TotalBytes() == 0)
      quarn_warn("Interrupted before any output was written");
    else
      quarn_warn("Interrupted: the output ends at %llu bytes in %s",
                 static_cast<unsigned long long>(output.BytesInSegment()),
                 output.CurrentName().c_str());
  }
  // Deleted by hand while the output is still alive, as that is destroyed only when main returns.
  delete index;
  // Entries nulled during set-up are harmless to delete. The files list holds the same pointers
  // and must not be deleted as well.
  for (IBitStream *bs : inputs)
    delete bs;
  for (VideoParams *p : job.video_param_list) delete p;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
  // A stopped run returns the stop status even though its output was ended in order, so a calling
  // script can tell it from a complete one.
  return stopped ? StopExitStatus() : 0;
}
