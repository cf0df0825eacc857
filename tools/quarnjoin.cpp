// quarnjoin: joins the video elementary streams of separately encoded
// segments into one stream, checks it, and writes it only when it is whole
// and keeps its buffer.
//
// Exit status: 0 joined; 1 segments missing, damaged or not fitting
// together, or a joined stream that fails its check (nothing is written);
// 2 a bad command line; 3 an output that cannot be written.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_cli.h"
#include "quarncheck.h"
#include "segment_plan.h"
#include "stream_join.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitOutput = 3;

void Usage(FILE *out) {
  fputs(
      "Usage: quarnjoin --plan FILE [-o OUTPUT]\n"
      "       quarnjoin -o OUTPUT SEGMENT...\n"
      "Joins the elementary streams of segments encoded apart (quarnpress --segment)\n"
      "into one stream: one sequence, GOP time codes counting on, one end code.\n"
      "The joined stream is checked (buffer, syntax) before it is written.\n"
      "\n"
      "  -p, --plan FILE     the plan the segments were encoded from: their names,\n"
      "                      order and frame counts come from it\n"
      "  -o, --output FILE   the joined stream (with --plan, by default the plan's\n"
      "                      name without .plan, then .m2v; - for standard output)\n"
      "  -h, --help          show this help\n"
      "      --version       show the version\n"
      "\n"
      "Exit status: 0 joined, 1 a segment missing, damaged or not fitting, or a joined\n"
      "stream that fails its check (nothing written), 2 bad command line, 3 output\n"
      "not writable.\n",
      out);
}

[[noreturn]] void Fail(int status, const std::string &message) {
  fprintf(stderr, "quarnjoin: %s\n", message.c_str());
  exit(status);
}

// The joined stream goes to a file beside the output first; only a stream
// that passed its check takes the output's name.
std::string TemporaryBeside(const std::string &output) {
  if (output == "-") {
    const char *dir = getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quarnjoin.XXXXXX";
  }
  return output + ".partial.XXXXXX";
}

// The segment a byte of the joined stream came from.
std::string SegmentAt(uint64_t offset, const std::vector<JoinInput> &segments, const JoinSummary &summary) {
  size_t k = 0;
  while (k + 1 < summary.starts.size() && summary.starts[k + 1] <= offset)
    ++k;
  return "segment " + std::to_string(k) + " ('" + segments[k].path + "')";
}

std::string CheckJoined(const std::string &path, const std::vector<JoinInput> &segments,
                        const JoinSummary &summary) {
  // The join answers for what joining can break: the buffer and the
  // syntax. A format's own rules (a disc's aspect ratios, say) were the
  // segments' encoder's to keep.
  quarncheck::CheckOptions options;
  options.guess_format = false;
  options.format = quarncheck::Format::Generic;
  quarncheck::Report report;
  std::string error;
  if (!quarncheck::check_file(path, options, report, &error))
    return "the joined stream cannot be checked: " + error;
  if (report.total() == 0)
    return "";
  std::string found;
  for (const quarncheck::Violation &v : report.kept())
    found += "  in " + SegmentAt(v.offset, segments, summary) + ": " + v.where + ": " + v.what + "\n";
  return "the joined stream fails its check (" + std::to_string(report.total()) + " violations):\n" + found +
         "  (a segment that does not leave the buffer full for the next needs a lower rate; plan again)";
}

bool CopyToStandardOutput(FILE *from) {
  rewind(from);
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, from)) > 0)
    if (fwrite(buffer, 1, n, stdout) != n)
      return false;
  return fflush(stdout) == 0 && !ferror(from);
}

}  // namespace

int main(int argc, char **argv) {
  SetProgramName(argv, "quarnjoin");
  enum { kVersion = 256 };
  static const option long_options[] = {{"plan", required_argument, nullptr, 'p'},
                                        {"output", required_argument, nullptr, 'o'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, kVersion},
                                        {nullptr, 0, nullptr, 0}};
  std::string plan_path, output;
  int c;
  while ((c = getopt_long(argc, argv, "p:o:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 'p': plan_path = optarg; break;
      case 'o': output = optarg; break;
      case 'h': Usage(stdout); return 0;
      case kVersion: PrintVersion(); return 0;
      default: OptionFailure();
    }
  }
  std::vector<JoinInput> segments;
  if (!plan_path.empty()) {
    if (optind < argc)
      UsageFailure("segments come from the plan; '" + std::string(argv[optind]) + "' is one too many");
    SegmentPlan plan;
    std::string error;
    if (!ReadPlanFile(plan_path, plan, error))
      Fail(kExitRefused, error);
    for (const PlannedSegment &seg : plan.segments)
      segments.push_back({seg.output, seg.frames, seg.vbv_start_bits});
    if (output.empty())
      output = PlanStem(plan_path) + ".m2v";
  } else {
    if (output.empty())
      UsageFailure("no output given (-o FILE, or - for standard output)");
    if (optind == argc)
      UsageFailure("no segments given");
    for (int i = optind; i < argc; ++i)
      segments.push_back({argv[i], -1, -1});
  }
  RefuseBinaryOnTerminal(output, "joined stream");

  // Every segment is there and fits before a byte is written; a missing one
  // is named, with what re-creates it.
  std::string problem = CheckSegments(segments);
  if (!problem.empty()) {
    if (!plan_path.empty() && problem.find("cannot be read") != std::string::npos)
      problem += "; encode it again (quarnpress --plan " + plan_path + " --segment N) and join again";
    Fail(kExitRefused, problem + "; nothing was written");
  }

  std::string temporary = TemporaryBeside(output);
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0)
    Fail(kExitOutput, "cannot create '" + temporary + "': " + strerror(errno));
  // mkstemp makes the file private; the joined stream gets the mode any
  // new file would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE *joined = fdopen(fd, "w+b");
  JoinSummary summary;
  problem = WriteJoined(segments, joined, summary);
  if (problem.empty() && fflush(joined) != 0)
    problem = std::string("writing the joined stream failed: ") + strerror(errno);
  if (problem.empty())
    problem = CheckJoined(temporary, segments, summary);
  if (!problem.empty()) {
    fclose(joined);
    unlink(temporary.c_str());
    Fail(problem.find("writing") == 0 ? kExitOutput : kExitRefused, problem + "\nnothing was written");
  }
  if (output == "-") {
    const bool copied = CopyToStandardOutput(joined);
    fclose(joined);
    unlink(temporary.c_str());
    if (!copied)
      Fail(kExitOutput, std::string("writing standard output failed: ") + strerror(errno));
  } else {
    fclose(joined);
    if (rename(temporary.c_str(), output.c_str()) != 0) {
      const std::string why = strerror(errno);
      unlink(temporary.c_str());
      Fail(kExitOutput, "cannot write '" + output + "': " + why);
    }
  }
  fprintf(stderr, "quarnjoin: %zu segments, %ld frames, %llu bytes joined into %s\n", segments.size(),
          summary.frames, static_cast<unsigned long long>(summary.bytes),
          output == "-" ? "standard output" : output.c_str());
  return 0;
}
