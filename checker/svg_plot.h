// Draws a self-contained SVG of a check: bit rate over time, each
// decoder buffer's fullness against its size, and picture sizes by type.
// Series are thinned as they grow (every other point is dropped when a
// series is full), so a plot of any stream keeps a bounded number of points.
#ifndef QUARN_CHECK_SVG_PLOT_H
#define QUARN_CHECK_SVG_PLOT_H

#include <map>
#include <string>
#include <vector>

#include "picture_record.h"
#include "svg_chart.h"
#include "quarncheck.h"

namespace quarncheck {

class SvgPlot : public PictureSink, public BufferSink {
 public:
  void begin_file(const std::string &file);
  void on_picture(const PictureRecord &picture) override;
  void on_buffer(const std::string &stream, double time, double fullness, double size) override;
  void on_delivery(double time, uint64_t bytes) override;
  std::string svg() const;

 private:
  struct Buffer {
    ThinnedSeries fullness;
    double size = 0;
  };
  std::string title_;
  ThinnedSeries picture_bytes_[3];  // I, P, B
  ThinnedSeries vbv_;
  ThinnedSeries rate_;              // bit/s over time
  std::map<std::string, Buffer> buffers_;
  double vbv_size_ = 0;
  double rate_window_start_ = -1, last_time_ = 0;
  uint64_t rate_window_bits_ = 0;
  double picture_rate_time_ = -1;
  uint64_t picture_rate_bits_ = 0;
  bool have_delivery_ = false;
};

}  // namespace quarncheck

#endif
