// libFuzzer target: y4minfo's whole reading path (Y4mScan) over arbitrary
// bytes: stream header, its description, frame headers, frames whole or as
// fields, and the planes the program would write out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn_logging.h"
#include "y4minfo_scan.h"
#include "fuzz_y4m_memory.h"
#include "yuv4mpeg.h"

namespace {

void Quiet(int, const char *) {}

// Frame buffers beyond this are refused like a failed allocation, so that
// the fuzzer's memory limit is not reached on a header's word.
constexpr size_t kMemoryLimit = 64u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialised = [] {
    quarn_log_set_handler(Quiet);
    y4m_accept_extensions(1);  // as the program runs
    return true;
  }();
  (void)initialised;
  if (size == 0)
    return 0;
  // The first byte picks the program's switches, the rest is the stream.
  const bool fields = data[0] & 1;
  y4m_allow_unknown_tags(!((data[0] >> 1) & 1));  // --strict
  Y4mMemorySource in{data + 1, size - 1, 0};
  y4m_cb_reader_t reader{&in, ReadY4mMemory};

  Y4mScan scan(&reader, fields, kMemoryLimit);
  if (scan.read_stream_header() != Y4M_RESULT_OK)
    return 0;
  scan.describe_stream();
  uint32_t sum = 0;
  int err;
  while ((err = scan.read_frame()) == Y4M_RESULT_OK) {
    // What --raw writes: every byte of every plane must be readable.
    for (int p = 0; p < scan.plane_count(); ++p)
      for (size_t i = 0; i < scan.plane_size(p); ++i)
        sum += scan.plane_data(p)[i];
  }
  // The failure texts the program prints.
  (void)y4m_strerr(err);
  (void)y4m_refused_tag();
  (void)y4m_si_get_framelength(&scan.stream());
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}
