// quarncheck FILE...: reports whether MPEG-1/MPEG-2 streams keep their
// buffers, their syntax and their format's rules.
// Exit status: 0 compliant, 1 violations, 2 bad command line, 3 unreadable
// input or unwritable --stats/--plot file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "program_cli.h"
#include "quarncheck.h"
#include "stats_csv.h"
#include "svg_plot.h"

namespace {

const char kUsage[] =
    "Usage: quarncheck [options] FILE...\n"
    "Checks MPEG-1/MPEG-2 video elementary streams and program/system streams.\n"
    "\n"
    "      --format KIND          vcd, svcd, dvd, atsc, generic or auto (default:\n"
    "                             auto, guessed from each stream)\n"
    "      --json                 the report as JSON\n"
    "      --headers              print every video header with its byte offset\n"
    "      --stats FILE           one CSV line per picture\n"
    "      --plot FILE            an SVG plot of bit rate, buffer fullness and\n"
    "                             picture sizes\n"
    "      --max-per-kind N       violations kept per kind (default 20)\n"
    "  -h, --help                 show this help\n"
    "      --version              show the version\n"
    "\n"
    "Exit status: 0 compliant, 1 violations, 2 bad command line, 3 unreadable\n"
    "input or unwritable --stats/--plot file.\n";

// UsageFailure never returns; the int result only lets main write the call as a return statement.
int usage_error(const char *message) { UsageFailure(message); }

// Prints each video header as a line: FILE: byte N: STREAM: LINE.
class HeaderPrinter : public quarncheck::HeaderSink {
 public:
  // The callback is not told the file, so main sets this before each check.
  std::string file;
  void on_header(uint64_t offset, const std::string &stream, const std::string &line) override {
    printf("%s: byte %llu: %s: %s\n", file.c_str(), (unsigned long long)offset, stream.c_str(),
           line.c_str());
  }
};

// Sends each picture to every sink that wants it.
class PictureFanout : public quarncheck::PictureSink {
 public:
  // A null sink is ignored, so main can add both outputs without asking which were requested. The
  // sinks are not owned and must outlive this object.
  void add(quarncheck::PictureSink *sink) {
    if (sink) sinks_.push_back(sink);
  }
  void on_picture(const quarncheck::PictureRecord &p) override {
    for (auto *s : sinks_) s->on_picture(p);
  }
  bool empty() const { return sinks_.empty(); }

 private:
  std::vector<quarncheck::PictureSink *> sinks_;
};

}  // namespace

int main(int argc, char **argv) {
  SetProgramName(argv, "quarncheck");
  quarncheck::CheckOptions options;
  bool json = false, headers = false;
  std::string stats_path, plot_path;
  size_t kept_per_kind = 20;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument by advancing the loop's own index, so that argument is not parsed
    // again as an option or file. It is taken even if it starts with a dash; null means the
    // command line ended.
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      PrintVersion();
      return 0;
    } else if (arg == "--format") {
      const char *v = value("--format");
      if (!v) return usage_error("--format needs a value");
      // The last --format wins: a named format turns guessing off, and a later "auto" turns it on
      // again.
      if (std::string(v) == "auto") {
        options.guess_format = true;
      } else if (!quarncheck::parse_format(v, &options.format)) {
        return usage_error("--format must be vcd, svcd, dvd, atsc, generic or auto");
      } else {
        options.guess_format = false;
      }
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--headers") {
      headers = true;
    } else if (arg == "--stats") {
      const char *v = value("--stats");
      if (!v) return usage_error("--stats needs a file name");
      stats_path = v;
    } else if (arg == "--plot") {
      const char *v = value("--plot");
      if (!v) return usage_error("--plot needs a file name");
      plot_path = v;
    } else if (arg == "--max-per-kind") {
      const char *v = value("--max-per-kind");
      char *end = nullptr;
      long n = v ? strtol(v, &end, 10) : -1;
      // The null test comes first because end is only set when there was a value to parse. "20x"
      // fails on the leftover character, and 0 is accepted.
      if (!v || *end || n < 0) return usage_error("--max-per-kind needs a count");
      kept_per_kind = (size_t)n;
    } else if (arg == "--") {
      // Everything after "--" is a file, even a name starting with a dash. This uses up the
      // arguments, so the outer loop ends too.
      for (++i; i < argc; ++i) files.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to get here and is taken as a file name.
      return usage_error(("unrecognized option '" + arg + "'").c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage_error("no input file");

  // Declared before the CSV writer so that it is destroyed after it: the writer holds this FILE
  // pointer, which must stay open for as long as the writer exists.
  std::unique_ptr<FILE, int (*)(FILE *)> stats_file(nullptr, fclose);
  std::unique_ptr<quarncheck::StatsCsv> stats;
  if (!stats_path.empty()) {
    // Opened before any stream is checked, so an unwritable path ends the run at once and not
    // after long work.
    stats_file.reset(fopen(stats_path.c_str(), "w"));
    if (!stats_file) {
      fprintf(stderr, "quarncheck: cannot write %s: %s\n", stats_path.c_str(), strerror(errno));
      return 3;
    }
    stats = std::make_unique<quarncheck::StatsCsv>(stats_file.get());
    stats->write_header();
  }
  std::unique_ptr<quarncheck::SvgPlot> plot;
  if (!plot_path.empty()) plot = std::make_unique<quarncheck::SvgPlot>();
  PictureFanout pictures;
  pictures.add(stats.get());
  pictures.add(plot.get());
  // The option is set only when some sink wants pictures; the fan-out lives until main returns, so
  // the pointer stays valid for every file.
  if (!pictures.empty()) options.pictures = &pictures;
  options.buffers = plot.get();
  HeaderPrinter header_printer;
  if (headers) options.headers = &header_printer;

  // The worst result wins. Violations raise 0 to 1, an unreadable file sets 3, and nothing lowers
  // it: a file with violations, then an unreadable one, then a compliant one gives 3.
  int status = 0;
  for (const std::string &file : files) {
    if (stats) stats->set_file(file);
    header_printer.file = file;
    if (plot) plot->begin_file(file);
    // A new report for each file keeps its violation count and the per-kind limit separate from
    // the other files.
    quarncheck::Report report(kept_per_kind);
    std::string error;
    if (!quarncheck::check_file(file, options, report, &error)) {
      fprintf(stderr, "quarncheck: %s\n", error.c_str());
      status = 3;
      // An unreadable file gets no report, but the remaining files are still checked.
      continue;
    }
    fputs(json ? report.json(file).c_str() : report.human(file).c_str(), stdout);
    if (report.total() && status == 0) status = 1;
  }
  // One plot collects all the files, so it can only be written after the loop.
  if (plot) {
    FILE *out = fopen(plot_path.c_str(), "w");
    // Output is buffered, so a full disk may show up only when the file is closed; that is why the
    // result of fclose counts as well.
    if (!out || fputs(plot->svg().c_str(), out) < 0 || fclose(out) != 0) {
      fprintf(stderr, "quarncheck: cannot write %s\n", plot_path.c_str());
      return 3;
    }
  }
  // Flushed here, while a failure can still change the exit status; the automatic close at the end
  // of main discards its result.
  if (stats_file && fflush(stats_file.get()) != 0) {
    fprintf(stderr, "quarncheck: cannot write %s\n", stats_path.c_str());
    return 3;
  }
  return status;
}
