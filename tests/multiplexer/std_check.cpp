// std_check FILE [SECTOR_SIZE]: runs the system target decoder model over a
// program stream of fixed-size packs and prints what it found. Exit status
// 0 when the stream keeps every buffer, 1 on violations, 2 when the file
// cannot be read as packs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "std_model.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: std_check FILE [SECTOR_SIZE]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int mpeg = DetectMpeg(file);
  size_t sector = argc == 3 ? strtoul(argv[2], nullptr, 10) : DetectSectorSize(file);
  if (mpeg == 0 || sector == 0) {
    fprintf(stderr, "%s: not a program stream of fixed-size packs\n", argv[1]);
    return 2;
  }
  StdReport rep = CheckStd(file, sector, mpeg);
  if (!rep.parse_error.empty()) {
    fprintf(stderr, "%s: %s\n", argv[1], rep.parse_error.c_str());
    return 2;
  }
  printf("%s: MPEG-%d, %zu-byte packs\n", argv[1], mpeg, sector);
  for (const StdStreamReport &s : rep.streams)
    printf("stream %02X: %zu units, buffer %u bytes, peak fill %u, least slack %.1f ms\n", s.id,
           s.access_units, s.buffer_bytes, s.peak_fill, s.min_slack / 27000.0);
  for (const std::string &v : rep.violations)
    printf("VIOLATION %s\n", v.c_str());
  return rep.violations.empty() ? 0 : 1;
}
