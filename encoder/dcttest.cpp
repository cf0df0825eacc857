// Accuracy statistics of a transform against the reference pair, in the
// manner of the IEEE 1180 measurement: per-position mean and mean-square
// error, peak error and out-of-range outputs.
#include <cstdio>
#include <cstdlib>

#include "quarn_logging.h"
#include "transform.h"

namespace quarnkit {

namespace {

// The record's sums are 32-bit; wrap instead of overflowing.
inline int32_t wrapping_add(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void dct_test_and_print(dct_test_stats *stats, int bound, const int16_t *reference,
                        const int16_t *tested) {
  int block_max = 0, block_bounds = 0;
  for (int i = 0; i < 64; ++i) {
    const int e = tested[i] - reference[i];
    stats->sum_err[i] = wrapping_add(stats->sum_err[i], e);
    stats->sum_sqerr[i] = wrapping_add(stats->sum_sqerr[i], static_cast<int64_t>(e) * e);
    if (std::abs(e) > block_max)
      block_max = std::abs(e);
    if (tested[i] < -bound || tested[i] >= bound)
      ++block_bounds;
  }
  stats->bounds_err = wrapping_add(stats->bounds_err, block_bounds);
  if (block_max > stats->max_err)
    stats->max_err = block_max;
  stats->count = wrapping_add(stats->count, 1);

  if (stats->count == 0 || stats->count % 65536 != 0)
    return;
  const double count = stats->count;
  double total = 0.0, total_sq = 0.0;
  for (int i = 0; i < 64; ++i) {
    total += stats->sum_err[i];
    total_sq += stats->sum_sqerr[i];
  }
  quarn_info("dct_test[%d]: max error=%d, mean error=%.8f, rms error=%.8f; bounds err=%d\n",
             stats->count, stats->max_err, total / (count * 64.0), total_sq / (count * 64.0),
             stats->bounds_err);
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col)
      fprintf(stderr, "%9.6f%c", stats->sum_err[8 * row + col] / count, col == 7 ? '\n' : ' ');
    for (int col = 0; col < 8; ++col)
      fprintf(stderr, "%9.6f%c", stats->sum_sqerr[8 * row + col] / count, col == 7 ? '\n' : ' ');
    fprintf(stderr, "\n");
  }
}

}  // namespace quarnkit
