/*
 * Writes one picture record through StatsCsv into a memory stream and compares the header and the
 * row as exact text.
 */
#include "stats_csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace quarncheck;

// One row per picture, with the file name quoted when it holds a comma.
TEST(StatsCsv, RowsFollowTheHeader) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  StatsCsv csv(out);
  csv.write_header();
  csv.set_file("a,\"b\".m2v");
  PictureRecord p;
  p.index = 3;
  p.offset = 1000;
  p.start_bits = 8000;
  // 4096 bits, which gives 512 in the bytes column and matches the fall from 90000 to 85904 below.
  p.end_bits = 8000 + 8 * 512;
  p.type = 'B';
  p.structure = 2;
  p.temporal_reference = 1;
  p.decode_time = 0.12;
  p.quantiser = 7.5;
  p.vbv_before = 90000;
  p.vbv_after = 85904;
  p.repeat_first_field = true;
  p.progressive_frame = false;
  csv.on_picture(p);
  // Closing flushes the stream, and only then are `text` and `size` valid; the buffer is the
  // caller's to free.
  fclose(out);
  const std::string s(text, size);
  free(text);
  const std::string header = s.substr(0, s.find('\n'));
  EXPECT_EQ(header,
            "file,picture,offset,type,structure,temporal_reference,bytes,decode_time,quantiser,"
            "vbv_delay,vbv_before_bits,vbv_after_bits,flags,time_code");
  // The 65535 is the record's default delay, as the test sets none.
  EXPECT_EQ(s.substr(header.size() + 1),
            "\"a,\"\"b\"\".m2v\",3,1000,B,bottom,1,512,0.120000,7.50,65535,90000,85904,r,\n");
}
