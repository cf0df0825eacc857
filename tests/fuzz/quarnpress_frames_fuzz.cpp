// libFuzzer target: the quarnpress reader's frame path over arbitrary bytes
// (a stream header and its frames), into the encoder's buffers set up as
// the program sets them up for a small generic MPEG-2 format. Every coded
// sample must be the input's sample, or beyond the picture its padded edge
// (the last column and row repeated), whatever the size and chroma parity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoderparams.h"
#include "imageplanes.h"
#include "mpeg2encoder.h"
#include "mpeg2encoptions.h"
#include "quarn_logging.h"
#include "quarnpress_io.h"
#include "fuzz_y4m_memory.h"
#include "yuv4mpeg.h"

using namespace quarnkit;

namespace {

// The library's refusals end the process; here they end the one input.
struct Refused {};
void ThrowRefusal(const char *) { throw Refused(); }
void Quiet(int, const char *) {}

// Compares a coded plane with the input plane it came from.
void CheckPlane(const uint8_t *coded, int stride, int coded_width, int coded_height,
                const std::vector<uint8_t> &input, int width, int height) {
  for (int y = 0; y < coded_height; ++y) {
    const int sy = y < height ? y : height - 1;
    for (int x = 0; x < coded_width; ++x) {
      const int sx = x < width ? x : width - 1;
      if (coded[static_cast<long>(y) * stride + x] != input[static_cast<size_t>(sy) * width + sx])
        abort();
    }
  }
}

void EncodeFrames(const uint8_t *data, size_t size) {
  Y4mMemorySource source{data, size, 0};
  Y4MInput input;
  input.name = "fuzz input";
  input.source = {&source, ReadY4mMemory};
  input.ReadStreamHeader();
  const int width = y4m_si_get_width(&input.si), height = y4m_si_get_height(&input.si);
  if (width > 256 || height > 256)
    return;  // small pictures keep the runs fast; sizes are the header's target

  MPEG2EncInVidParams strm;
  describe_input(input.si, strm);
  MPEG2EncOptions options;
  options.format = 3;
  options.bitrate = 2000 * 1000;
  if (options.SetFormatPresets(strm))
    return;
  MPEG2Encoder encoder(options);
  encoder.params.Init(options);
  const EncoderParams &params = encoder.params;
  Y4MPictureReader reader(encoder.params, input);

  // The same bytes through the plain reader give the expected samples.
  Y4mMemorySource plain_source{data, size, 0};
  y4m_cb_reader_t plain{&plain_source, ReadY4mMemory};
  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  y4m_init_stream_info(&si);
  y4m_init_frame_info(&fi);
  if (y4m_read_stream_header_cb(&plain, &si) != Y4M_RESULT_OK)
    abort();
  std::vector<uint8_t> planes[3];
  for (int p = 0; p < 3; ++p)
    planes[p].resize(static_cast<size_t>(y4m_si_get_plane_length(&si, p)));
  uint8_t *ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  for (int n = 0; n < 16; ++n) {
    reader.FillBufferUpto(n);
    if (n >= reader.NumberOfFrames())
      break;
    ImagePlanes &frame = *reader.ReadFrame(n);
    if (y4m_read_frame_cb(&plain, &si, &fi, ptrs) != Y4M_RESULT_OK)
      abort();  // the program's reader took a frame the plain one refuses
    CheckPlane(frame.Plane(0), params.buffer_width, params.coded_width, params.coded_height,
               planes[0], width, height);
    for (int c = 1; c <= 2; ++c)
      CheckPlane(frame.Plane(c), params.buffer_chroma_width, params.coded_chroma_width,
                 params.coded_chroma_height, planes[c], y4m_si_get_plane_width(&si, c),
                 y4m_si_get_plane_height(&si, c));
    reader.ReleaseFrame(n);
  }
  if (reader.FramesFetched() > 16)
    abort();
  y4m_fini_frame_info(&fi);
  y4m_fini_stream_info(&si);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialised = [] {
    quarn_log_set_handler(Quiet);
    quarn_set_fatal_handler(ThrowRefusal);
    return true;
  }();
  (void)initialised;
  try {
    EncodeFrames(data, size);
  } catch (const Refused &) {
  }
  return 0;
}
