// The end-of-run summary of an encode: pictures by type with their count,
// average quantiser, size and (when measured) quality; the average bit rate
// and the peak over any one second; the lowest decoder-buffer fullness.
#ifndef QUARN_TOOLS_ENCODE_SUMMARY_H
#define QUARN_TOOLS_ENCODE_SUMMARY_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "encode_stats.h"

struct TypeTotals {
  long count = 0;
  double quant_sum = 0;
  double bits_sum = 0;
  double psnr_sum = 0;
  double ssim_sum = 0;
  double MeanQuant() const { return count > 0 ? quant_sum / count : 0; }
  double MeanBytes() const { return count > 0 ? bits_sum / 8 / count : 0; }
  double MeanPsnr() const { return count > 0 ? psnr_sum / count : 0; }
  double MeanSsim() const { return count > 0 ? ssim_sum / count : 0; }
};

class EncodeSummary : public PictureRowSink {
 public:
  void OnPicture(const PictureRow &row) override;

  const TypeTotals &Type(char type) const;  // 'I', 'P' or 'B'
  TypeTotals Overall() const;
  double Seconds() const { return end_time_; }
  double AverageBitRate() const;
  // The most bits removed within any one second of the stream, per
  // second; the average for a stream shorter than a second.
  double PeakBitRate() const;
  double LowestFullness() const { return lowest_fullness_; }
  bool HasQuality() const { return has_quality_; }

 private:
  TypeTotals by_type_[3];
  double end_time_ = 0;
  double total_bits_ = 0;
  double lowest_fullness_ = 0;
  bool any_ = false, has_quality_ = false;
  // The pictures removed in the last second: (removal time, bits).
  std::deque<std::pair<double, double>> window_;
  double window_bits_ = 0;
  double peak_bits_ = -1;
};

// The summary as lines of text (without newlines), for a run of `frames`
// frames that took `elapsed` seconds and wrote `bytes`, into a buffer of
// `buffer_bits`.
std::vector<std::string> FormatSummary(const EncodeSummary &summary, long frames, double elapsed,
                                       uint64_t bytes, double buffer_bits);

#endif
