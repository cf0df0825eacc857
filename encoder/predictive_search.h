// Predictive whole-pel block matching: the vectors the neighbourhood in
// time and the macroblock's other searches found are tried first, the best
// is refined by small diamond steps, and the search stops as soon as a
// step brings nothing. A handful of SADs where the hierarchical
// search scans a whole window; where the predictions all miss (a cut, the
// first predicted picture, a sudden move) the caller falls back to the
// hierarchical search.
#ifndef QUARN_PREDICTIVE_SEARCH_H
#define QUARN_PREDICTIVE_SEARCH_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "motionest.h"
#include "mpeg2encoptions.h"

namespace quarnkit {

class Picture;

// A whole-pel displacement from the block's own position.
struct PelOffset {
  int x = 0, y = 0;
};

// The vectors to try first, in pels; duplicates are tried once.
struct SearchPredictors {
  static constexpr int kCapacity = 24;
  int count = 0;
  PelOffset offsets[kCapacity];
  // Whether missed predictions call for the hierarchical scans.
  bool scan_on_miss = true;
  void Add(int x, int y);
  // A vector in half-pels, rounded to the nearest pel (halves away from 0).
  void AddHalfPel(int hx, int hy);
};

// The top-left positions (absolute pels, inclusive) a block may take.
struct SearchWindow {
  int ilow, ihigh, jlow, jhigh;
};

// The whole-pel winner and its cost (SAD plus 8 per pel of vector length,
// the weight the hierarchical stages use).
struct WholePelMatch {
  PelOffset offset;
  int cost = 0;
};

// The predictive search of the 16-wide, h-high block blk at (i0, j0) in ref
// (stride lx): the predictors and the zero vector, then the refinement.
WholePelMatch predictive_whole_pel(const uint8_t *ref, const uint8_t *blk, int lx, int h, int i0,
                                   int j0, const SearchWindow &window,
                                   const SearchPredictors &predictors);

// A cost above which the predictions count as missed: about eight levels
// per sample, far above what a matching block of natural video costs.
inline int predictive_miss_cost(int h) { return 8 * 16 * h; }

// Marks a macroblock whose search found no forward vector.
constexpr MotionVector kNoFoundVector = {{INT_MIN, INT_MIN}};

// Makes room for the vectors of the picture's coming search (none unless
// the search is predictive, the one that reads them).
void reset_found_vectors(Picture &pic);
// Records the forward vector (half-pels) the search found for a macroblock.
void record_found_vector(Picture &pic, size_t mb_index, const MotionVector &v);

// Adds the vectors the reference pictures of `pic` found for the
// macroblock at the same place and its four neighbours, scaled to the
// temporal distance of the search (distance: this picture's display number
// minus the searched reference's).
void add_temporal_predictors(const Picture &pic, size_t mb_index, int distance,
                             SearchPredictors &out);

}  // namespace quarnkit

#endif
