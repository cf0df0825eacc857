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
#include <vector>

#include "quarn_logging.h"
#include "yuv4mpeg.h"

namespace {

void usage(FILE *to) {
  fprintf(to,
          "Usage: y4minfo [options] [INPUT]\n"
          "Describes a YUV4MPEG2 stream (INPUT or - for standard input) and counts its frames.\n\n"
          "      --raw FILE     write every frame's planes, concatenated, to FILE\n"
          "      --fields       read frames as two fields (and re-interleave them for --raw)\n"
          "      --strict       refuse unknown header tags\n"
          "      --help         this text\n"
          "Exit status: 0 when the stream ended cleanly, 1 on a read error.\n");
}

int open_input(const char *name) {
  if (strcmp(name, "-") == 0)
    return STDIN_FILENO;
  const int fd = open(name, O_RDONLY);
  if (fd < 0)
    quarn_error_exit1("Cannot open '%s': %s", name, strerror(errno));
  return fd;
}

}  // namespace

int main(int argc, char **argv) {
  quarn_default_handler_identifier(argv[0]);
  enum { kRaw = 256, kFields, kStrict, kHelp };
  static const option long_options[] = {{"raw", required_argument, nullptr, kRaw},
                                        {"fields", no_argument, nullptr, kFields},
                                        {"strict", no_argument, nullptr, kStrict},
                                        {"help", no_argument, nullptr, kHelp},
                                        {nullptr, 0, nullptr, 0}};
  const char *raw_name = nullptr;
  bool fields = false;
  int c;
  while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
    switch (c) {
      case kRaw: raw_name = optarg; break;
      case kFields: fields = true; break;
      case kStrict: y4m_allow_unknown_tags(0); break;
      case kHelp: usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  if (argc - optind > 1) {
    usage(stderr);
    return 2;
  }
  const char *input = optind < argc ? argv[optind] : "-";
  const int fd = open_input(input);
  y4m_accept_extensions(1);

  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  int err = y4m_read_stream_header(fd, &si);
  if (err != Y4M_RESULT_OK)
    quarn_error_exit1("Could not read the stream header of '%s': %s", input, y4m_strerr(err));
  y4m_log_stream_info(QUARN_LOG_INFO, "", &si);
  for (int i = 0; i < y4m_xtag_count(&si.x_tags); ++i)
    quarn_info("   extra tag:  %s", y4m_xtag_get(&si.x_tags, i));

  int raw_fd = -1;
  if (raw_name != nullptr) {
    raw_fd = open(raw_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (raw_fd < 0)
      quarn_error_exit1("Cannot create '%s': %s", raw_name, strerror(errno));
  }

  const int planes = y4m_si_get_plane_count(&si);
  std::vector<std::vector<uint8_t>> frame(planes), upper(planes), lower(planes);
  std::vector<uint8_t *> frame_ptrs(planes), upper_ptrs(planes), lower_ptrs(planes);
  for (int p = 0; p < planes; ++p) {
    const size_t w = y4m_si_get_plane_width(&si, p), h = y4m_si_get_plane_height(&si, p);
    frame[p].resize(w * h);
    upper[p].resize(w * ((h + 1) / 2));
    lower[p].resize(w * (h / 2));
    frame_ptrs[p] = frame[p].data();
    upper_ptrs[p] = upper[p].data();
    lower_ptrs[p] = lower[p].data();
  }

  long frames = 0;
  for (;;) {
    err = fields ? y4m_read_fields(fd, &si, &fi, upper_ptrs.data(), lower_ptrs.data())
                 : y4m_read_frame(fd, &si, &fi, frame_ptrs.data());
    if (err != Y4M_RESULT_OK)
      break;
    ++frames;
    if (raw_fd < 0)
      continue;
    for (int p = 0; p < planes; ++p) {
      const size_t w = y4m_si_get_plane_width(&si, p), h = y4m_si_get_plane_height(&si, p);
      if (fields)
        for (size_t y = 0; y < h; ++y)
          memcpy(frame[p].data() + y * w, (y % 2 ? lower[p] : upper[p]).data() + (y / 2) * w, w);
      if (y4m_write(raw_fd, frame[p].data(), frame[p].size()) != 0)
        quarn_error_exit1("Writing '%s' failed: %s", raw_name, strerror(errno));
    }
  }
  if (raw_fd >= 0 && close(raw_fd) != 0)
    quarn_error_exit1("Closing '%s' failed: %s", raw_name, strerror(errno));
  printf("frames: %ld\n", frames);
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
  if (err != Y4M_RESULT_EOF)
    quarn_error_exit1("Reading frame %ld of '%s' failed: %s", frames + 1, input, y4m_strerr(err));
  return 0;
}
