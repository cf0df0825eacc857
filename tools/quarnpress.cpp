// quarnpress: encodes a YUV4MPEG2 stream into an MPEG-1 or MPEG-2 video
// elementary stream.
//
// Exit status: 0 success; 1 unusable options or input (the messages say
// why); 2 a bad command line; 3 an output that cannot be written; 4 the
// input was damaged part-way (the stream is complete up to that frame).
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "encode_stats.h"
#include "encode_summary.h"
#include "encoderparams.h"
#include "levelchoice.h"
#include "mpeg2encoder.h"
#include "mpeg2encoptions.h"
#include "mpegconsts.h"
#include "ontheflyratectlpass1.h"
#include "ontheflyratectlpass2.h"
#include "progress.h"
#include "quantizer.h"
#include "quarn_logging.h"
#include "quarnpress_args.h"
#include "quarnpress_io.h"
#include "quarnpress_segments.h"
#include "quarnpress_presets.h"
#include "rate_plot.h"
#include "file_guard.h"
#include "program_cli.h"
#include "quarnpress_settings.h"
#include "seqencoder.h"
#include "stop_signal.h"

using namespace quarnkit;

namespace {

// The help text up to the preset list.
const char *UsageHead() {
  // The text stops right after the --preset entry because Usage() prints PresetHelp() next. A new
  // option that belongs below the preset list goes into Usage(), not here.
  return
      "Usage: quarnpress [options] [INPUT]\n"
      "Encodes YUV4MPEG2 video (INPUT, or standard input when INPUT is - or absent)\n"
      "into an MPEG-1 or MPEG-2 video elementary stream.\n"
      "\n"
      "Output\n"
      "  -o, --output FILE          elementary stream (default: standard output, -)\n"
      "  -f, --format N             0 generic MPEG-1 (default), 1 VCD, 2 stretched VCD,\n"
      "                             3 generic MPEG-2, 4 SVCD, 5 stretched SVCD,\n"
      "                             6 VCD still, 7 SVCD still, 8 DVD for dvdauthor,\n"
      "                             9 DVD, 10 ATSC 480i, 11 ATSC 480p, 12 ATSC 720p,\n"
      "                             13 ATSC 1080i\n"
      "      --recon FILE           also write the encoder's reconstruction as\n"
      "                             YUV4MPEG2, in display order\n"
      "      --stats FILE           one CSV row per picture (display and coded number,\n"
      "                             type, structure, bits, quantiser, VBV fullness)\n"
      "      --plot FILE            an SVG plot of bit rate, VBV fullness and quantiser\n"
      "      --psnr, --ssim         measure PSNR and SSIM against the input (in the\n"
      "                             summary and the CSV rows; slower)\n"
      "Rate\n"
      "  -b, --bitrate KBIT         with -T or -q the peak rate of a variable-rate\n"
      "                             stream; alone, the constant rate (a format's own\n"
      "                             rate, with no -b, stays a cap; the\n"
      "                             classic preset: a cap, below which the MPEG-2\n"
      "                             formats never quantise finer than code 8)\n"
      "  -T, --target-bitrate KBIT  average rate of a variable-rate stream\n"
      "      --cbr                  constant bit rate at -b, whatever the preset\n"
      "  -q, --quant-floor N        variable rate: never quantise finer than code N\n"
      "                             (1..31); the stream spends at most -b (or -T)\n"
      "      --preset NAME          option values chosen together (default medium;\n"
      "                             options given here win over the preset's):\n";
}

// Prints the help in four pieces: the head, the generated preset list, the remaining options and
// the format table. The ranges and defaults named in the text are plain words, so a limit changed
// in ParseCommandLine() has to be changed here as well. The entries under Segments have no row in
// that function's option table, since main() takes those options out of the command line first.
void Usage(FILE *out) {
  fputs(UsageHead(), out);
  fputs(PresetHelp().c_str(), out);
  fputs(
      "  -V, --video-buffer KB      decoder video buffer in KB (generic MPEG-2: by\n"
      "                             default 8 frame intervals within the level)\n"
      "  -n, --nonvideo-bitrate KBIT  bit rate of the other streams of the multiplex\n"
      "  -L, --stream-frames N      input length in frames, for a second run\n"
      "  -Z, --stream-complexity X  input complexity, for a second run\n"
      "Structure\n"
      "  -g, --min-gop N            minimum GOP length in frames\n"
      "  -G, --max-gop N            maximum GOP length in frames\n"
      "  -c, --closed-gops          close every GOP\n"
      "  -B, --b-frames N           B pictures between reference pictures\n"
      "  -P, --keep-ip-spacing      keep the I/P distance across GOP boundaries\n"
      "  -I, --interlace-mode N     0 progressive frames, 1 interlaced frames,\n"
      "                             2 field pictures (default: from the input)\n"
      "  -p, --pulldown             the input is film, shown with 3:2 pulldown\n"
      "  -S, --sequence-length MB   start a new sequence after MB megabytes\n"
      "  -C, --chapters LIST        frame numbers (comma-separated) that start a closed GOP\n"
      "      --header-every-gop     repeat the sequence header before every GOP\n"
      "Picture\n"
      "  -a, --frame-rate CODE      frame-rate code 1..8 (overrides the input's):\n"
      "                             1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60\n"
      "  -A, --aspect CODE          display aspect: 1 square pels, 2 4:3, 3 16:9, 4 2.21:1\n"
      "  -K, --matrices NAME        default, modified, hi-res, kvcd, tmpgenc, flat\n"
      "      --custom-matrices FILE 64 intra then 64 non-intra values (raster order)\n"
      "  -N, --reduce-hf X          raise the high-frequency matrix entries by X (0..2)\n"
      "  -D, --intra-dc-bits N      intra DC precision, 8..11 bits\n"
      "  -d, --no-scan-data         no dummy SVCD scan-data offsets\n"
      "      --level N              MPEG-2 level code (4 high, 6 high-1440, 8 main, 10 low;\n"
      "                             generic MPEG-2: by default the lowest that carries\n"
      "                             the input's size and rate and the bit rate)\n"
      "      --trellis              choose each block's levels by rate and distortion\n"
      "                             (fewer bits for the same quality; slower)\n"
      "Motion search and speed\n"
      "  -r, --search-radius N      motion search radius in pels\n"
      "  -4, --reduction-4x4 N      candidate reduction of the 4x4 stage (1..4)\n"
      "  -2, --reduction-2x2 N      candidate reduction of the 2x2 stage (1..4)\n"
      "      --motion-search KIND   hierarchical (window scans, the default) or\n"
      "                             predictive (neighbouring vectors refined: faster)\n"
      "      --field-search-skip C  interlaced frames: no field vectors for macroblocks\n"
      "                             whose frame vectors cost less than C (SAD over\n"
      "                             the macroblock; 0, the default, always searches)\n"
      "      --no-interlaced-scans  interlaced frames: a frame vector search whose\n"
      "                             predictions miss leaves it to the field searches\n"
      "                             (predictive search; default: it scans the window)\n"
      "      --dual-prime           dual-prime prediction (MPEG-2, no B pictures)\n"
      "      --mode-decision N      macroblock modes by 0 least prediction error\n"
      "                             (default), 1 least cost with the vector bits,\n"
      "                             2 as 1 and skips wherever they cost less\n"
      "  -t, --threads N            worker threads (0..15; 0 codes on one thread;\n"
      "                             default: one fewer than the processors)\n"
      "Segments (one long input encoded by many processes; see quarnjoin)\n"
      "      --plan FILE            measure the input and write a plan of segments\n"
      "      --segments N           how many segments to plan (default 8)\n"
      "      --jobs                 with --plan: print one command per segment\n"
      "      --segment N            with --plan: encode segment N only\n"
      "General\n"
      "  -v, --verbose N            0 warnings and errors, a progress line on a terminal\n"
      "                             and a summary at the end (default, or\n"
      "                             QUARN_VERBOSITY); 1 also every picture; 2 also debug\n"
      "      --show-settings        print the settings the format presets and the\n"
      "                             input complete (needs the input), then exit\n"
      "  -h, --help                 show this help\n"
      "      --version              show the version\n"
      "\n"
      "Exit status: 0 success, 1 unusable options or input (no frames included),\n"
      "2 bad command line or an output that is an input, 3 output not writable,\n"
      "4 input damaged part-way (output complete to there), 130/143 stopped by\n"
      "SIGINT/SIGTERM (the frames read so far are coded and the stream is ended).\n"
      "\n",
      out);
  PrintFormatPresets(out);
}

// The format must hold exactly one %s, which takes the value. The text the user typed goes in as
// an argument and not as part of the format, so a percent sign in it is harmless to snprintf.
[[noreturn]] void UsageError(const char *format, const char *value) {
  // Replacing the two characters of %s by the value gives strlen(format) - 2 + strlen(value)
  // characters, so this size leaves room for the terminating null. With "invalid format '%s'
  // (0..13)" and "14" the buffer has 30 bytes and the message takes 27; the resize then drops the
  // rest, null included.
  std::string message(strlen(format) + strlen(value) + 1, '\0');
  message.resize(static_cast<size_t>(snprintf(&message[0], message.size(), format, value)));
  UsageFailure(message);
}

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

// Gives the number in text if it lies within low..high, both included, and otherwise ends the
// program through UsageError(). Callers can therefore narrow the result to int without a check of
// their own, as long as the limits they pass fit an int.
long ParseLong(const char *text, long low, long high, const char *what) {
  long value = 0;
  if (!ParseWholeLong(text, low, high, value)) {
    char message[160];
    // The message is formatted twice. Here the limits go in and %%s becomes %s; UsageError() then
    // fills that with the rejected text. For -f 14 the first step gives "invalid format '%s'
    // (0..13)" and the second "invalid format '14' (0..13)". The name in what must not contain a
    // percent sign, or the second step would read it as a conversion.
    snprintf(message, sizeof message, "invalid %s '%%s' (%ld..%ld)", what, low, high);
    UsageError(message, text);
  }
  return value;
}

// Works as ParseLong() does, for real numbers. The limits are printed with %g, so the upper limit
// of the stream complexity appears as 1e+30 and not as a long row of digits.
double ParseDouble(const char *text, double low, double high, const char *what) {
  double value = 0;
  if (!ParseWholeDouble(text, low, high, value)) {
    char message[160];
    snprintf(message, sizeof message, "invalid %s '%%s' (%g..%g)", what, low, high);
    UsageError(message, text);
  }
  return value;
}

// ParseChapterList() reports trouble as the tail of a sentence, and an empty string means success.
// The prefix put in front here completes the message.
void ParseChapters(const char *text, std::vector<int> &chapters) {
  const std::string error = ParseChapterList(text, chapters);
  if (!error.empty())
    UsageFailure("chapter list " + Quoted(text) + " " + error);
}

// Reads a whole matrix file into options, or ends the program with a usage message. Both matrices
// are copied only after the complete text has parsed, so a bad file leaves no half-filled matrix
// behind.
void ReadCustomMatrices(const char *path, MPEG2EncOptions &options) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr)
    UsageError("cannot read matrix file '%s'", path);
  // One byte beyond the limit tells a file that is too large.
  std::string text(kMatrixFileLimit + 1, '\0');
  // A short count is normal here, as most matrix files are smaller than the limit. Only ferror()
  // tells a failed read from the end of the file, and it has to be asked before fclose() ends the
  // stream's life.
  const size_t length = fread(&text[0], 1, text.size(), file);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed)
    UsageError("cannot read matrix file '%s'", path);
  if (length > kMatrixFileLimit)
    UsageFailure("matrix file " + Quoted(path) + " is larger than " +
                 std::to_string(kMatrixFileLimit) + " bytes");
  // Cuts off the unused null characters, so that the parser sees just the bytes of the file.
  text.resize(length);
  CustomMatrices matrices;
  const std::string error = ParseCustomMatrices(text, matrices);
  if (!error.empty())
    UsageFailure("matrix file " + Quoted(path) + " " + error);
  for (int i = 0; i < 64; ++i) {
    options.custom_intra_matrix[i] = matrices.intra[i];
    options.custom_nonintra_matrix[i] = matrices.nonintra[i];
  }
  // One past the last index that MatrixSet() can return (5, flat), so the custom matrices do not
  // clash with a named set. This and -K write the same field, and the later one on the command
  // line decides.
  options.hf_quant = 6;
}

// The position of a name in the table is the value stored in hf_quant: "default" gives 0, "kvcd"
// gives 3. Reordering the table would change what the encoder is told, and a new name also needs
// the loop bound, the message below and the help text changed.
int MatrixSet(const char *name) {
  static const char *const names[] = {"default", "modified", "hi-res", "kvcd", "tmpgenc", "flat"};
  for (int i = 0; i < 6; ++i)
    if (strcmp(name, names[i]) == 0)
      return i;
  UsageError("unknown matrix set '%s' (default, modified, hi-res, kvcd, tmpgenc, flat)", name);
}

// What the command line asks of the program itself, apart from the encoder's options. A "-" stands
// for standard input or output, and an empty path means that the file was not asked for.
struct ProgramOptions {
  std::string input = "-";
  std::string output = "-";
  std::string recon;
  std::string matrix_file;  // an input too
  bool show_settings = false;
  std::string stats;        // CSV rows, one per picture
  std::string plot;         // SVG
  bool quality = false;     // PSNR and SSIM
};

// Fills options and program from argv in two scans: the first looks for the preset alone, the
// second applies each option over the preset's values. Bad values end the program here. On return
// optind is the index of the first word that is not an option, and main() relies on it to split
// the options from the input name.
void ParseCommandLine(int argc, char **argv, MPEG2EncOptions &options, ProgramOptions &program) {
  // Codes for options without a short letter. They start at 256, above every character value, so
  // getopt_long() cannot return one that equals a short option's letter.
  enum {
    kCbr = 256, kRecon, kCustomMatrices, kHeaderEveryGop, kLevel, kDualPrime, kModeDecision, kTrellis,
    kHelp, kVersion, kPreset, kShowSettings, kStats, kPlot, kQuality, kMotionSearch,
    kFieldSearchSkip, kNoInterlacedScans
  };
  // The last field is what getopt_long() returns, so a long option with a short twin carries that
  // letter and both reach the same case below. The letters in short_options must agree with this
  // table on which options take an argument.
  static const option long_options[] = {
      {"output", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, 'f'},
      {"recon", required_argument, nullptr, kRecon},
      {"stats", required_argument, nullptr, kStats},
      {"plot", required_argument, nullptr, kPlot},
      {"psnr", no_argument, nullptr, kQuality},
      {"ssim", no_argument, nullptr, kQuality},
      {"bitrate", required_argument, nullptr, 'b'},
      {"target-bitrate", required_argument, nullptr, 'T'},
      {"cbr", no_argument, nullptr, kCbr},
      {"trellis", no_argument, nullptr, kTrellis},
      {"quant-floor", required_argument, nullptr, 'q'},
      {"preset", required_argument, nullptr, kPreset},
      {"video-buffer", required_argument, nullptr, 'V'},
      {"nonvideo-bitrate", required_argument, nullptr, 'n'},
      {"stream-frames", required_argument, nullptr, 'L'},
      {"stream-complexity", required_argument, nullptr, 'Z'},
      {"min-gop", required_argument, nullptr, 'g'},
      {"max-gop", required_argument, nullptr, 'G'},
      {"closed-gops", no_argument, nullptr, 'c'},
      {"b-frames", required_argument, nullptr, 'B'},
      {"keep-ip-spacing", no_argument, nullptr, 'P'},
      {"interlace-mode", required_argument, nullptr, 'I'},
      {"pulldown", no_argument, nullptr, 'p'},
      {"sequence-length", required_argument, nullptr, 'S'},
      {"chapters", required_argument, nullptr, 'C'},
      {"header-every-gop", no_argument, nullptr, kHeaderEveryGop},
      {"frame-rate", required_argument, nullptr, 'a'},
      {"aspect", required_argument, nullptr, 'A'},
      {"matrices", required_argument, nullptr, 'K'},
      {"custom-matrices", required_argument, nullptr, kCustomMatrices},
      {"reduce-hf", required_argument, nullptr, 'N'},
      {"intra-dc-bits", required_argument, nullptr, 'D'},
      {"no-scan-data", no_argument, nullptr, 'd'},
      {"level", required_argument, nullptr, kLevel},
      {"search-radius", required_argument, nullptr, 'r'},
      {"reduction-4x4", required_argument, nullptr, '4'},
      {"reduction-2x2", required_argument, nullptr, '2'},
      {"dual-prime", no_argument, nullptr, kDualPrime},
      {"mode-decision", required_argument, nullptr, kModeDecision},
      {"motion-search", required_argument, nullptr, kMotionSearch},
      {"field-search-skip", required_argument, nullptr, kFieldSearchSkip},
      {"no-interlaced-scans", no_argument, nullptr, kNoInterlacedScans},
      {"threads", required_argument, nullptr, 't'},
      {"verbose", required_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"show-settings", no_argument, nullptr, kShowSettings},
      {nullptr, 0, nullptr, 0}};
  static const char short_options[] = "o:f:b:T:q:V:n:L:Z:g:G:cB:PI:pS:C:a:A:K:N:D:dr:4:2:t:v:h";
  // The preset comes first, wherever it is written, so that the options
  // given with it win; the last one named counts.
  std::string preset = kDefaultPreset;
  int c;
  // Keeps getopt quiet in the first scan. An unknown option is simply passed over here and
  // reported in the second scan; without this the user would read the same complaint twice.
  opterr = 0;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1)
    if (c == kPreset)
      preset = optarg;
  opterr = 1;
  optind = 0;  // a full restart of the scan
  // Has to come before the second scan, which overwrites single fields. With "-r 32 --preset NAME"
  // the radius 32 still wins, although the preset is written after it.
  if (!ApplyPreset(preset, options))
    UsageFailure("unknown preset " + Quoted(preset) + " (" + PresetNames() + ")");
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (c) {
      case kPreset: break;  // applied above
      case 'o': program.output = optarg; break;
      case 'f': options.format = static_cast<int>(ParseLong(optarg, 0, 13, "format")); break;
      case kRecon: program.recon = optarg; break;
      case kStats: program.stats = optarg; break;
      case kPlot: program.plot = optarg; break;
      case kQuality: program.quality = true; break;
      case 'b':
        // The command line counts in kbit/s, the options in bit/s: -b 4000 stores 4000000. The
        // limit of 100000 gives at most 100000000, which fits an int.
        options.bitrate = static_cast<int>(ParseLong(optarg, 1, 100000, "bit rate") * 1000);
        break;
      case 'T':
        options.target_bitrate =
            static_cast<int>(ParseLong(optarg, 1, 100000, "target bit rate") * 1000);
        break;
      case kCbr: options.cbr = 1; break;
      case 'q': options.quant_floor = static_cast<int>(ParseLong(optarg, 1, 31, "quantiser floor")); break;
      case 'V': options.video_buffer_kb = static_cast<int>(ParseLong(optarg, 20, 4000, "video buffer")); break;
      case 'n': options.nonvideo_bitrate = static_cast<int>(ParseLong(optarg, 0, 100000, "non-video bit rate")); break;
      // The upper limit is the largest 32-bit int, so the cast keeps the value. A count above 0
      // also becomes the total of the progress line in Encode().
      case 'L': options.stream_frames = static_cast<int>(ParseLong(optarg, 0, 2147483647, "stream frames")); break;
      case 'Z': options.stream_complexity = ParseDouble(optarg, 0, 1e30, "stream complexity"); break;
      case 'g': options.min_gop_size = static_cast<int>(ParseLong(optarg, 1, 1000, "minimum GOP length")); break;
      case 'G': options.max_gop_size = static_cast<int>(ParseLong(optarg, 1, 1000, "maximum GOP length")); break;
      case 'c': options.closed_gops = 1; break;
      case 'B':
        // The user counts the B pictures between two reference pictures, the encoder the distance
        // from one reference to the next: -B 2 stores 3, and -B 0 stores 1. The flag beside it
        // records that the value came from the user.
        options.ip_distance = static_cast<int>(ParseLong(optarg, 0, 7, "B-frame count")) + 1;
        options.ip_distance_given = 1;
        break;
      case 'P': options.preserve_ip_spacing = 1; break;
      case 'I': options.field_encoding = static_cast<int>(ParseLong(optarg, 0, 2, "interlace mode")); break;
      case 'p': options.pulldown_32 = 1; break;
      case 'S': options.sequence_length_limit = static_cast<int>(ParseLong(optarg, 1, 100000, "sequence length")); break;
      case 'C': ParseChapters(optarg, options.chapter_points); break;
      case kHeaderEveryGop: options.header_every_gop = 1; break;
      case kDualPrime: options.dual_prime = 1; break;
      case kModeDecision:
        options.mode_decision = static_cast<int>(ParseLong(optarg, 0, 2, "mode decision"));
        break;
      case kTrellis: options.trellis_quant = 1; break;
      case kFieldSearchSkip:
        options.field_search_skip_cost =
            static_cast<int>(ParseLong(optarg, 0, 65536, "field search skip cost"));
        break;
      case kNoInterlacedScans: options.interlaced_frame_scans = 0; break;
      case kMotionSearch:
        if (std::strcmp(optarg, "hierarchical") == 0)
          options.motion_search = MOTION_SEARCH_HIERARCHICAL;
        else if (std::strcmp(optarg, "predictive") == 0)
          options.motion_search = MOTION_SEARCH_PREDICTIVE;
        else
          UsageError("invalid motion search '%s' (hierarchical, predictive)", optarg);
        break;
      case 'a': options.frame_rate = static_cast<int>(ParseLong(optarg, 1, 8, "frame-rate code")); break;
      case 'A': options.aspect_ratio = static_cast<int>(ParseLong(optarg, 1, 4, "aspect code")); break;
      case 'K': options.hf_quant = MatrixSet(optarg); break;
      case kCustomMatrices:
        // Once the file has been read its name is kept, so that CheckOutputs() can refuse an
        // output that would overwrite it.
        ReadCustomMatrices(optarg, options);
        program.matrix_file = optarg;
        break;
      case 'N':
        options.hf_noise_boost = ParseDouble(optarg, 0.0, 2.0, "high-frequency boost");
        // A matrix set that is already chosen stays; only the default set, 0, is replaced.
        if (options.hf_quant == 0)
          options.hf_quant = 1;  // boosting needs matrices that are transmitted
        break;
      case 'D':
        // Stored as an offset from 8 bits: -D 8 gives 0 and -D 11 gives 3.
        options.intra_dc_precision = static_cast<int>(ParseLong(optarg, 8, 11, "intra DC precision")) - 8;
        break;
      case 'd': options.svcd_scan_data = 0; break;
      case kLevel: options.level = static_cast<int>(ParseLong(optarg, 4, 10, "level")); break;
      case 'r': options.search_radius = static_cast<int>(ParseLong(optarg, 8, 64, "search radius")); break;
      case '4': options.reduction_4x4 = static_cast<int>(ParseLong(optarg, 1, 4, "4x4 reduction")); break;
      case '2': options.reduction_2x2 = static_cast<int>(ParseLong(optarg, 1, 4, "2x2 reduction")); break;
      case 't': options.parallelism = static_cast<int>(ParseLong(optarg, 0, 15, "thread count")); break;
      case 'v':
        // Takes effect at once and replaces the level that main() set before the parsing.
        quarn_default_handler_verbosity(static_cast<int>(ParseLong(optarg, 0, 2, "verbosity")));
        break;
      case 'h':
      // Options are handled in the order written, so a bad value in front of -h is reported before
      // the help is reached.
      case kHelp: Usage(stdout); exit(0);
      case kVersion: PrintVersion(); exit(0);
      case kShowSettings: program.show_settings = true; break;
      // Reached for an unknown option or a missing argument. With opterr back at 1, getopt_long()
      // has already printed what was wrong.
      default: OptionFailure();
    }
  }
  // Runs after the loop, when every option given by the user is in place.
  FinishPreset(options);
  // getopt has moved the options to the front, so whatever lies from optind on is an input name.
  // One is allowed; none leaves the default "-".
  if (argc - optind > 1)
    UsageError("more than one input given ('%s' ...)", argv[optind + 1]);
  if (optind < argc)
    program.input = argv[optind];
  // With --show-settings no stream or reconstruction is written, so a terminal as output does no
  // harm then.
  if (!program.show_settings) {
    RefuseBinaryOnTerminal(program.output, "elementary stream");
    if (!program.recon.empty())
      RefuseBinaryOnTerminal(program.recon, "reconstruction");
  }
}

// Frames of input read ahead of the encoder: enough to carry a producer
// over the pauses between the encoder's reads, few enough to cost little
// memory.
constexpr int kInputReadAheadFrames = 4;

// The frame count of a regular-file input, for the progress line's ETA.
long ExpectedFrames(const Y4MInput &input) {
  // Gives 0, meaning unknown, for a pipe, a terminal or a descriptor that cannot be examined,
  // since only a regular file has a size to divide.
  struct stat st;
  if (input.fd < 0 || fstat(input.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  // A frame is its samples plus the six bytes of its marker line. At 720x480 in 4:2:0 that is
  // 518400 + 6 bytes, so a file of 51840700 bytes gives 100 frames; the short stream header
  // disappears in the division. Frame lines that carry parameters make the result an estimate.
  const long frame_bytes = y4m_si_get_framelength(&input.si) + 6;  // "FRAME\n"
  return frame_bytes > 0 ? static_cast<long>(st.st_size / frame_bytes) : 0;
}

// The progress line, which the log handler erases before a message.
ProgressDisplay *progress_display = nullptr;

// Erases the progress line just for messages that will really be printed; a suppressed one would
// otherwise wipe the line and put nothing in its place. The pointer is null outside the encoding
// loop, and messages then go straight to the default handler.
void LogHandler(int level, const char *message) {
  if (progress_display != nullptr && quarn_log_shows(level))
    progress_display->Clear();
  default_quarn_log_handler(level, message);
}

ProgressFigures EncodeFigures(int frames, long expected, uint64_t bits, double frame_rate) {
  ProgressFigures figures;
  figures.done = frames;
  figures.total = expected;
  // The bits are divided by the playing time, not by the time spent encoding: 8000000 bits over 50
  // frames at 25 frames/s are 2 seconds of video, hence 4000000 bit/s. Before the first frame the
  // time would be 0, so the rate is given as 0.
  figures.bit_rate = frames > 0 ? bits / (frames / frame_rate) : 0;
  figures.bytes = bits / 8;
  return figures;
}

// Opens a report for writing and empties a file that is already there, which is why CheckOutputs()
// has to compare the reports with the inputs beforehand. It does not return on failure, so callers
// need no null check.
FILE *CreateReport(const std::string &path) {
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) {
    quarn_error("Cannot create '%s': %s", path.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
  return file;
}

void CloseReport(FILE *file, const std::string &path) {
  // Report text may still sit in the stdio buffer, and a full disk may show up only when fclose()
  // writes it out. Both results are therefore checked, the earlier errors first.
  if (ferror(file) != 0 || fclose(file) != 0) {
    quarn_error("Writing %s failed: %s", path.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
}

// Must be set before OutOfMemory() is installed, because the handler uses it without a null test.
// It points at the input in main(), which outlives the whole encoding.
const Y4MInput *input_size_for_memory_message = nullptr;

// Installed as the new-handler, so an allocation that fails anywhere (a
// worker thread included) ends the run with a message rather than an
// uncaught exception. The outputs are written without buffering: what is on
// disk stays as it is.
[[noreturn]] void OutOfMemory() {
  const Y4MInput *input = input_size_for_memory_message;
  quarn_error("Not enough memory to encode %s (%dx%d)", input->name.c_str(),
              y4m_si_get_width(&input->si), y4m_si_get_height(&input->si));
  // Unlike exit(), this runs no exit handlers and no static destructors, which matters because the
  // failing allocation may be on a worker thread while other threads are still running. A
  // new-handler that returned would make operator new try again.
  _exit(1);
}

// Refuses, before anything is written, an output that is an input or the
// other output, and one that cannot be created.
void CheckOutputs(const ProgramOptions &program, const Y4MInput &input) {
  InputIdentities inputs;
  // The stream input is identified by its open descriptor, so standard input redirected from a
  // file is covered too; the matrix file was closed after reading and is identified by its path.
  inputs.AddDescriptor(input.fd, input.name);
  if (!program.matrix_file.empty())
    inputs.AddPath(program.matrix_file);
  std::vector<std::string> outputs{program.output};
  if (!program.recon.empty())
    outputs.push_back(program.recon);
  for (const std::string *report : {&program.stats, &program.plot})
    if (!report->empty()) {
      // InputUnderOutput() gives the name of the input that the output would overwrite, or null
      // when there is no clash.
      if (const std::string *overwritten = InputUnderOutput(*report, inputs))
        UsageFailure("output " + Quoted(*report) + " is the input " + Quoted(*overwritten) +
                     "; refusing to overwrite it");
      const std::string reason = OutputNotCreatable(*report);
      if (!reason.empty()) {
        quarn_error("Cannot create '%s': %s", report->c_str(), reason.c_str());
        exit(EXIT_OUTPUT_ERROR);
      }
    }
  for (const std::string &output : outputs)
    if (const std::string *overwritten = InputUnderOutput(output, inputs))
      UsageFailure("output " + Quoted(output == "-" ? "standard output" : output) + " is the input " + Quoted(*overwritten) +
                   "; refusing to overwrite it");
  // There are two entries only when --recon was given.
  if (outputs.size() == 2 && SameOutputFile(outputs[0], outputs[1]))
    UsageFailure("outputs " + Quoted(outputs[0]) + " and " + Quoted(outputs[1]) +
                 " (--recon) are the same file; refusing to write both into it");
  for (const std::string &output : outputs) {
    const std::string reason = OutputNotCreatable(output);
    if (!reason.empty()) {
      quarn_error("Cannot create '%s': %s", output.c_str(), reason.c_str());
      exit(EXIT_OUTPUT_ERROR);
    }
  }
}

// Generic MPEG-2 streams get the lowest level and a buffer that carry the
// input at the asked rate unless the user named them; the library's
// defaults (Main level, 230 KB) refuse HD input.
void ChooseGenericLevel(MPEG2EncOptions &options, const MPEG2EncInVidParams &input) {
  const LevelChoice choice = ChooseLevelAndBuffer(options, input);
  if (!choice.chosen)
    return;
  // A level of 0 means that no level fits; the refusal text says why, and the program ends.
  if (choice.level == 0)
    quarn_error_exit1("%s", choice.refusal.c_str());
  // These two messages tell the user about values picked here. They test the options for 0, that
  // is not given by the user, so they have to come before the assignments below. The factor 2
  // turns VBV units into KB, as a unit of 16384 bits is 2048 bytes.
  if (options.level == 0)
    quarn_info("MPEG-2 %s level: the lowest that carries %dx%d at %.3f frames/s and %d kbit/s",
               LevelName(choice.level), input.horizontal_size, input.vertical_size, choice.frame_rate,
               options.bitrate / 1000);
  if (options.video_buffer_kb == 0)
    quarn_info("Video buffer %d KB: 8 frame intervals at the bit rate, at least %d KB, at most the level's %d KB",
               choice.video_buffer_kb, 2 * EncoderParams::LevelVbvUnits(EncoderParams::ML),
               2 * EncoderParams::LevelVbvUnits(choice.level));
  options.level = choice.level;
  options.video_buffer_kb = choice.video_buffer_kb;
}

// Runs the encoder over the whole input (or up to a stop) and gives the
// exit status.
int Encode(const MPEG2EncOptions &options_in, const ProgramOptions &program, Y4MInput &input) {
  // The copy is declared before the encoder and so outlives it; the caller's options stay as they
  // were.
  MPEG2EncOptions options = options_in;
  MPEG2Encoder encoder(options);
  // The reader, the quantizer and both rate controls are built from these parameters, so they have
  // to be filled in first.
  encoder.params.Init(options);
  // The input is read on a thread of its own, a few frames ahead: whatever
  // writes a pipe into the program goes on while the encoder works.
  auto *reader = new Y4MPictureReader(encoder.params, input, kInputReadAheadFrames);
  auto *writer = new ProgramElemStrmWriter(program.output);
  // The encoder object holds these parts from here on and nothing in this function deletes them.
  // The local pointers remain for the frame and bit counts below.
  encoder.frame_source = reader;
  encoder.output_sink = writer;
  encoder.quantizer = new Quantizer(encoder.params);
  encoder.pass1_control = new OnTheFlyPass1(encoder.params);
  encoder.pass2_control = new OnTheFlyPass2(encoder.params);
  encoder.quantizer->Init();
  reader->Init();

  std::unique_ptr<Y4MReconWriter> recon;
  if (!program.recon.empty())
    recon.reset(new Y4MReconWriter(program.recon, input.si, encoder.params));

  // The encoder's workers start with the signals blocked, and this thread
  // blocks them while the input is read, so a stop always reaches the
  // reading thread and wakes a waiting read.
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits the signal mask of the thread that creates it, so the block must be in
  // place before the sequence encoder is built and initialised. The old mask is kept to be put
  // back later.
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
  encoder.sequence_encoder =
      new SeqEncoder(encoder.params, *reader, *encoder.quantizer, *writer,
                     *encoder.pass1_control, *encoder.pass2_control);
  // The reconstruction writer stays owned by this function; the encoder gets a plain pointer,
  // which is null without --recon.
  encoder.sequence_encoder->SetReconstructionSink(recon.get());
  const EncoderParams &params = encoder.params;
  // Takes one report per picture from the sequence encoder and hands it to its sinks: the summary
  // in every run, the CSV writer and the plot when asked for. All sinks are added before the first
  // picture is coded, so none of them misses a row.
  EncodeStatistics statistics(params.frame_rate, params.bit_rate, params.vbv_buffer_bits,
                              program.quality);
  EncodeSummary summary;
  statistics.AddSink(&summary);
  // Created before the encoding starts, so that a path that fails ends the run early and not after
  // hours of work. The plot's file is opened at the end, since its drawing needs the data of the
  // whole run.
  FILE *stats_file = program.stats.empty() ? nullptr : CreateReport(program.stats);
  std::unique_ptr<StatsCsvWriter> csv;
  if (stats_file != nullptr) {
    csv.reset(new StatsCsvWriter(stats_file, program.quality));
    statistics.AddSink(csv.get());
  }
  std::unique_ptr<RatePlot> plot;
  if (!program.plot.empty()) {
    plot.reset(new RatePlot(program.output == "-" ? "standard output" : program.output,
                            params.bit_rate, params.vbv_buffer_bits));
    statistics.AddSink(plot.get());
  }
  encoder.sequence_encoder->SetPictureStatsSink(&statistics);
  encoder.sequence_encoder->Init();

  // Per-picture info lines (-v 1) would break into the progress line.
  const double start = ProgressClock();
  ProgressDisplay progress(stderr, isatty(STDERR_FILENO) && !quarn_log_shows(QUARN_LOG_INFO),
                           true, start);
  // From here on LogHandler() can erase the line before a message. The object is local, so the
  // pointer must be cleared again before this function returns.
  progress_display = &progress;
  const long expected = options.stream_frames > 0 ? options.stream_frames : ExpectedFrames(input);
  SeqEncoder &seq = *encoder.sequence_encoder;
  bool stop_signals_blocked = true;
  do {
    seq.EncodeStreamOneStep();
    // INT_MAX stands for a length not yet known. Once the reader knows the real number of frames
    // there is no waiting read left to wake, and this thread can take the signals again. The flag
    // makes sure that the mask is restored just once.
    if (stop_signals_blocked && reader->NumberOfFrames() != INT_MAX) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      stop_signals_blocked = false;
    }
    progress.Update(EncodeFigures(reader->FramesFetched(), expected, writer->BitsWritten(),
                                  params.frame_rate),
                    ProgressClock());
  } while (seq.EncodeStreamWhile());
  // Covers a loop that ended without the length becoming known in it, so the signals do not stay
  // blocked for the rest of the run.
  if (stop_signals_blocked)
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Finishes the stream, so the frame and bit counts are read after it; taken earlier, the bit
  // count could miss what is written here.
  seq.StreamEnd();

  const int frames = reader->FramesFetched();
  const uint64_t bits = writer->BitsWritten();
  const double finished = ProgressClock();
  // The frames coded are passed as the total as well, so the last line shows a finished run even
  // if the estimate was off or the input was stopped early.
  progress.Finish(EncodeFigures(frames, frames, bits, params.frame_rate), finished);
  progress_display = nullptr;
  // Destroys the reconstruction writer now, after the last picture and before the summary is
  // printed.
  recon.reset();
  if (stats_file != nullptr)
    CloseReport(stats_file, program.stats);
  if (plot) {
    FILE *plot_file = CreateReport(program.plot);
    fputs(plot->Svg().c_str(), plot_file);
    CloseReport(plot_file, program.plot);
  }
  // The summary goes to standard error, because standard output may be carrying the stream itself.
  if (frames > 0)
    for (const std::string &line :
         FormatSummary(summary, frames, finished - start, bits / 8, params.vbv_buffer_bits))
      fprintf(stderr, "quarnpress: %s\n", line.c_str());
  quarn_info("%d frames encoded, %llu bytes, %.0f kbit/s", frames,
             static_cast<unsigned long long>(bits / 8),
             frames > 0 ? bits / 1000.0 / (frames / encoder.params.frame_rate) : 0.0);
  // The order of these tests decides the exit status. A stop comes first, so an interrupted run
  // reports the signal even when no frame was read. An empty input gives 1 only if it was not
  // damaged; damage gives EXIT_INPUT_DAMAGED, whether or not frames came before it.
  if (reader->Stopped()) {
    if (frames == 0)
      quarn_warn("Interrupted before the first frame; nothing was encoded");
    else
      quarn_warn("Interrupted: the stream ends after frame %d", frames);
    return StopExitStatus();
  }
  if (frames == 0 && !reader->InputDamaged()) {
    quarn_error("%s holds no frames; nothing was encoded", input.name.c_str());
    return 1;
  }
  return reader->InputDamaged() ? EXIT_INPUT_DAMAGED : 0;
}

}  // namespace

int main(int argc, char **argv) {
  // As started: the segments' commands start the same program.
  const std::string invoked_as = argv[0];
  quarn_default_handler_identifier(argv[0]);
  SetProgramName(argv, "quarnpress");
  // Per-picture reports are info lines; by default a terminal gets the
  // progress line instead.
  if (getenv("QUARN_VERBOSITY") == nullptr)
    quarn_default_handler_verbosity(0);

  MPEG2EncOptions options;
  // Set before the parsing, so -t can replace it; the limit of 15 is the same as that of -t.
  options.parallelism = DefaultWorkerThreads(15);
  ProgramOptions program;
  // Segment encoding's options come out first: --segment replaces the
  // command line with the plan's.
  SegmentRequest segments = TakeSegmentOptions(argc, argv, invoked_as);
  std::vector<char *> arguments;
  // The pointers refer to the strings inside segments.arguments, so that vector must not be
  // changed while they are in use. getopt reorders the pointers and leaves the strings where they
  // are.
  for (std::string &word : segments.arguments)
    arguments.push_back(&word[0]);
  // An argument vector ends with a null pointer that the count leaves out, hence size() - 1 in the
  // call below.
  arguments.push_back(nullptr);
  ParseCommandLine(static_cast<int>(arguments.size() - 1), arguments.data(), options, program);
  // getopt has moved the input behind the options.
  const std::vector<std::string> planned_options(arguments.begin() + 1, arguments.begin() + optind);
  if (segments.planning())
    CheckPlanningOptions(planned_options);
  quarn_log_set_handler(LogHandler);
  // The handlers and the stop test are both in place before the input is opened, so a stop can
  // also end the wait for a stream header that a pipe has not yet delivered.
  InstallStopHandlers();

  Y4MInput input;
  input.stop_requested = StopRequested;
  if (!input.Open(program.input)) {
    quarn_warn("Interrupted before the stream header of %s came; nothing was encoded",
               input.name.c_str());
    return StopExitStatus();
  }
  y4m_log_stream_info(QUARN_LOG_INFO, "input: ", &input.si);
  // Done before the level is chosen and the presets are applied, because it may still change the
  // options.
  if (segments.segment >= 0)
    PositionAtSegment(segments, input, options);
  // Planning and --show-settings write no video here, so their output paths are not examined.
  if (!segments.planning() && !program.show_settings)
    CheckOutputs(program, input);

  // The input description, as the reader will later report it.
  MPEG2EncInVidParams strm;
  describe_input(input.si, strm);
  // Comes before SetFormatPresets(), which would otherwise fill in the library's own level and
  // buffer. That call returns true when the options cannot be used.
  ChooseGenericLevel(options, strm);
  if (options.SetFormatPresets(strm))
    quarn_error_exit1("The options cannot be used for this input (see the messages above)");
  // Placed after the presets, so the printed values are the completed ones and not just those
  // given on the command line.
  if (program.show_settings) {
    PrintSettings(stdout, options);
    return 0;
  }
  if (segments.planning())
    WriteSegmentPlan(segments, planned_options, options, input);

  // The pointer comes first, since the handler on the next line reads the input's name and size
  // through it.
  input_size_for_memory_message = &input;
  std::set_new_handler(OutOfMemory);
  return Encode(options, program, input);
}
