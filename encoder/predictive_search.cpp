#include "predictive_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "encoderparams.h"
#include "motionsearch.h"
#include "picture.h"

namespace quarnkit {

void SearchPredictors::Add(int x, int y) {
  for (int k = 0; k < count; ++k)
    if (offsets[k].x == x && offsets[k].y == y)
      return;
  if (count < kCapacity)
    offsets[count++] = PelOffset{x, y};
}

namespace {

int half_pel_to_pel(int v) { return v >= 0 ? (v + 1) / 2 : -((1 - v) / 2); }

// The refinement's steps: the four nearest neighbours. (A hexagon of
// radius 2 before them found no better vectors on natural clips, in a
// third more time: the predictions already land close.)
const PelOffset kDiamond[4] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};

// Without a bound a pattern could walk for as long as costs keep falling;
// the window bounds it too, and the predictions are rarely this far off.
constexpr int kMaxPatternSteps = 8;

class WholePelProbe {
 public:
  WholePelProbe(const uint8_t *ref, const uint8_t *blk, int lx, int h, int i0, int j0,
                const SearchWindow &window)
      : ref_(ref), blk_(blk), lx_(lx), h_(h), i0_(i0), j0_(j0), window_(window) {}

  // Tries the offset; true when it became the best.
  bool Try(int x, int y) {
    const int ax = i0_ + x, ay = j0_ + y;
    if (ax < window_.ilow || ax > window_.ihigh || ay < window_.jlow || ay > window_.jhigh)
      return false;
    const int penalty = 8 * (std::abs(x) + std::abs(y));
    if (penalty >= best_.cost)
      return false;
    const int sad =
        psad_00(ref_ + ax + static_cast<long>(lx_) * ay, blk_, lx_, h_, best_.cost - penalty);
    if (sad + penalty >= best_.cost)
      return false;
    best_.cost = sad + penalty;
    best_.offset = PelOffset{x, y};
    return true;
  }

  // Moves the centre by the pattern until no step improves on it. The
  // place a step came from costs more than where it went: it is not
  // measured again.
  template <size_t N>
  void Walk(const PelOffset (&pattern)[N]) {
    PelOffset came_from{INT_MIN, INT_MIN};
    for (int step = 0; step < kMaxPatternSteps; ++step) {
      const PelOffset centre = best_.offset;
      for (const PelOffset &d : pattern) {
        const int x = centre.x + d.x, y = centre.y + d.y;
        if (x != came_from.x || y != came_from.y)
          Try(x, y);
      }
      if (best_.offset.x == centre.x && best_.offset.y == centre.y)
        return;
      came_from = centre;
    }
  }

  const WholePelMatch &Best() const { return best_; }
  void Start() { best_.cost = INT_MAX; }

 private:
  const uint8_t *ref_, *blk_;
  int lx_, h_, i0_, j0_;
  SearchWindow window_;
  WholePelMatch best_;
};

}  // namespace

void SearchPredictors::AddHalfPel(int hx, int hy) { Add(half_pel_to_pel(hx), half_pel_to_pel(hy)); }

WholePelMatch predictive_whole_pel(const uint8_t *ref, const uint8_t *blk, int lx, int h, int i0,
                                   int j0, const SearchWindow &window,
                                   const SearchPredictors &predictors) {
  WholePelMatch best;
  if (window.ilow > window.ihigh || window.jlow > window.jhigh)
    return best;  // nowhere to go but the block's own place
  WholePelProbe probe(ref, blk, lx, h, i0, j0, window);
  probe.Start();
  // The block's own place first: a still block needs nothing else; if the
  // window excludes it, the nearest corner of the window stands in.
  if (!probe.Try(0, 0))
    probe.Try(std::clamp(0, window.ilow - i0, window.ihigh - i0),
              std::clamp(0, window.jlow - j0, window.jhigh - j0));
  for (int k = 0; k < predictors.count; ++k)
    probe.Try(predictors.offsets[k].x, predictors.offsets[k].y);
  // A match within a level per sample is as good as refinement gets.
  if (probe.Best().cost > 16 * h)
    probe.Walk(kDiamond);
  return probe.Best();
}

void reset_found_vectors(Picture &pic) {
  if (pic.encparams.motion_search == MOTION_SEARCH_PREDICTIVE)
    pic.found_vectors.assign(pic.macroblocks.size(), kNoFoundVector);
  else
    pic.found_vectors.clear();
}

void record_found_vector(Picture &pic, size_t mb_index, const MotionVector &v) {
  if (mb_index < pic.found_vectors.size())
    pic.found_vectors[mb_index] = v;
}

void add_temporal_predictors(const Picture &pic, size_t mb_index, int distance,
                             SearchPredictors &out) {
  const bool frame_picture = pic.picture_structure == FRAME_PICTURE;
  const int columns = pic.encparams.mb_width;
  const size_t count = pic.macroblocks.size();
  if (columns <= 0 || count == 0)
    return;
  const int rows = static_cast<int>(count / static_cast<size_t>(columns));
  const int col = static_cast<int>(mb_index % static_cast<size_t>(columns));
  const int row = static_cast<int>(mb_index / static_cast<size_t>(columns));
  static const PelOffset kAround[5] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  // An intra reference has no vectors, but the predicted picture before it
  // (its forward reference, still kept) has: the first predicted picture of
  // a group of pictures then starts from the previous group's motion.
  const Picture *forward = pic.fwd_ref_pic;
  if (forward != nullptr && forward->picture_coding_type == I_TYPE)
    forward = forward->fwd_ref_pic;
  for (const Picture *source : {static_cast<const Picture *>(pic.bwd_ref_pic), forward}) {
    // Only a predicted picture of the same macroblock grid has vectors here.
    if (source == nullptr || source->picture_coding_type != P_TYPE ||
        source->fwd_ref_pic == nullptr || source->found_vectors.size() != count ||
        (source->picture_structure == FRAME_PICTURE) != frame_picture)
      continue;
    // Motion taken as steady over the few pictures between them: the
    // vectors scaled by distance / source_distance, in 1/256 steps (one
    // division per source rather than two per vector).
    const int source_distance = source->present - source->fwd_ref_pic->present;
    const int scale256 =
        source_distance > 0 && distance != 0 ? distance * 256 / source_distance : 256;
    for (const PelOffset &d : kAround) {
      const int c = col + d.x, r = row + d.y;
      if (c < 0 || c >= columns || r < 0 || r >= rows)
        continue;
      const MotionVector &v = source->found_vectors[static_cast<size_t>(r) * columns + c];
      if (v[0] != kNoFoundVector[0])
        out.AddHalfPel((v[0] * scale256 + 128) >> 8, (v[1] * scale256 + 128) >> 8);
    }
  }
}

}  // namespace quarnkit
