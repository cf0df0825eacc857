/*
 * Gathers totals by picture type, the lowest buffer level and the peak rate as rows arrive, then
 * turns them into the lines of the closing report. Only the pictures of the last second are kept,
 * in a sliding window; the rest lives on as sums. Rows must come in decode order, because the
 * window drops its oldest entries from the front.
 */
#include "encode_summary.h"

#include <algorithm>
#include <cstdio>

#include "check_report.h"

using namespace quarnkit;

namespace {
int Slot(char type) { return type == 'I' ? 0 : type == 'P' ? 1 : 2; }
// Removal times are sums of periods: a hair of tolerance keeps the picture
// exactly one second back inside the window.
constexpr double kTimeTolerance = 1e-9;

}  // namespace

void EncodeSummary::OnPicture(const PictureRow &row) {
  TypeTotals &totals = by_type_[Slot(row.type)];
  ++totals.count;
  totals.quant_sum += row.mean_quant;
  totals.bits_sum += static_cast<double>(row.bits);
  totals.psnr_sum += row.psnr;
  totals.ssim_sum += row.ssim;
  has_quality_ = has_quality_ || row.has_quality;
  total_bits_ += static_cast<double>(row.bits);
  lowest_fullness_ = any_ ? std::min(lowest_fullness_, row.vbv_after) : row.vbv_after;
  any_ = true;

  end_time_ = row.decode_time + row.duration;
  window_.emplace_back(row.decode_time, static_cast<double>(row.bits));
  window_bits_ += static_cast<double>(row.bits);
  // At 25 frames/s the 26th picture ends at 1.04 s, so the one removed at 0 s leaves the window
  // and the one at 0.04 s stays: 25 pictures, one second.
  while (window_.front().first < end_time_ - 1.0 - kTimeTolerance) {
    window_bits_ -= window_.front().second;
    window_.pop_front();
  }
  // A window that does not yet span a second sets no peak.
  if (end_time_ >= 1.0 - kTimeTolerance)
    peak_bits_ = std::max(peak_bits_, window_bits_);
}

const TypeTotals &EncodeSummary::Type(char type) const { return by_type_[Slot(type)]; }

// Adds up sums and counts instead of averaging the means of the types, so that every picture
// weighs the same.
TypeTotals EncodeSummary::Overall() const {
  TypeTotals all;
  for (const TypeTotals &t : by_type_) {
    all.count += t.count;
    all.quant_sum += t.quant_sum;
    all.bits_sum += t.bits_sum;
    all.psnr_sum += t.psnr_sum;
    all.ssim_sum += t.ssim_sum;
  }
  return all;
}

double EncodeSummary::AverageBitRate() const {
  return end_time_ > 0 ? total_bits_ / end_time_ : 0;
}

// A negative peak means that no full second was seen. An encode of 1000000 bits in half a second
// then reports its average, 2000000 bit/s.
double EncodeSummary::PeakBitRate() const {
  return peak_bits_ >= 0 ? peak_bits_ : AverageBitRate();
}

std::vector<std::string> FormatSummary(const EncodeSummary &summary, long frames, double elapsed,
                                       uint64_t bytes, double buffer_bits) {
  std::vector<std::string> lines;
  const bool quality = summary.HasQuality();
  for (char type : {'I', 'P', 'B'}) {
    const TypeTotals &t = summary.Type(type);
    if (t.count == 0)
      continue;
    std::string line = quarncheck::format_string("%c pictures %6ld  avg quant %5.2f  avg size %8.0f bytes", type,
                              t.count, t.MeanQuant(), t.MeanBytes());
    if (quality)
      line += quarncheck::format_string("  PSNR %6.2f dB  SSIM %.4f", t.MeanPsnr(), t.MeanSsim());
    lines.push_back(line);
  }
  lines.push_back(quarncheck::format_string("bit rate %.0f kbit/s average, %.0f kbit/s peak (1 s window)",
                         summary.AverageBitRate() / 1000, summary.PeakBitRate() / 1000));
  // A buffer size of 0 leaves the line out, which also avoids dividing by it below.
  if (buffer_bits > 0)
    lines.push_back(quarncheck::format_string("lowest VBV fullness %.0f of %.0f kbit (%.0f%%)%s",
                           summary.LowestFullness() / 1000, buffer_bits / 1000,
                           100 * summary.LowestFullness() / buffer_bits,
                           summary.LowestFullness() < 0 ? ": the buffer underflows" : ""));
  if (quality) {
    const TypeTotals all = summary.Overall();
    lines.push_back(quarncheck::format_string("overall PSNR %.2f dB, SSIM %.4f", all.MeanPsnr(), all.MeanSsim()));
  }
  lines.push_back(quarncheck::format_string("%ld frames in %.2f s, %.1f fps, %llu bytes", frames, elapsed,
                         elapsed > 0 ? frames / elapsed : 0.0,
                         static_cast<unsigned long long>(bytes)));
  return lines;
}
