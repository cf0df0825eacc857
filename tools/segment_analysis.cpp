#include "segment_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kBlock = 8;                // the reduced picture's block side in pels
constexpr double kSceneCutRatio = 3.0;   // inter cost this far above its running mean...
constexpr double kSceneCutIntra = 0.8;   // ...and near the intra cost: a new scene
constexpr double kCostCompression = 0.6; // budget ~ cost^0.6 (x264's qcomp)

}  // namespace

FrameAnalyser::FrameAnalyser(int width, int height)
    : width_(width), height_(height), cols_(std::max(1, width / kBlock)),
      rows_(std::max(1, height / kBlock)) {}

FrameMeasure FrameAnalyser::Add(const uint8_t *luma) { return Judge(Difference(luma)); }

FrameDifferences FrameAnalyser::Difference(const uint8_t *luma) {
  current_.assign(static_cast<size_t>(cols_) * rows_, 0);
  for (int by = 0; by < rows_; ++by)
    for (int bx = 0; bx < cols_; ++bx) {
      int sum = 0;
      for (int y = 0; y < kBlock && by * kBlock + y < height_; ++y) {
        const uint8_t *row = luma + static_cast<long>(by * kBlock + y) * width_ + bx * kBlock;
        for (int x = 0; x < kBlock && bx * kBlock + x < width_; ++x)
          sum += row[x];
      }
      current_[static_cast<size_t>(by) * cols_ + bx] = sum;
    }
  // Intra: how the block means differ from their left and upper neighbours;
  // inter: how they differ from the previous frame's.
  double intra = 0, inter = 0;
  for (int by = 0; by < rows_; ++by)
    for (int bx = 0; bx < cols_; ++bx) {
      const int v = current_[static_cast<size_t>(by) * cols_ + bx];
      const int left = bx > 0 ? current_[static_cast<size_t>(by) * cols_ + bx - 1] : v;
      const int up = by > 0 ? current_[static_cast<size_t>(by - 1) * cols_ + bx] : v;
      intra += std::abs(v - (left + up) / 2);
      if (!previous_.empty())
        inter += std::abs(v - previous_[static_cast<size_t>(by) * cols_ + bx]);
    }
  const double blocks = static_cast<double>(cols_) * rows_;
  FrameDifferences differences;
  differences.intra = intra / blocks;
  differences.inter = previous_.empty() ? differences.intra : inter / blocks;
  previous_.swap(current_);
  return differences;
}

FrameMeasure FrameAnalyser::Judge(const FrameDifferences &differences) {
  const double intra = differences.intra, inter = differences.inter;
  FrameMeasure measure;
  measure.scene_cut = frames_ > 0 && inter > kSceneCutRatio * std::max(mean_inter_, 1.0) &&
                      inter > kSceneCutIntra * intra;
  measure.cost = 1.0 + std::min(intra, inter);
  mean_inter_ = frames_ == 0 ? inter : 0.9 * mean_inter_ + 0.1 * inter;
  ++frames_;
  return measure;
}

bool MeasureFrames(int width, int height, long frames, int threads, const LumaReader &read_luma,
                   std::vector<FrameMeasure> &measures, long &unreadable) {
  const long runs = std::max(1L, std::min<long>(threads, frames));
  std::vector<FrameDifferences> differences(static_cast<size_t>(frames));
  std::vector<long> first_unreadable(static_cast<size_t>(runs), -1);
  auto difference_run = [&](long run) {
    const long first = frames * run / runs, end = frames * (run + 1) / runs;
    FrameAnalyser analyser(width, height);
    std::vector<uint8_t> luma(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The frame before the run is the first one's reference.
    for (long f = first > 0 ? first - 1 : 0; f < end; ++f) {
      if (!read_luma(f, luma.data())) {
        first_unreadable[static_cast<size_t>(run)] = f;
        return;
      }
      const FrameDifferences d = analyser.Difference(luma.data());
      if (f >= first)
        differences[static_cast<size_t>(f)] = d;
    }
  };
  std::vector<std::thread> workers;
  for (long run = 1; run < runs; ++run)
    workers.emplace_back(difference_run, run);
  difference_run(0);
  for (std::thread &worker : workers)
    worker.join();
  for (long f : first_unreadable)
    if (f >= 0) {
      unreadable = f;
      return false;
    }
  FrameAnalyser judge(width, height);
  measures.clear();
  measures.reserve(static_cast<size_t>(frames));
  for (const FrameDifferences &d : differences)
    measures.push_back(judge.Judge(d));
  return true;
}

std::vector<PlannedSegment> CutIntoSegments(const std::vector<FrameMeasure> &frames,
                                            const CutRules &rules) {
  const long total = static_cast<long>(frames.size());
  const int gop = std::max(1, rules.gop_frames);
  // The encoder needs four GOPs of a stream whose length it is told.
  const long shortest = 4L * gop;
  const long most = std::max(1L, total / shortest);
  const long count = std::max(1L, std::min<long>(rules.segments, most));
  std::vector<long> starts{0};
  for (long k = 1; k < count; ++k) {
    const long ideal = total * k / count;
    long chosen = -1;
    for (long d = 0; d <= gop && chosen < 0; ++d)
      for (long f : {ideal - d, ideal + d})
        if (chosen < 0 && f >= starts.back() + shortest && f <= total - shortest && frames[f].scene_cut)
          chosen = f;
    // Else whole GOPs after the previous start, where a single encode's
    // GOPs would begin too: a segment ending in a short GOP pays for an
    // I picture just before its buffer must be full again.
    if (chosen < 0)
      chosen = starts.back() + (ideal - starts.back() + gop / 2) / gop * gop;
    if (chosen >= starts.back() + shortest && chosen <= total - shortest)
      starts.push_back(chosen);
  }
  std::vector<double> weight(starts.size(), 0.0);
  for (size_t k = 0; k < starts.size(); ++k) {
    const long end = k + 1 < starts.size() ? starts[k + 1] : total;
    for (long f = starts[k]; f < end; ++f)
      weight[k] += std::pow(frames[f].cost, kCostCompression);
  }
  // A segment starts and ends with the buffer full, so it can spend no
  // more than its frames' time at the peak rate brings in; the others
  // share what it cannot spend, which may bring more of them to their
  // limit.
  std::vector<double> budget(starts.size(), 0.0);
  std::vector<bool> limited(starts.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    double free_bits = static_cast<double>(rules.total_bits), free_weight = 0;
    for (size_t k = 0; k < starts.size(); ++k)
      if (limited[k])
        free_bits -= budget[k];
      else
        free_weight += weight[k];
    for (size_t k = 0; k < starts.size(); ++k) {
      if (limited[k])
        continue;
      budget[k] = free_weight > 0 ? free_bits * weight[k] / free_weight : 0;
      const long end = k + 1 < starts.size() ? starts[k + 1] : total;
      const double most = rules.peak_bits_per_frame * static_cast<double>(end - starts[k]);
      if (rules.peak_bits_per_frame > 0 && budget[k] > most) {
        budget[k] = most;
        limited[k] = changed = true;
      }
    }
  }
  std::vector<PlannedSegment> segments;
  for (size_t k = 0; k < starts.size(); ++k) {
    PlannedSegment seg;
    seg.first_frame = starts[k];
    seg.frames = (k + 1 < starts.size() ? starts[k + 1] : total) - starts[k];
    seg.budget_bits = std::max<int64_t>(1, static_cast<int64_t>(std::llround(budget[k])));
    segments.push_back(seg);
  }
  return segments;
}
