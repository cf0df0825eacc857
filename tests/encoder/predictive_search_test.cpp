// The predictive whole-pel search: where it lands from given predictions
// on a textured reference, that it stays inside its window, and the
// vectors it takes from the reference pictures' searches.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "motionsearch.h"
#include "picture.h"
#include "predictive_search.h"

using namespace quarnkit;

namespace {

// A texture that no shift of itself matches within a few pels.
uint8_t Texture(int x, int y) {
  return static_cast<uint8_t>(128 + 60 * std::sin(x / 3.1) * std::cos(y / 4.3) +
                              30 * std::sin((x + 2 * y) / 7.7));
}

constexpr int kStride = 128, kRows = 96;

struct SearchCase {
  const char *name;
  int block_x, block_y;  // where the block to match lies in the reference
  int i0, j0;            // the position the search is for
  SearchWindow window;
  std::vector<PelOffset> predictors;
  PelOffset expected;
  bool exact;  // the search must find the block itself (else: only stay inside)
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class PredictiveWholePelTest : public ::testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override { init_motion_search(); }
};

TEST_P(PredictiveWholePelTest, LandsWhereExpected) {
  const SearchCase &c = GetParam();
  std::vector<uint8_t> ref(kStride * kRows);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kStride; ++x)
      ref[x + y * kStride] = Texture(x, y);
  std::vector<uint8_t> blk(kStride * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      blk[x + y * kStride] = ref[(c.block_x + x) + (c.block_y + y) * kStride];
  SearchPredictors predictors;
  for (const PelOffset &p : c.predictors)
    predictors.Add(p.x, p.y);

  const WholePelMatch m =
      predictive_whole_pel(ref.data(), blk.data(), kStride, 16, c.i0, c.j0, c.window, predictors);
  if (c.exact) {
    EXPECT_EQ(c.expected.x, m.offset.x);
    EXPECT_EQ(c.expected.y, m.offset.y);
    EXPECT_EQ(8 * (std::abs(m.offset.x) + std::abs(m.offset.y)), m.cost);
  }
  EXPECT_GE(c.i0 + m.offset.x, c.window.ilow);
  EXPECT_LE(c.i0 + m.offset.x, c.window.ihigh);
  EXPECT_GE(c.j0 + m.offset.y, c.window.jlow);
  EXPECT_LE(c.j0 + m.offset.y, c.window.jhigh);
}

const SearchWindow kWide{0, kStride - 16, 0, kRows - 16};

INSTANTIATE_TEST_SUITE_P(
    Cases, PredictiveWholePelTest,
    ::testing::Values(
        // A far move, predicted exactly, among misleading predictions.
        SearchCase{"predicted", 60, 50, 40, 40, kWide, {{3, -7}, {20, 10}, {-5, 2}}, {20, 10}, true},
        // Predicted two pels off: the diamond steps walk the rest.
        SearchCase{"refined", 60, 50, 40, 40, kWide, {{18, 9}}, {20, 10}, true},
        // No prediction but its own place: a block that did not move.
        SearchCase{"still", 40, 40, 40, 40, kWide, {}, {0, 0}, true},
        // The predicted place lies outside the window: the search stays in.
        SearchCase{"outside", 60, 50, 40, 40, SearchWindow{32, 48, 32, 48}, {{20, 10}}, {0, 0},
                   false},
        // A window that excludes the own place (a block at the edge of
        // the search range) still yields a place inside it.
        SearchCase{"own place outside", 46, 41, 40, 40, SearchWindow{44, 60, 38, 50}, {}, {6, 1},
                   true}),
    [](const ::testing::TestParamInfo<SearchCase> &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (ch == ' ')
          ch = '_';
      return name;
    });

TEST(SearchPredictorsTest, KeepsEachVectorOnceAndRoundsHalfPelsAwayFromZero) {
  SearchPredictors p;
  p.AddHalfPel(3, -3);  // 1.5, -1.5 pels
  p.AddHalfPel(4, -4);  // 2, -2: the same vector once more
  p.AddHalfPel(1, 0);
  ASSERT_EQ(2, p.count);
  EXPECT_EQ(2, p.offsets[0].x);
  EXPECT_EQ(-2, p.offsets[0].y);
  EXPECT_EQ(1, p.offsets[1].x);
  EXPECT_EQ(0, p.offsets[1].y);
}

// Three frame pictures of 4 x 3 macroblocks: the current one and the two
// references of its searches, at display numbers given per case.
struct TemporalScene {
  TemporalScene() : f(false, 64, 48) {
    f.setup.params.motion_search = MOTION_SEARCH_PREDICTIVE;
    for (auto &pic : pictures) {
      pic = std::make_unique<Picture>(f.setup.params, f.writer, f.quantizer);
      pic->picture_structure = FRAME_PICTURE;
    }
  }
  Picture &pic(int i) { return *pictures[i]; }
  coder_test::PictureFixture f;
  std::unique_ptr<Picture> pictures[4];
};

bool Has(const SearchPredictors &p, int x, int y) {
  for (int k = 0; k < p.count; ++k)
    if (p.offsets[k].x == x && p.offsets[k].y == y)
      return true;
  return false;
}

TEST(TemporalPredictorsTest, ReferenceVectorsScaleToTheSearchDistance) {
  TemporalScene s;
  // 0: I at 0; 1: P at 3 predicted from 0, moving 2 pels right per picture;
  // 2: B at 1 between them.
  Picture &intra = s.pic(0), &p = s.pic(1), &b = s.pic(2);
  intra.picture_coding_type = I_TYPE;
  intra.present = 0;
  p.picture_coding_type = P_TYPE;
  p.present = 3;
  p.fwd_ref_pic = &intra;
  reset_found_vectors(p);
  for (size_t k = 0; k < p.macroblocks.size(); ++k)
    record_found_vector(p, k, MotionVector{{-12, 6}});  // half-pels over 3 pictures
  b.picture_coding_type = B_TYPE;
  b.present = 1;
  b.fwd_ref_pic = &intra;
  b.bwd_ref_pic = &p;

  SearchPredictors forward, backward;
  add_temporal_predictors(b, 5, b.present - intra.present, forward);
  add_temporal_predictors(b, 5, b.present - p.present, backward);
  // -6 half-pels per picture horizontally, +3 vertically.
  EXPECT_TRUE(Has(forward, -2, 1)) << "one picture back: -2, 1 pels";
  EXPECT_TRUE(Has(backward, 4, -2)) << "two pictures ahead: +4, -2 pels";
}

TEST(TemporalPredictorsTest, AnIntraReferenceLendsThePredictedPictureBeforeIt) {
  TemporalScene s;
  // 0: P at 0 (its own reference 3 at -3), 1: I at 3, 2: P at 6 predicted
  // from the I picture: the motion of picture 0 carries over.
  Picture &older = s.pic(0), &intra = s.pic(1), &p = s.pic(2), &oldest = s.pic(3);
  oldest.picture_coding_type = I_TYPE;
  oldest.present = -3;
  older.picture_coding_type = P_TYPE;
  older.present = 0;
  older.fwd_ref_pic = &oldest;
  reset_found_vectors(older);
  record_found_vector(older, 6, MotionVector{{6, 0}});  // right of macroblock 5
  intra.picture_coding_type = I_TYPE;
  intra.present = 3;
  intra.fwd_ref_pic = &older;
  p.picture_coding_type = P_TYPE;
  p.present = 6;
  p.fwd_ref_pic = &intra;

  SearchPredictors predictors;
  add_temporal_predictors(p, 5, p.present - intra.present, predictors);
  EXPECT_TRUE(Has(predictors, 3, 0));
  // The other neighbours found nothing, and macroblock 11, in the corner,
  // is not next to 6.
  EXPECT_EQ(1, predictors.count);
  SearchPredictors corner;
  add_temporal_predictors(p, 11, 3, corner);
  EXPECT_EQ(0, corner.count);
}

TEST(TemporalPredictorsTest, TheHierarchicalSearchKeepsNoVectors) {
  TemporalScene s;
  s.f.setup.params.motion_search = MOTION_SEARCH_HIERARCHICAL;
  Picture &p = s.pic(0);
  reset_found_vectors(p);
  record_found_vector(p, 0, MotionVector{{2, 2}});
  EXPECT_TRUE(p.found_vectors.empty());
}

}  // namespace
