/*
 * Collects a check's pictures, buffer levels and deliveries as time series and draws them as three
 * panels over one time axis. The on_ methods only add points while the check runs, and svg() reads
 * them at the end without changing anything. Pictures and deliveries can both feed the bit rate
 * series, but from the first delivery on only deliveries do.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>

#include "check_report.h"

namespace quarncheck {

void SvgPlot::begin_file(const std::string &file) { title_ = file; }

void SvgPlot::on_picture(const PictureRecord &p) {
  const int slot = p.type == 'I' ? 0 : p.type == 'P' ? 1 : 2;
  picture_bytes_[slot].add(p.decode_time, p.bits() / 8.0);
  if (p.vbv_size > 0) {
    vbv_.add(p.decode_time, p.vbv_before / 8.0);
    vbv_size_ = p.vbv_size / 8.0;
  }
  if (have_delivery_) return;
  // Elementary stream: the rate of the pictures decoded in each half second.
  if (picture_rate_time_ < 0) picture_rate_time_ = p.decode_time;
  picture_rate_bits_ += p.bits();
  // Dividing by the time really elapsed, not by 0.5, keeps the rate right when pictures do not
  // fall on half seconds.
  if (p.decode_time - picture_rate_time_ >= 0.5) {
    rate_.add(picture_rate_time_, picture_rate_bits_ / (p.decode_time - picture_rate_time_));
    picture_rate_time_ = p.decode_time;
    picture_rate_bits_ = 0;
  }
}

void SvgPlot::on_buffer(const std::string &stream, double time, double fullness, double size) {
  Buffer &b = buffers_[stream];
  b.fullness.add(time, fullness);
  // The limit line is drawn at the largest size reported for this stream.
  b.size = std::max(b.size, size);
}

void SvgPlot::on_delivery(double time, uint64_t bytes) {
  have_delivery_ = true;
  if (rate_window_start_ < 0) rate_window_start_ = time;
  rate_window_bits_ += bytes * 8;
  if (time - rate_window_start_ >= 0.5) {
    rate_.add(rate_window_start_, rate_window_bits_ / (time - rate_window_start_));
    rate_window_start_ = time;
    rate_window_bits_ = 0;
  }
}

std::string SvgPlot::svg() const {
  // All panels share the latest time of any series, so that they line up.
  double x_max = 0;
  x_max = last_x(rate_.points(), x_max);
  x_max = last_x(vbv_.points(), x_max);
  for (const auto &s : picture_bytes_) x_max = last_x(s.points(), x_max);
  for (const auto &[name, b] : buffers_) x_max = last_x(b.fullness.points(), x_max);

  std::vector<ChartSeries> buffer_series;
  std::vector<ChartLimit> buffer_limits;
  size_t colour = 0;
  if (!vbv_.points().empty()) {
    buffer_series.push_back({"VBV", chart_colour(2), &vbv_.points(), false});
    buffer_limits.push_back({"VBV size", chart_colour(2), vbv_size_});
    // The VBV has taken colour 2, so the other buffers start after it.
    colour = 3;
  }
  for (const auto &[name, b] : buffers_) {
    const char *c = chart_colour(colour++);
    buffer_series.push_back({name, c, &b.fullness.points(), false});
    buffer_limits.push_back({name + " size", c, b.size});
  }
  std::string out;
  out += svg_panel(0, "Bit rate", "Mbit/s", 1e6, {{"bit rate", chart_colour(4), &rate_.points(), false}},
               {}, x_max);
  out += svg_panel(1, "Decoder buffer fullness", "KiB", 1024, buffer_series, buffer_limits, x_max);
  out += svg_panel(2, "Picture sizes", "KiB", 1024,
               {{"I", chart_colour(0), &picture_bytes_[0].points(), true},
                {"P", chart_colour(1), &picture_bytes_[1].points(), true},
                {"B", chart_colour(2), &picture_bytes_[2].points(), true}},
               {}, x_max);
  return svg_document("quarncheck: " + title_, 3, out);
}

}  // namespace quarncheck
