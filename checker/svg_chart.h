// The drawing both SVG plots share (the checker's and the encoder
// program's): series thinned to a bounded number of points, and stacked
// panels with axes, ticks, dashed limit lines and a legend, in a
// self-contained document (no external fonts, styles or scripts).
#ifndef QUARN_CHECK_SVG_CHART_H
#define QUARN_CHECK_SVG_CHART_H

#include <string>
#include <vector>

namespace quarncheck {

struct PlotPoint {
  double x, y;
};

// A series that keeps at most `capacity` points by halving its resolution.
class ThinnedSeries {
 public:
  explicit ThinnedSeries(size_t capacity = 2048) : capacity_(capacity) {}
  void add(double x, double y);
  const std::vector<PlotPoint> &points() const { return points_; }

 private:
  size_t capacity_;
  size_t stride_ = 1, skipped_ = 0;
  std::vector<PlotPoint> points_;
};

struct ChartSeries {
  std::string label, colour;
  const std::vector<PlotPoint> *points;
  bool dots;
};
struct ChartLimit {
  std::string label, colour;
  double y;
};

// Eight distinct colours: 0 red, 1 green, 2 blue, 3 purple, 4 orange, ...
const char *chart_colour(size_t index);

// Panel `index` (from the top) of a chart `x_max` seconds wide; values are
// divided by `scale` for the axis labels, which are in `unit`.
std::string svg_panel(int index, const std::string &title, const std::string &unit, double scale,
                      const std::vector<ChartSeries> &series, const std::vector<ChartLimit> &limits,
                      double x_max);
// The whole document around `panels` panels drawn by svg_panel.
std::string svg_document(const std::string &heading, int panels, const std::string &body);
// The largest x of `points`, or `x` when larger.
double last_x(const std::vector<PlotPoint> &points, double x);

}  // namespace quarncheck

#endif
