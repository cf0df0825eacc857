/*
 * Feeds made-up streams to the thinning series and to the plot, then checks point counts and
 * fragments of the SVG text without parsing the markup.
 */
#include "svg_plot.h"

#include <gtest/gtest.h>

using namespace quarncheck;

// However long the stream, a series keeps a bounded number of points,
// spread over the whole of it.
TEST(SvgPlot, SeriesStayBoundedAndCoverTheStream) {
  ThinnedSeries s(64);
  for (int i = 0; i < 100000; ++i) s.add(i, i);
  EXPECT_LT(s.points().size(), 64u);
  EXPECT_GE(s.points().size(), 32u);
  EXPECT_EQ(s.points().front().x, 0);
  // Each x is its sample number, so the last point must come from the final tenth of the 100000
  // samples: thinning has to go on to the end, not stop once the series is full.
  EXPECT_GT(s.points().back().x, 90000);
}

TEST(SvgPlot, DrawsEachBufferWithItsLimit) {
  SvgPlot plot;
  plot.begin_file("a<b>.mpg");
  for (int i = 0; i < 100; ++i) {
    plot.on_buffer("stream 0xE0", i * 0.04, 1000 + i, 235520);
    plot.on_delivery(i * 0.04, 2048);
    PictureRecord p;
    p.type = i % 3 ? 'B' : 'I';
    p.end_bits = 8000;
    p.decode_time = i * 0.04;
    plot.on_picture(p);
  }
  const std::string svg = plot.svg();
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("a&lt;b&gt;.mpg"), std::string::npos);
  EXPECT_NE(svg.find(">stream 0xE0 size</text>"), std::string::npos);
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}
