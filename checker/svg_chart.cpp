/*
 * Builds SVG text by string concatenation. Callers collect samples in a ThinnedSeries, pass its
 * points to svg_panel once per panel and wrap the joined results with svg_document. Both functions
 * use the same layout constants, so the document's height matches where the panels place
 * themselves. Titles, units and labels are escaped here, while the body handed to svg_document is
 * finished markup and goes in as it is.
 */
#include "svg_chart.h"

#include <algorithm>
#include <cmath>

#include "check_report.h"

namespace quarncheck {

void ThinnedSeries::add(double x, double y) {
  // Only every stride_-th sample is stored, so the newest sample may be absent from points().
  if (++skipped_ < stride_) return;
  skipped_ = 0;
  points_.push_back({x, y});
  if (points_.size() >= capacity_) {
    // Keeps the even positions, in place: the source index is never below the target, so nothing
    // is overwritten before it is read. At a capacity of 2048 this leaves 1024 points and the
    // stride goes from 1 to 2; an odd count rounds up, 5 points leaving 3.
    for (size_t i = 0; 2 * i < points_.size(); ++i) points_[i] = points_[2 * i];
    points_.resize((points_.size() + 1) / 2);
    stride_ *= 2;
  }
}

namespace {

const double kWidth = 900, kPanel = 230, kLeft = 80, kRight = 20, kTop = 62;
const char *const kColours[] = {"#d62728", "#2ca02c", "#1f77b4", "#9467bd", "#ff7f0e",
                                "#8c564b", "#e377c2", "#17becf"};

std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks.
double tick_step(double range) {
  // Also keeps zero away from the logarithm. For a range of 23, raw is 4.6 and p is 1, so the step
  // is 5 and the ticks are 0, 5, 10, 15 and 20.
  if (range <= 0) return 1;
  double raw = range / 5, p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

}  // namespace

std::string svg_panel(int index, const std::string &title, const std::string &unit, double scale,
                  const std::vector<ChartSeries> &series, const std::vector<ChartLimit> &limits,
                  double x_max) {
  // The 60 units taken off the panel's height hold its title, the time labels and the legend.
  // Panel 1 starts at 62 + 230 = 292 and its plot area is 170 high.
  const double top = kTop + index * kPanel, h = kPanel - 60, w = kWidth - kLeft - kRight;
  double y_max = 0;
  for (const ChartSeries &s : series)
    for (const PlotPoint &p : *s.points) y_max = std::max(y_max, p.y);
  for (const ChartLimit &l : limits) y_max = std::max(y_max, l.y);
  // Leaves 8% of headroom above the highest value or limit. An empty or all-zero panel gets a
  // range of 1, so that Y does not divide by zero.
  y_max = y_max > 0 ? y_max * 1.08 : 1;
  x_max = x_max > 0 ? x_max : 1;
  auto X = [&](double x) { return kLeft + w * x / x_max; };
  // SVG's y axis points down, so values are subtracted from the bottom edge.
  auto Y = [&](double y) { return top + h - h * y / y_max; };
  std::string out = format_string(
      "<g><text x=\"%.0f\" y=\"%.0f\" font-size=\"14\" font-weight=\"bold\">%s</text>\n"
      "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888\"/>\n",
      kLeft, top - 8, escape(title).c_str(), kLeft, top, w, h);
  // The step is chosen in label units and scaled back, which keeps the labels round. With y_max
  // 250000 and scale 1000, tick_step(250) gives 50, so lines come every 50000 and read 50, 100 and
  // so on.
  const double ys = tick_step(y_max / scale) * scale;
  for (double y = 0; y <= y_max; y += ys)
    out += format_string("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#eee\"/>"
                         "<text x=\"%.0f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%g</text>\n",
                         kLeft, Y(y), kLeft + w, Y(y), kLeft - 4, Y(y) + 4, y / scale);
  const double xs = tick_step(x_max);
  for (double x = 0; x <= x_max; x += xs)
    out += format_string("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"middle\">%g s</text>\n",
                         X(x), top + h + 14, x);
  out += format_string("<text x=\"12\" y=\"%.0f\" font-size=\"11\" transform=\"rotate(-90 12 %.0f)\" "
                       "text-anchor=\"middle\">%s</text>\n",
                       top + h / 2, top + h / 2, escape(unit).c_str());
  double legend_x = kLeft;
  auto legend = [&](const std::string &label, const std::string &colour) {
    out += format_string("<rect x=\"%.0f\" y=\"%.0f\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                         "<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\">%s</text>\n",
                         legend_x, top + h + 24, colour.c_str(), legend_x + 14, top + h + 33,
                         escape(label).c_str());
    // Text width is estimated at 7 units a character: a five-letter label moves the next entry 24
    // + 35 = 59 to the right.
    legend_x += 24 + 7 * label.size();
  };
  // Limits are drawn first, so the series are painted over them and follow them in the legend.
  for (const ChartLimit &l : limits) {
    out += format_string("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                         "stroke-dasharray=\"6 4\"/>\n",
                         kLeft, Y(l.y), kLeft + w, Y(l.y), l.colour.c_str());
    legend(l.label, l.colour);
  }
  for (const ChartSeries &s : series) {
    // A series without points gets no legend entry either.
    if (s.points->empty()) continue;
    if (s.dots) {
      for (const PlotPoint &p : *s.points)
        out += format_string("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"1.8\" fill=\"%s\"/>", X(p.x),
                             Y(p.y), s.colour.c_str());
      out += "\n";
    } else {
      out += format_string("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" points=\"",
                           s.colour.c_str());
      for (const PlotPoint &p : *s.points) out += format_string("%.1f,%.1f ", X(p.x), Y(p.y));
      out += "\"/>\n";
    }
    legend(s.label, s.colour);
  }
  return out + "</g>\n";
}

double last_x(const std::vector<PlotPoint> &points, double x) {
  // Looks at the final point alone, so the points must be in order of increasing x.
  return points.empty() ? x : std::max(x, points.back().x);
}

// Colours repeat after eight: index 8 is red again.
const char *chart_colour(size_t index) { return kColours[index % 8]; }

std::string svg_document(const std::string &heading, int panels, const std::string &body) {
  return format_string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n"
             "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
             "<text x=\"%.0f\" y=\"22\" font-size=\"16\">%s</text>\n",
             kWidth, kTop + panels * kPanel, kWidth, kTop + panels * kPanel, kLeft,
             escape(heading).c_str()) +
         body + "</svg>\n";
}


}  // namespace quarncheck
