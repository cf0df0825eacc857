// Writes one CSV row per video picture as the checks judge it, so the
// statistics of a long stream never sit in memory.
#ifndef QUARN_CHECK_STATS_CSV_H
#define QUARN_CHECK_STATS_CSV_H

#include <cstdio>
#include <string>

#include "picture_record.h"

namespace quarncheck {

class StatsCsv : public PictureSink {
 public:
  explicit StatsCsv(FILE *out) : out_(out) {}
  void write_header();
  void set_file(const std::string &file) { file_ = file; }
  void on_picture(const PictureRecord &picture) override;

 private:
  FILE *out_;
  std::string file_;
};

}  // namespace quarncheck

#endif
