// y4minfo: reads a YUV4MPEG2 stream through the library, describes it and
// counts its frames; optionally writes the planes out as raw video, which
// lets another tool's decoding be compared byte for byte.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "program_cli.h"
#include "quarn_logging.h"
#include "y4minfo_scan.h"
#include "yuv4mpeg.h"

namespace {

void usage(FILE *to) {
  fprintf(to,
          "Usage: y4minfo [options] [INPUT]\n"
          "Describes a YUV4MPEG2 stream (INPUT or - for standard input) and counts its frames.\n\n"
          "      --raw FILE     write every frame's planes, concatenated, to FILE\n"
          "      --fields       read frames as two fields (and re-interleave them for --raw)\n"
          "      --strict       refuse unknown header tags\n"
          "  -h, --help         show this help\n"
          "      --version      show the version\n"
          "Exit status: 0 when the stream ended cleanly, 1 on a read error, 2 on bad usage.\n");
}

// Returns a descriptor for the input; "-" stands for standard input.
int open_input(const char *name) {
  if (strcmp(name, "-") == 0)
    return STDIN_FILENO;
  const int fd = open(name, O_RDONLY);
  if (fd < 0)
    quarn_error_exit1("Cannot open '%s': %s", name, strerror(errno));
  return fd;
}

// Lets the library's callback reader read from a descriptor: `data` is the address of the int, not
// its value, so that variable must live as long as the reader.
int read_fd(void *data, void *buf, size_t len) {
  return y4m_read(*static_cast<int *>(data), buf, len);
}

// " (W99999)" when the library names the tag it refused, else "".
const char *refused_tag_note() {
  // The text lives in a static buffer that the next call overwrites, so use it at most once per
  // message. The 8 extra bytes cover the space, the brackets and the terminator.
  static char note[Y4M_LINE_MAX + 8];
  const char *tag = y4m_refused_tag();
  if (tag[0] == '\0')
    return "";
  snprintf(note, sizeof note, " (%s)", tag);
  return note;
}

void report_frame_failure(const Y4mScan &scan, const char *input, int err) {
  // frames() counts the frames read whole, so the one that failed is the next: after 12 good
  // frames the message says 13.
  const long frame = scan.frames() + 1;
  // The two cases with a message of their own come first; the rest get the library's text and the
  // refused tag, if there is one.
  if (err == Y4mScan::kOutOfMemory)
    quarn_error_exit1("Not enough memory for the frames of '%s' (%d bytes each)", input,
                      y4m_si_get_framelength(&scan.stream()));
  if (err == Y4M_RESULT_NO_INTERLACE_TAG)
    quarn_error_exit1("'%s': frame %ld of a mixed-interlace stream has no interlace tag (Ixx)",
                      input, frame);
  quarn_error_exit1("Reading frame %ld of '%s' failed: %s%s", frame, input, y4m_strerr(err),
                    refused_tag_note());
}

int run(const char *input, const char *raw_name, bool fields) {
  int fd = open_input(input);
  // The reader keeps the address of `fd`, which therefore stays in this function's scope until the
  // scan is done.
  y4m_cb_reader_t reader{&fd, read_fd};
  Y4mScan scan(&reader, fields);
  int err = scan.read_stream_header();
  if (err != Y4M_RESULT_OK)
    quarn_error_exit1("Could not read the stream header of '%s': %s%s", input, y4m_strerr(err),
                      refused_tag_note());
  scan.describe_stream();

  // The raw file is created only after the header was read, so an input that is no YUV4MPEG2
  // stream does not truncate an existing file. -1 means no raw output, and the loop then only
  // counts.
  int raw_fd = -1;
  if (raw_name != nullptr) {
    raw_fd = open(raw_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (raw_fd < 0)
      quarn_error_exit1("Cannot create '%s': %s", raw_name, strerror(errno));
  }
  // Ends on any result but OK, the normal end of the stream included; `err` keeps the reason for
  // the check below. Planes are written in order, frame after frame, without headers.
  while ((err = scan.read_frame()) == Y4M_RESULT_OK) {
    for (int p = 0; raw_fd >= 0 && p < scan.plane_count(); ++p)
      if (y4m_write(raw_fd, scan.plane_data(p), scan.plane_size(p)) != 0)
        quarn_error_exit1("Writing '%s' failed: %s", raw_name, strerror(errno));
  }
  // What was written stays: the raw file is closed before any failure is told.
  if (raw_fd >= 0 && close(raw_fd) != 0)
    quarn_error_exit1("Closing '%s' failed: %s", raw_name, strerror(errno));
  // The count is printed for a broken stream too, telling how many frames came before the failure.
  printf("frames: %ld\n", scan.frames());
  if (err != Y4M_RESULT_EOF) {
    // Into a pipe or file stdout is buffered, so the count is pushed out before the error is
    // reported.
    fflush(stdout);
    report_frame_failure(scan, input, err);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  quarn_default_handler_identifier(argv[0]);
  SetProgramName(argv, "y4minfo");
  // Starts at 256 to stay clear of the character codes of short options such as 'h'.
  enum { kRaw = 256, kFields, kStrict, kHelp, kVersion };
  static const option long_options[] = {{"raw", required_argument, nullptr, kRaw},
                                        {"fields", no_argument, nullptr, kFields},
                                        {"strict", no_argument, nullptr, kStrict},
                                        {"help", no_argument, nullptr, kHelp},
                                        {"version", no_argument, nullptr, kVersion},
                                        {nullptr, 0, nullptr, 0}};
  const char *raw_name = nullptr;
  bool fields = false;
  int c;
  while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
    switch (c) {
      case kRaw:
        if (optarg[0] == '\0')
          UsageFailure("--raw needs a file name");
        raw_name = optarg;
        break;
      case kFields: fields = true; break;
      // Changes a setting inside the library, so it has to happen before run reads the header.
      case kStrict: y4m_allow_unknown_tags(0); break;
      case 'h':
      case kHelp: usage(stdout); return 0;
      case kVersion: PrintVersion(); return 0;
      default: OptionFailure();
    }
  }
  // getopt_long leaves optind at the first argument that is no option, so at most one may remain;
  // with none, standard input is read.
  if (argc - optind > 1)
    UsageFailuref("more than one input given ('%s' ...)", argv[optind + 1]);
  const char *input = optind < argc ? argv[optind] : "-";
  y4m_accept_extensions(1);
  // Catches allocations that fail anywhere in run; the scan's own kOutOfMemory result is reported
  // separately, with the frame size.
  try {
    return run(input, raw_name, fields);
  } catch (const std::bad_alloc &) {
    quarn_error_exit1("Out of memory while reading '%s'", input);
  }
  return 1;
}
