// libFuzzer target: YUV4MPEG2 stream and frame headers (and frame data of
// small streams) from arbitrary bytes, through both frame and field reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn_logging.h"
#include "fuzz_y4m_memory.h"
#include "yuv4mpeg.h"

namespace {

void Quiet(int, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialised = [] {
    quarn_log_set_handler(Quiet);
    return true;
  }();
  (void)initialised;
  // An empty input has no switch byte to read, and size - 1 below would wrap.
  if (size == 0)
    return 0;
  // The first byte picks the switches, the rest is the stream.
  y4m_accept_extensions(data[0] & 1);
  // Both switches are library-wide, so they are set again for each input; otherwise a result would
  // depend on the input before it. A first byte of 6 gives extensions off, unknown tags allowed
  // and field reads.
  y4m_allow_unknown_tags((data[0] >> 1) & 1);
  const bool fields = (data[0] >> 2) & 1;
  Y4mMemorySource in{data + 1, size - 1, 0};
  y4m_cb_reader_t reader{&in, ReadY4mMemory};

  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  if (y4m_read_stream_header_cb(&reader, &si) == Y4M_RESULT_OK) {
    const int length = y4m_si_get_framelength(&si);
    // A length that is not positive or is above 1 MiB gets no plane buffers, and the loop below
    // then reads frame headers only.
    const bool small = length > 0 && length <= (1 << 20);
    std::vector<std::vector<uint8_t>> planes(Y4M_MAX_PLANES), halves(2 * Y4M_MAX_PLANES);
    uint8_t *frame[Y4M_MAX_PLANES] = {}, *upper[Y4M_MAX_PLANES] = {}, *lower[Y4M_MAX_PLANES] = {};
    for (int p = 0; small && p < y4m_si_get_plane_count(&si); ++p) {
      const size_t w = y4m_si_get_plane_width(&si, p), h = y4m_si_get_plane_height(&si, p);
      planes[p].resize(w * h);
      // With an odd height the upper field takes the extra row: h = 5 gives 3 rows here and 2
      // below.
      halves[2 * p].resize(w * ((h + 1) / 2));
      halves[2 * p + 1].resize(w * (h / 2));
      frame[p] = planes[p].data();
      upper[p] = halves[2 * p].data();
      lower[p] = halves[2 * p + 1].data();
    }
    for (int n = 0; n < 64; ++n) {
      int err;
      // Header reads do not skip frame data, so the next one starts at the byte after this header.
      if (!small)
        err = y4m_read_frame_header_cb(&reader, &si, &fi);
      else if (fields)
        err = y4m_read_fields_cb(&reader, &si, &fi, upper, lower);
      else
        err = y4m_read_frame_cb(&reader, &si, &fi, frame);
      if (err != Y4M_RESULT_OK)
        break;
    }
  }
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
  return 0;
}
