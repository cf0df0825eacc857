// vbv_check FILE [--sizes]: runs the buffer model over a video elementary
// stream and prints the mode, rate, buffer, the lowest and highest fullness
// and the largest picture (with --sizes every picture's size in bits too).
// Exit status: 0 no violation, 1 a violation (each is printed), 2 an
// unreadable file or stream.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vbv_model.h"

namespace {

// Coded delays are truncated to whole ticks, the first one included, from
// which the model's removal times start.
constexpr int kDelayTolerance = 2;

}  // namespace

int main(int argc, char **argv) {
  const char *path = nullptr;
  bool sizes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sizes") == 0)
      sizes = true;
    else
      path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: vbv_check FILE [--sizes]\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "vbv_check: cannot read %s\n", path);
    return 2;
  }
  vbv_model::EsStream stream;
  std::string error;
  if (!vbv_model::Parse(bytes.data(), bytes.size(), &stream, &error)) {
    std::fprintf(stderr, "vbv_check: %s: %s\n", path, error.c_str());
    return 2;
  }
  if (stream.pictures.empty()) {
    std::fprintf(stderr, "vbv_check: %s: no pictures\n", path);
    return 2;
  }
  const vbv_model::Report report = vbv_model::Check(stream, kDelayTolerance);
  if (sizes)
    for (const vbv_model::EsPicture &p : stream.pictures)
      std::printf("size %lld\n", static_cast<long long>(p.size));
  std::printf("pictures %zu mode %s rate %.0f buffer %lld min %.0f max %.0f largest %lld delay_error %d end %.0f\n",
              stream.pictures.size(), stream.bit_rate <= 0 ? "unknown" : report.constant_rate ? "cbr" : "vbr",
              stream.bit_rate, static_cast<long long>(stream.buffer), report.min_fullness,
              report.max_fullness, static_cast<long long>(report.largest_picture), report.max_delay_error,
              report.end_fullness);
  for (const std::string &v : report.violations)
    std::printf("violation: %s\n", v.c_str());
  return report.violations.empty() ? 0 : 1;
}
