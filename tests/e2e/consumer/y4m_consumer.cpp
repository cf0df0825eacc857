// An outside program built against the installed quarnbase: writes a tiny
// YUV4MPEG2 stream to standard output and logs what it wrote.
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <quarnkit/mpegconsts.h>
#include <quarnkit/quarn_logging.h>
#include <quarnkit/yuv4mpeg.h>

int main(int, char **argv) {
  quarn_default_handler_identifier(argv[0]);
  y4m_stream_info si;  // the documented names; the _t forms are the same types
  y4m_frame_info fi;
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  y4m_si_set_width(&si, 16);
  y4m_si_set_height(&si, 16);
  y4m_si_set_framerate(&si, mpeg_framerate(3));
  y4m_si_set_interlace(&si, Y4M_ILACE_NONE);
  std::vector<uint8_t> y(256, 16), c(64, 128);
  uint8_t *planes[3] = {y.data(), c.data(), c.data()};
  if (y4m_write_stream_header(STDOUT_FILENO, &si) != Y4M_RESULT_OK ||
      y4m_write_frame(STDOUT_FILENO, &si, &fi, planes) != Y4M_RESULT_OK)
    quarn_error_exit1("writing failed");
  quarn_info("wrote one frame at %s", mpeg_framerate_code_definition(3));
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
  return 0;
}
