/*
 * Turns rows of picture statistics into an SVG chart with panels for bit rate, buffer fullness and
 * quantiser. OnPicture expects rows in rising decode_time, because a row a second or more past the
 * window's start closes that window. Svg adds the unfinished window to a copy, so calling it
 * leaves the gathered figures unchanged.
 */
#include "rate_plot.h"

#include <vector>

using namespace quarnkit;

using quarncheck::ChartLimit;
using quarncheck::ChartSeries;
using quarncheck::chart_colour;

namespace {
int Slot(char type) { return type == 'I' ? 0 : type == 'P' ? 1 : 2; }
}  // namespace

void RatePlot::OnPicture(const PictureRow &row) {
  const int slot = Slot(row.type);
  // A picture without a duration has no rate to plot, but its bits still count towards its second.
  if (row.duration > 0)
    picture_rate_[slot].add(row.decode_time, row.bits / row.duration);
  quant_[slot].add(row.decode_time, row.mean_quant);
  // The buffer's saw-tooth: full before a removal, emptier after it.
  fullness_.add(row.decode_time, row.vbv_before);
  fullness_.add(row.decode_time, row.vbv_after);
  // The window closes before this row's bits are added, so they open the next one. With rows every
  // 0.25 s from 0, the row at 1.0 closes a window of four pictures. Dividing by the time really
  // elapsed keeps the rate right when a window runs longer than a second.
  if (row.decode_time >= second_start_ + 1.0) {
    second_rate_.add(second_start_ + 0.5, second_bits_ / (row.decode_time - second_start_));
    second_start_ = row.decode_time;
    second_bits_ = 0;
  }
  second_bits_ += static_cast<double>(row.bits);
  end_time_ = row.decode_time + row.duration;
}

std::string RatePlot::Svg() const {
  // The last, perhaps partial, second.
  quarncheck::ThinnedSeries seconds = second_rate_;
  // From 4.0 to 4.5 s, 1,000,000 bits become 2 Mbit/s plotted at 4.25. The test also prevents a
  // division by zero.
  if (end_time_ > second_start_)
    seconds.add((second_start_ + end_time_) / 2, second_bits_ / (end_time_ - second_start_));
  double x_max = quarncheck::last_x(seconds.points(), end_time_);

  std::vector<ChartLimit> rate_limits;
  if (max_bit_rate_ > 0)
    rate_limits.push_back({"maximum rate", chart_colour(3), max_bit_rate_});
  std::string body = quarncheck::svg_panel(
      0, "Bit rate", "Mbit/s", 1e6,
      {{"I", chart_colour(0), &picture_rate_[0].points(), true},
       {"P", chart_colour(1), &picture_rate_[1].points(), true},
       {"B", chart_colour(2), &picture_rate_[2].points(), true},
       {"per second", chart_colour(4), &seconds.points(), false}},
      rate_limits, x_max);
  body += quarncheck::svg_panel(1, "VBV fullness", "kbit", 1e3,
                                {{"fullness", chart_colour(2), &fullness_.points(), false}},
                                {{"VBV size", chart_colour(3), buffer_bits_},
                                 {"empty", chart_colour(0), 0}},
                                x_max);
  body += quarncheck::svg_panel(2, "Quantiser", "quantiser scale", 1,
                                {{"I", chart_colour(0), &quant_[0].points(), true},
                                 {"P", chart_colour(1), &quant_[1].points(), true},
                                 {"B", chart_colour(2), &quant_[2].points(), true}},
                                {}, x_max);
  return quarncheck::svg_document("quarnpress: " + title_, 3, body);
}
