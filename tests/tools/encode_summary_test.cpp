#include "encode_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picturestructure.h"

using namespace quarnkit;

namespace {

// Feeds pictures of the given types and sizes at 25 frames/s through the
// statistics and the summary.
struct SummaryRun {
  SummaryRun(double bit_rate, double buffer_bits) : stats(25.0, bit_rate, buffer_bits, false) {
    stats.AddSink(&summary);
  }
  void Add(char type, int64_t bits, double quant) {
    PictureStats p;
    p.type = type;
    p.structure = FRAME_PICTURE;
    p.bits = bits;
    p.mean_quant = quant;
    stats.PictureCoded(p);
  }
  EncodeStatistics stats;
  EncodeSummary summary;
};

TEST(EncodeSummary, AveragesQuantiserAndSizeByType) {
  SummaryRun run(1e6, 1e6);
  run.Add('I', 80000, 4);
  run.Add('B', 8000, 10);
  run.Add('P', 24000, 6);
  run.Add('B', 16000, 12);
  run.Add('P', 40000, 8);
  struct Expected { char type; long count; double quant, bytes; };
  for (const Expected &e : {Expected{'I', 1, 4, 10000}, Expected{'P', 2, 7, 4000},
                            Expected{'B', 2, 11, 1500}}) {
    const TypeTotals &t = run.summary.Type(e.type);
    EXPECT_EQ(t.count, e.count) << e.type;
    EXPECT_DOUBLE_EQ(t.MeanQuant(), e.quant) << e.type;
    EXPECT_DOUBLE_EQ(t.MeanBytes(), e.bytes) << e.type;
  }
  // 168000 bits in 5 frame periods.
  EXPECT_DOUBLE_EQ(run.summary.AverageBitRate(), 168000 / 0.2);
}

// The peak is the most bits within any one second (25 pictures): one
// second of large pictures among small ones is found wherever it lies.
TEST(EncodeSummary, PeakIsTheBusiestSecond) {
  SummaryRun run(1e7, 1e7);
  for (int i = 0; i < 75; ++i)
    run.Add('P', i >= 30 && i < 55 ? 100000 : 1000, 2);
  EXPECT_DOUBLE_EQ(run.summary.PeakBitRate(), 25 * 100000.0);
  EXPECT_DOUBLE_EQ(run.summary.AverageBitRate(), (25 * 100000.0 + 50 * 1000.0) / 3.0);
}

TEST(EncodeSummary, PeakOfAStreamShorterThanASecondIsItsAverage) {
  SummaryRun run(1e7, 1e7);
  for (int i = 0; i < 10; ++i)
    run.Add('P', 1000 * (i + 1), 2);
  EXPECT_DOUBLE_EQ(run.summary.PeakBitRate(), run.summary.AverageBitRate());
}

// The buffer starts full, fills at the rate between removals up to its
// size, and gives the lowest fullness after a removal.
TEST(EncodeSummary, BufferModelGivesTheLowestFullness) {
  SummaryRun run(25 * 10000.0, 100000);  // 10000 bits per frame period
  struct Row { int64_t bits; double before, after; };
  std::vector<PictureRow> rows;
  struct Recorder : PictureRowSink {
    std::vector<PictureRow> *rows;
    void OnPicture(const PictureRow &row) override { rows->push_back(row); }
  } recorder;
  recorder.rows = &rows;
  run.stats.AddSink(&recorder);
  const Row expected[] = {{60000, 100000, 40000}, {30000, 50000, 20000}, {5000, 30000, 25000},
                          {1000, 35000, 34000}};
  for (const Row &r : expected)
    run.Add('P', r.bits, 2);
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(rows[i].vbv_before, expected[i].before) << i;
    EXPECT_DOUBLE_EQ(rows[i].vbv_after, expected[i].after) << i;
  }
  EXPECT_DOUBLE_EQ(run.summary.LowestFullness(), 20000);
}

TEST(EncodeSummary, FormatListsOnlyTypesPresent) {
  SummaryRun run(1e6, 1e6);
  run.Add('I', 80000, 4);
  run.Add('P', 8000, 6);
  const std::vector<std::string> lines = FormatSummary(run.summary, 2, 1.0, 11000, 1e6);
  std::string all;
  for (const std::string &line : lines)
    all += line + "\n";
  EXPECT_NE(all.find("I pictures      1  avg quant  4.00  avg size    10000 bytes"), std::string::npos) << all;
  EXPECT_EQ(all.find("B pictures"), std::string::npos) << all;
  EXPECT_NE(all.find("peak (1 s window)"), std::string::npos) << all;
  EXPECT_NE(all.find("lowest VBV fullness"), std::string::npos) << all;
  EXPECT_EQ(all.find("PSNR"), std::string::npos) << all;
}

}  // namespace
