// The SVG plot of an encode: bit rate over time (each picture's, coloured
// by type, and each second's, against the maximum rate), the decoder
// buffer's fullness between its limits, and each picture's quantiser.
#ifndef QUARN_TOOLS_RATE_PLOT_H
#define QUARN_TOOLS_RATE_PLOT_H

#include <string>

#include "encode_stats.h"
#include "svg_chart.h"

class RatePlot : public PictureRowSink {
 public:
  RatePlot(const std::string &title, double max_bit_rate, double buffer_bits)
      : title_(title), max_bit_rate_(max_bit_rate), buffer_bits_(buffer_bits) {}
  void OnPicture(const PictureRow &row) override;
  std::string Svg() const;

 private:
  std::string title_;
  double max_bit_rate_, buffer_bits_;
  quarncheck::ThinnedSeries picture_rate_[3];  // I, P, B
  quarncheck::ThinnedSeries quant_[3];
  quarncheck::ThinnedSeries second_rate_;
  quarncheck::ThinnedSeries fullness_;
  double second_start_ = 0, second_bits_ = 0, end_time_ = 0;
};

#endif
