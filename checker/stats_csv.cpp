#include "stats_csv.h"

namespace quarncheck {

void StatsCsv::write_header() {
  fputs("file,picture,offset,type,structure,temporal_reference,bytes,decode_time,quantiser,"
        "vbv_delay,vbv_before_bits,vbv_after_bits,flags,time_code\n",
        out_);
}

void StatsCsv::on_picture(const PictureRecord &p) {
  static const char *const kStructures[] = {"?", "top", "bottom", "frame"};
  // File names are written as given; a comma or quote in one is quoted.
  std::string file = file_;
  if (file.find_first_of(",\"\n") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : file) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    file = quoted + "\"";
  }
  // Flags: t top field first, r repeat first field, p progressive frame.
  char flags[4], *f = flags;
  if (p.top_field_first) *f++ = 't';
  if (p.repeat_first_field) *f++ = 'r';
  if (p.progressive_frame) *f++ = 'p';
  *f = 0;
  fprintf(out_, "%s,%llu,%llu,%c,%s,%u,%llu,%.6f,%.2f,%u,%.0f,%.0f,%s,%s\n", file.c_str(),
          (unsigned long long)p.index, (unsigned long long)p.offset, p.type,
          kStructures[p.structure & 3], p.temporal_reference,
          (unsigned long long)(p.bits() / 8), p.decode_time, p.quantiser, p.vbv_delay,
          p.vbv_before, p.vbv_after, flags, p.time_code);
}

}  // namespace quarncheck
