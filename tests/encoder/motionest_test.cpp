// Motion estimation, mode selection and prediction on small fixture
// pictures: the candidates each picture kind records, vectors that the
// f_codes can carry and blocks that stay inside the picture at every
// window edge, and the prediction arithmetic of ISO/IEC 13818-2 7.6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "coder_test_support.h"
#include "imageplanes.h"
#include "macroblock.h"
#include "motionest.h"
#include "motionsearch.h"
#include "picture.h"
#include "predict.h"
#include "predictive_search.h"

using namespace quarnkit;

using coder_test::PictureFixture;

namespace {

using Luma = std::function<int(int x, int y)>;

// Limits a value to 0..255 so that the cast cannot wrap.
uint8_t clip(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Writes the coded area only, stepping by the buffer widths, which may be larger. Chroma gets one
// flat value. Subsampled images are not updated, so pictures are filled before Scene::Frame, which
// derives them.
void Fill(ImagePlanes &img, const EncoderParams &p, const Luma &luma, int chroma = 128) {
  for (int y = 0; y < p.coded_height; ++y)
    for (int x = 0; x < p.coded_width; ++x)
      img.Plane(0)[x + y * p.buffer_width] = clip(luma(x, y));
  for (int c = 1; c <= 2; ++c)
    for (int y = 0; y < p.coded_chroma_height; ++y)
      for (int x = 0; x < p.coded_chroma_width; ++x)
        img.Plane(c)[x + y * p.buffer_chroma_width] = clip(chroma);
}

// The sub-sampled images the coarse search stages scan.
void Subsample(ImagePlanes &img, const EncoderParams &p) {
  uint8_t *lum = img.Plane(0);
  // Field pictures pass twice the buffer width, so that the next row is the next line of the same
  // field.
  psubsample_image(lum, p.field_pictures ? 2 * p.buffer_width : p.buffer_width,
                   lum + p.sub22_offset, lum + p.sub44_offset);
}

// Turns frame geometry into that of a single field: heights halve and strides double. A 272x256
// frame becomes fields of 128 lines. The macroblock count comes last because it uses the halved
// macroblock height.
void SetFieldGeometry(EncoderParams &p) {
  p.field_pictures = true;
  p.progressive_sequence = false;
  p.picture_mb_height = p.mb_height / 2;
  p.picture_coded_height = p.coded_height / 2;
  p.picture_buffer_height = p.buffer_height / 2;
  p.picture_buffer_width = 2 * p.buffer_width;
  p.picture_chroma_width = 2 * p.buffer_chroma_width;
  p.mb_per_picture = p.mb_width * p.picture_mb_height;
}

// A textured image that no shift of itself matches.
int Texture(int x, int y) {
  // The two terms add at most 60 and 30 to either side of 128, so values stay within 38..218 and
  // clip never flattens the texture.
  return 128 + static_cast<int>(60 * std::sin(x / 3.1) * std::cos(y / 4.3) + 30 * std::sin((x + 2 * y) / 7.7));
}

// Three images and a picture built on the fixture's parameters, writer and quantizer. The fixture
// member is declared first, so it is constructed before the picture and destroyed after it.
struct Scene {
  explicit Scene(int width, int height, bool fields = false) : f(false, width, height) {
    if (fields)
      SetFieldGeometry(f.setup.params);
    EncoderParams &p = f.setup.params;
    // The picture and images are constructed from the parameters, so the field geometry has to be
    // in place by now.
    picture = std::make_unique<Picture>(p, f.writer, f.quantizer);
    for (auto &img : images)
      img = std::make_unique<ImagePlanes>(p);
  }
  EncoderParams &params() { return f.setup.params; }
  ImagePlanes &img(int i) { return *images[i]; }
  // Frame picture of the given type predicting from image 0 (forward) and
  // image 2 (backward); image 1 is the current source.
  Picture &Frame(int type, bool frame_pred_frame_dct, int search) {
    // There is one picture per scene: a second call sets up the same object again and returns the
    // same reference. Tests that need a field structure or a field order change it after this
    // call, which would otherwise overwrite it.
    Picture &pic = *picture;
    pic.picture_coding_type = type;
    pic.picture_structure = FRAME_PICTURE;
    pic.frame_pred_frame_dct = frame_pred_frame_dct;
    pic.top_field_first = 1;
    pic.secondfield = pic.ip_second_field = false;
    pic.fwd_search_x = pic.fwd_search_y = pic.bwd_search_x = pic.bwd_search_y = search;
    // Source and reconstruction of a reference are the same image, so searches on either see
    // identical samples.
    pic.fwd_src_img = pic.fwd_rec_img = images[0].get();
    pic.src_img = images[1].get();
    pic.bwd_src_img = pic.bwd_rec_img = images[2].get();
    // The coarse images are rebuilt from the luma as it is now; a Fill after this point would
    // leave them stale.
    for (auto &img : images)
      Subsample(*img, params());
    return pic;
  }
  PictureFixture f;
  std::unique_ptr<Picture> picture;
  std::unique_ptr<ImagePlanes> images[3];
};

// Prepares the search and prediction routines before each test, since the tests call both directly
// or through a macroblock.
class MotionEstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_motion_search();
    init_predict();
  }
};

// ---- Picture helpers --------------------------------------------------------

TEST_F(MotionEstTest, InRangeFieldMVRefIsTheFieldLessOneBlock) {
  // A 64x64 frame has fields of 64x32. The last place for a 16x16 block is (48, 16) in pels, which
  // is (96, 32) in the half-pel units used here.
  Scene s(64, 64);
  const Picture &pic = *s.picture;
  struct Case {
    int x, y;
    bool in;
  } cases[] = {{0, 0, true},     {96, 32, true},  {97, 32, false}, {96, 33, false},
               {-1, 0, false},   {0, -1, false},  {95, 31, true}};
  for (const Case &c : cases)
    EXPECT_EQ(c.in, pic.InRangeFieldMVRef(Coord(c.x, c.y))) << c.x << "," << c.y;
}

TEST_F(MotionEstTest, LegalIsTheForwardRangeHalfOpen) {
  Scene s(64, 64);
  Picture &pic = *s.picture;
  // The radii bound the components directly: 16 allows -16..15 across and 8 allows -8..7 down, so
  // each case sits on a limit or one step past it.
  pic.fwd_search_x = 16;
  pic.fwd_search_y = 8;
  struct Case {
    int h, v;
    bool legal;
  } cases[] = {{-16, -8, true}, {15, 7, true}, {16, 0, false}, {0, 8, false}, {-17, 0, false}};
  for (const Case &c : cases)
    EXPECT_EQ(c.legal, pic.Legal(MotionVector{{c.h, c.v}})) << c.h << "," << c.v;
}

// ---- Candidates -------------------------------------------------------------

TEST_F(MotionEstTest, IntraPictureHasOnlyTheIntraCandidate) {
  Scene s(64, 48);
  Fill(s.img(1), s.params(), Texture);
  Picture &pic = s.Frame(I_TYPE, true, 8);
  for (MacroBlock &mb : pic.macroblocks) {
    mb.MotionEstimateAndModeSelect();
    ASSERT_EQ(1u, mb.best_of_kind_me.size());
    EXPECT_EQ(MB_INTRA, mb.chosen_me->mb_type);
  }
}

TEST_F(MotionEstTest, ProgressivePFrameHasIntraZeroAndFrameCandidates) {
  Scene s(64, 48);
  Fill(s.img(0), s.params(), Texture);
  Fill(s.img(1), s.params(), Texture);
  Picture &pic = s.Frame(P_TYPE, true, 8);
  // With four macroblocks to a row, index 5 is column 1 of row 1, which leaves a macroblock on
  // every side for the search.
  MacroBlock &mb = pic.macroblocks[5];
  // MotionEstimate only records the candidates; the choice is made by the separate call below.
  mb.MotionEstimate();
  ASSERT_EQ(3u, mb.best_of_kind_me.size());
  EXPECT_EQ(MB_INTRA, mb.best_of_kind_me[0].mb_type);
  EXPECT_EQ(0, mb.best_of_kind_me[1].mb_type);
  EXPECT_EQ(MOTION_FRAME, mb.best_of_kind_me[1].motion_type);
  EXPECT_EQ(MB_FORWARD, mb.best_of_kind_me[2].mb_type);
  // Identical pictures: the zero vector wins the tie with the found one.
  mb.SelectCodingModeOnVariance();
  EXPECT_EQ(&mb.best_of_kind_me[1], mb.chosen_me);
}

TEST_F(MotionEstTest, InterlacedBFrameHasSevenCandidatesInOrder) {
  Scene s(64, 48);
  for (int i = 0; i < 3; ++i)
    Fill(s.img(i), s.params(), Texture);
  Picture &pic = s.Frame(B_TYPE, false, 8);
  MacroBlock &mb = pic.macroblocks[5];
  mb.MotionEstimate();
  // Each pair is a macroblock type and a motion type. The order matters beyond this test, because
  // the selection gives equal costs to the earlier candidate.
  const int expected[][2] = {{MB_INTRA, 0},
                             {MB_FORWARD, MOTION_FRAME},
                             {MB_BACKWARD, MOTION_FRAME},
                             {MB_FORWARD | MB_BACKWARD, MOTION_FRAME},
                             {MB_FORWARD | MB_BACKWARD, MOTION_FIELD},
                             {MB_FORWARD, MOTION_FIELD},
                             {MB_BACKWARD, MOTION_FIELD}};
  // The size is asserted first, since a shorter list would make the loop read past its end.
  ASSERT_EQ(7u, mb.best_of_kind_me.size());
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(expected[i][0], mb.best_of_kind_me[i].mb_type) << i;
    EXPECT_EQ(expected[i][1], mb.best_of_kind_me[i].motion_type) << i;
  }
}

// A macroblock whose frame vectors match within the skip cost gets no
// field candidates; one they do not match keeps them.
TEST_F(MotionEstTest, FieldSearchesSkippedWhereFrameVectorsMatch) {
  // A P frame normally has intra, zero, frame and field candidates, and loses the field one to
  // give 3. A B frame has seven and loses its three field candidates to give 4.
  struct Case {
    int type;
    bool current_matches;  // the current picture repeats the references
    size_t candidates;
  } cases[] = {{P_TYPE, true, 3}, {P_TYPE, false, 4}, {B_TYPE, true, 4}, {B_TYPE, false, 7}};
  for (const Case &c : cases) {
    Scene s(64, 48);
    s.params().field_search_skip_cost = 512;
    Fill(s.img(0), s.params(), Texture);
    Fill(s.img(2), s.params(), Texture);
    // Swapping the axes and flipping bits of the texture gives a picture that the frame vectors
    // cannot match in the references.
    Fill(s.img(1), s.params(), c.current_matches ? Luma(Texture) : [](int x, int y) {
      return Texture(y, x) ^ 0x55;
    });
    Picture &pic = s.Frame(c.type, false, 8);
    MacroBlock &mb = pic.macroblocks[5];
    mb.MotionEstimate();
    EXPECT_EQ(c.candidates, mb.best_of_kind_me.size()) << c.type << " " << c.current_matches;
    // The count alone would not show which candidates were dropped, so the motion types are
    // checked too.
    for (const MotionEst &me : mb.best_of_kind_me) {
      if (c.current_matches) {
        EXPECT_NE(MOTION_FIELD, me.motion_type);
      }
    }
  }
}

// An interlaced P frame whose predictions (the still vectors of an earlier
// predicted picture) miss a far move: the window scan finds it; without
// interlaced scans the frame vector stays near the predictions, and the
// field candidates are still searched.
TEST_F(MotionEstTest, InterlacedFrameScansFindWhatPredictionsMiss) {
  for (const bool scans : {true, false}) {
    Scene s(128, 96);
    s.params().motion_search = MOTION_SEARCH_PREDICTIVE;
    s.params().interlaced_frame_scans = scans;
    Fill(s.img(0), s.params(), Texture);
    // The content moves 12 pels to the right, so the matching vector is -24 in half-pels, well
    // away from the zero vectors recorded below but inside the radius of 16 pels.
    Fill(s.img(1), s.params(), [](int x, int y) { return Texture(x - 12, y); });
    Picture &pic = s.Frame(P_TYPE, false, 16);
    // These two pictures form the history: pic refers to earlier, and earlier refers to intra.
    // Their present values are 3, 0 and -3, so the distances between them are equal.
    Picture intra(s.params(), s.f.writer, s.f.quantizer), earlier(s.params(), s.f.writer, s.f.quantizer);
    intra.picture_coding_type = I_TYPE;
    earlier.picture_coding_type = P_TYPE;
    earlier.picture_structure = FRAME_PICTURE;
    earlier.fwd_ref_pic = &intra;
    earlier.present = 0;
    intra.present = -3;
    // The store is reset before a zero vector is recorded for every macroblock, so the predictions
    // drawn from this picture all say that nothing moved.
    reset_found_vectors(earlier);
    for (size_t k = 0; k < earlier.macroblocks.size(); ++k)
      record_found_vector(earlier, k, MotionVector{{0, 0}});
    pic.present = 3;
    pic.fwd_ref_pic = &earlier;
    // Column 3 of row 1 starts at x = 48, so its match at x = 36 lies inside the reference.
    MacroBlock &mb = pic.macroblocks[s.params().mb_width + 3];
    mb.MotionEstimate();
    ASSERT_EQ(4u, mb.best_of_kind_me.size()) << scans;
    const MotionEst &frame = mb.best_of_kind_me[2];
    ASSERT_EQ(MOTION_FRAME, frame.motion_type);
    // This checks both directions: with scans the exact vector has to be found, and without them
    // it must not be, which shows that the scan is what finds it.
    EXPECT_EQ(scans, frame.vec[0][0][0] == -24 && frame.vec[0][0][1] == 0)
        << scans << ": " << frame.vec[0][0][0] << "," << frame.vec[0][0][1];
    EXPECT_EQ(MOTION_FIELD, mb.best_of_kind_me[3].motion_type);
  }
}

TEST_F(MotionEstTest, FindsAWholePelShift) {
  Scene s(96, 80);
  Fill(s.img(0), s.params(), Texture);
  // The current picture shows the reference moved 3 pels right, 2 down.
  Fill(s.img(1), s.params(), [](int x, int y) { return Texture(x - 3, y - 2); });
  Picture &pic = s.Frame(P_TYPE, true, 8);
  MacroBlock &mb = pic.macroblocks[s.params().mb_width + 2];  // an interior macroblock
  mb.MotionEstimateAndModeSelect();
  ASSERT_EQ(MB_FORWARD, mb.chosen_me->mb_type);
  // The block's content lies 3 pels left and 2 up in the reference, and vectors count half-pels,
  // hence -6 and -4.
  EXPECT_EQ(-6, mb.chosen_me->vec[0][0][0]);
  EXPECT_EQ(-4, mb.chosen_me->vec[0][0][1]);
}

TEST_F(MotionEstTest, FieldPicturePMacroblockPredictsFromTheShiftedField) {
  Scene s(96, 96, true);
  Fill(s.img(0), s.params(), Texture);
  // The vertical shift is an even number of frame lines, so the match for a top-field line is
  // again in the top field, selected by 0.
  Fill(s.img(1), s.params(), [](int x, int y) { return Texture(x - 2, y - 4); });
  Picture &pic = s.Frame(P_TYPE, false, 8);
  // Set after Frame, which always makes a frame picture.
  pic.picture_structure = TOP_FIELD;
  MacroBlock &mb = pic.macroblocks[s.params().mb_width + 2];
  mb.MotionEstimateAndModeSelect();
  ASSERT_EQ(MB_FORWARD, mb.chosen_me->mb_type);
  EXPECT_EQ(0, mb.chosen_me->vert_field_select[0][0]);
  // Four frame lines down are two lines of the same field.
  EXPECT_EQ(-4, mb.chosen_me->vec[0][0][0]);
  EXPECT_EQ(-4, mb.chosen_me->vec[0][0][1]);
}

// ---- Vectors the f_code can carry, blocks inside the picture ----------------

struct RangeCase {
  int radius;  // after the clamp to what the f_code carries
  int f_code;
};

// Runs each edge test once for every pairing of radius and f_code listed below.
class SearchWindowEdges : public MotionEstTest, public ::testing::WithParamInterface<RangeCase> {};

// Every vector of every candidate lies in the f_code's range and every
// block it reads (half-pel interpolation included) inside the picture.
void ExpectCodableAndInside(const Picture &pic, const MacroBlock &mb, int f_code) {
  const EncoderParams &p = pic.encparams;
  // The limits are in half-pels: f_code 2 allows -32..31 and f_code 5 allows -256..255. A radius
  // of 15 pels therefore reaches 30 and fits f_code 2.
  const int low = -(16 << (f_code - 1)), high = (16 << (f_code - 1)) - 1;
  const bool frame = pic.picture_structure == FRAME_PICTURE;
  const int width = p.coded_width, height = p.picture_coded_height;
  const auto in_range = [&](int v) { return v >= low && v <= high; };
  for (const MotionEst &me : mb.best_of_kind_me) {
    for (int s = 0; s < 2; ++s) {
      // Intra and zero-vector candidates have neither direction bit, so they carry no vector to
      // check and are passed over.
      if (!(me.mb_type & (s == 0 ? MB_FORWARD : MB_BACKWARD)))
        continue;
      const std::string where = "mb " + std::to_string(mb.TopleftX()) + "," +
                                std::to_string(mb.TopleftY()) + " type " +
                                std::to_string(me.mb_type) + " motion " +
                                std::to_string(me.motion_type) + " dir " + std::to_string(s);
      // Positions are doubled into half-pels to be added to vectors. A block 16 wide may start no
      // further than 2 * (width - 16), which is 512 for a width of 272; at that limit no half-pel
      // neighbour is needed.
      const int x2 = 2 * mb.TopleftX();
      if (frame && me.motion_type == MOTION_FRAME) {
        const MotionVector &v = me.vec[0][s];
        EXPECT_TRUE(in_range(v[0]) && in_range(v[1])) << where;
        EXPECT_TRUE(x2 + v[0] >= 0 && x2 + v[0] <= 2 * (width - 16)) << where;
        EXPECT_TRUE(2 * mb.TopleftY() + v[1] >= 0 && 2 * mb.TopleftY() + v[1] <= 2 * (height - 16))
            << where;
      } else if (frame) {
        // Field prediction has a vector for each field, while dual prime sends one and derives the
        // others.
        const int vectors = me.motion_type == MOTION_FIELD ? 2 : 1;
        const int y2 = mb.TopleftY();  // the field line's half-pel position
        for (int r = 0; r < vectors; ++r) {
          // In frame pictures the vertical part of a field vector is stored in frame units, so it
          // is halved before both the range check and the position check.
          const int h = me.vec[r][s][0], v = me.vec[r][s][1] >> 1;
          EXPECT_TRUE(in_range(h) && in_range(v)) << where;
          EXPECT_TRUE(x2 + h >= 0 && x2 + h <= 2 * (width - 16)) << where;
          // Each field has half the lines and its part of the macroblock has 8. For a height of
          // 256 the last position is 2 * (128 - 8) = 240.
          EXPECT_TRUE(y2 + v >= 0 && y2 + v <= 2 * (height / 2 - 8)) << where;
        }
        if (me.motion_type == MOTION_DUAL_PRIME) {
          MotionVector DMV[2];
          // The derived vectors are read from the reference as well, so they must stay inside the
          // picture even though they are never coded. The vertical part goes in halved, in field
          // units.
          calc_DMV(pic, DMV, me.dmv, me.vec[0][s][0], me.vec[0][s][1] >> 1);
          for (const MotionVector &d : DMV) {
            EXPECT_TRUE(x2 + d[0] >= 0 && x2 + d[0] <= 2 * (width - 16)) << where << " dmv";
            EXPECT_TRUE(y2 + d[1] >= 0 && y2 + d[1] <= 2 * (height / 2 - 8)) << where << " dmv";
          }
        }
      } else {
        const int vectors = me.motion_type == MOTION_16X8 ? 2 : 1;
        // A 16x8 vector covers only 8 rows, so the lower half starts 8 lines down and each half
        // may reach 8 lines nearer the bottom than a whole block.
        const int rows = me.motion_type == MOTION_16X8 ? 8 : 16;
        for (int r = 0; r < vectors; ++r) {
          const int h = me.vec[r][s][0], v = me.vec[r][s][1];
          const int y2 = 2 * (mb.TopleftY() + 8 * r);
          EXPECT_TRUE(in_range(h) && in_range(v)) << where;
          EXPECT_TRUE(x2 + h >= 0 && x2 + h <= 2 * (width - 16)) << where;
          EXPECT_TRUE(y2 + v >= 0 && y2 + v <= 2 * (height - rows)) << where;
        }
        if (me.motion_type == MOTION_DUAL_PRIME) {
          MotionVector DMV[2];
          calc_DMV(pic, DMV, me.dmv, me.vec[0][s][0], me.vec[0][s][1]);
          // Only the first derived vector is checked, as a macroblock of a field picture needs
          // just one from the opposite parity.
          EXPECT_TRUE(x2 + DMV[0][0] >= 0 && x2 + DMV[0][0] <= 2 * (width - 16)) << where;
          EXPECT_TRUE(2 * mb.TopleftY() + DMV[0][1] >= 0 &&
                      2 * mb.TopleftY() + DMV[0][1] <= 2 * (height - 16))
              << where;
        }
      }
    }
  }
}

// A ramp the current picture shows shifted by `shift` pels both ways, far
// beyond every window: each search is pulled to the edge of its window.
void FillPulled(Scene &s, int fwd_shift, int bwd_shift) {
  // The value rises by one for every two steps in either direction, so a shift of 200 both ways
  // changes it by 200 before Fill clips it. The slope, unlike a texture, gives the search a steady
  // direction to follow.
  const auto ramp = [](int x, int y) { return 10 + (x + y) / 2; };
  Fill(s.img(0), s.params(), [&](int x, int y) { return ramp(x - fwd_shift, y - fwd_shift); });
  Fill(s.img(1), s.params(), ramp);
  Fill(s.img(2), s.params(), [&](int x, int y) { return ramp(x - bwd_shift, y - bwd_shift); });
}

TEST_P(SearchWindowEdges, FramePicturesStayCodableAndInside) {
  const RangeCase c = GetParam();
  // The two signs pull the searches to opposite corners of the window, and the backward reference
  // is shifted against the forward one.
  for (int shift : {-200, 200}) {
    Scene s(272, 256);
    // Dual prime is switched on so that its derived vectors are tested at the edges too.
    s.params().dual_prime = true;
    FillPulled(s, shift, -shift);
    for (int type : {P_TYPE, B_TYPE}) {
      Picture &pic = s.Frame(type, false, c.radius);
      // Both field orders, one with each pull (dual prime scales by them).
      pic.top_field_first = shift > 0;
      // Every macroblock is tried, because those at the picture's border have their windows cut by
      // it on different sides.
      for (MacroBlock &mb : pic.macroblocks) {
        mb.MotionEstimateAndModeSelect();
        ExpectCodableAndInside(pic, mb, c.f_code);
      }
    }
  }
}

TEST_P(SearchWindowEdges, FieldPicturesStayCodableAndInside) {
  const RangeCase c = GetParam();
  for (int shift : {-200, 200}) {
    // The fields are 128 lines high, eight whole macroblock rows.
    Scene s(272, 256, true);
    s.params().dual_prime = true;
    FillPulled(s, shift, -shift);
    for (int type : {P_TYPE, B_TYPE}) {
      Picture &pic = s.Frame(type, false, c.radius);
      // Each parity once as a first and once as a second field.
      for (int structure : {TOP_FIELD, BOTTOM_FIELD}) {
        pic.picture_structure = structure;
        // With a positive shift the top field is the second and the bottom the first; a negative
        // shift reverses this.
        pic.secondfield = (structure == TOP_FIELD) == (shift > 0);
        pic.ip_second_field = false;
        for (MacroBlock &mb : pic.macroblocks) {
          mb.MotionEstimateAndModeSelect();
          ExpectCodableAndInside(pic, mb, c.f_code);
        }
      }
    }
  }
}

// The radii the encoding parameters produce (rounded to multiples of 8,
// then clamped to 2^(f_code + 2) - 1 pels) at each f_code the formats use.
INSTANTIATE_TEST_SUITE_P(AllFCodes, SearchWindowEdges,
                         ::testing::Values(RangeCase{8, 2}, RangeCase{15, 2}, RangeCase{16, 3},
                                           RangeCase{31, 3}, RangeCase{32, 4}, RangeCase{63, 4},
                                           RangeCase{64, 5}, RangeCase{127, 5}));

// ---- Mode selection ---------------------------------------------------------

MotionEst Candidate(int mb_type, int pred_error) {
  // Leaves the motion type and vectors to the caller; mode selection tests need only the type and
  // the error, while prediction tests set the motion type themselves.
  MotionEst me;
  me.mb_type = mb_type;
  me.pred_error = pred_error;
  return me;
}

TEST_F(MotionEstTest, IntraCarriesItsHandicap) {
  Scene s(64, 48);
  MacroBlock &mb = s.picture->macroblocks[0];
  struct Case {
    int motion_error;
    bool intra_chosen;
  } cases[] = {{3303, false}, {3304, true}};
  // The pair of errors fixes the handicap at 2304: intra then costs 1000 + 2304 = 3304, so it
  // loses to 3303 and wins the tie at 3304 as the earlier candidate.
  for (const Case &c : cases) {
    mb.best_of_kind_me = {Candidate(MB_INTRA, 1000), Candidate(MB_FORWARD, c.motion_error)};
    mb.SelectCodingModeOnVariance();
    EXPECT_EQ(c.intra_chosen, mb.chosen_me == &mb.best_of_kind_me[0]) << c.motion_error;
  }
}

TEST_F(MotionEstTest, EqualCostsGoToTheEarlierCandidate) {
  Scene s(64, 48);
  MacroBlock &mb = s.picture->macroblocks[0];
  // The intra error is far too high to win, which leaves the tie to the forward and backward
  // candidates.
  mb.best_of_kind_me = {Candidate(MB_INTRA, 50000), Candidate(MB_FORWARD, 700),
                        Candidate(MB_BACKWARD, 700)};
  mb.SelectCodingModeOnVariance();
  EXPECT_EQ(&mb.best_of_kind_me[1], mb.chosen_me);
  // The best forward candidate is recorded separately from the overall choice, and here the two
  // coincide.
  EXPECT_EQ(&mb.best_of_kind_me[1], mb.chosen_fwd_me);
}

// ---- Prediction -------------------------------------------------------------

TEST_F(MotionEstTest, IntraPredictionIsMidGrey) {
  Scene s(64, 48);
  Picture &pic = s.Frame(P_TYPE, true, 8);
  MacroBlock &mb = pic.macroblocks[3];
  mb.best_of_kind_me = {Candidate(MB_INTRA, 0)};
  // The pointer refers to an element of the list, so it has to be set after the list is assigned;
  // assigning again could leave it dangling.
  mb.chosen_me = &mb.best_of_kind_me[0];
  mb.Predict();
  const EncoderParams &p = s.params();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(128, pic.pred_img->Plane(0)[mb.TopleftX() + x + (mb.TopleftY() + y) * p.buffer_width]);
  for (int c = 1; c <= 2; ++c)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(128, pic.pred_img->Plane(c)[mb.TopleftX() / 2 + x +
                                              (mb.TopleftY() / 2 + y) * p.buffer_chroma_width]);
}

TEST_F(MotionEstTest, PMacroblockWithoutMotionCopiesTheColocatedBlock) {
  Scene s(64, 48);
  // The chroma value differs from both the default 128 and zero, so a copied sample can be told
  // from an untouched one.
  Fill(s.img(0), s.params(), Texture, 77);
  Picture &pic = s.Frame(P_TYPE, true, 8);
  MacroBlock &mb = pic.macroblocks[6];
  // Type 0 stands for a P macroblock without a vector, which is predicted from the same position
  // in the forward reference.
  mb.best_of_kind_me = {Candidate(0, 0)};
  mb.best_of_kind_me[0].motion_type = MOTION_FRAME;
  mb.chosen_me = &mb.best_of_kind_me[0];
  mb.Predict();
  const int W = s.params().buffer_width;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int at = mb.TopleftX() + x + (mb.TopleftY() + y) * W;
      ASSERT_EQ(s.img(0).Plane(0)[at], pic.pred_img->Plane(0)[at]);
    }
  // One sample is enough, because the reference chroma is flat.
  EXPECT_EQ(77, pic.pred_img->Plane(1)[mb.TopleftX() / 2 + (mb.TopleftY() / 2) * (W / 2)]);
}

TEST_F(MotionEstTest, ChromaVectorsHalveTowardZero) {
  // Luma -3 half-pels is chroma -1 (a half-pel), not -2 (a whole pel).
  Scene s(64, 48);
  uint8_t *src[3], *dst[3];
  const EncoderParams &p = s.params();
  for (int c = 0; c < 3; ++c) {
    src[c] = s.img(0).Plane(c);
    dst[c] = s.img(1).Plane(c);
  }
  // Only row 4 gets the ramp, the first row of the chroma block for luma row 8. Values wrap from x
  // = 26 on, but the check needs just samples 7 and 8, which hold 70 and 80.
  for (int x = 0; x < p.coded_chroma_width; ++x)
    src[1][x + 4 * p.buffer_chroma_width] = static_cast<uint8_t>(10 * x);
  pred(src, 0, dst, 0, p.buffer_width, 16, 16, 16, 8, -3, 0, false);
  // Chroma block at (8, 4), vector -1: halfway between samples 7 and 8.
  EXPECT_EQ((70 + 80 + 1) >> 1, dst[1][8 + 4 * p.buffer_chroma_width]);
}

TEST_F(MotionEstTest, BidirectionalPredictionAveragesRoundingUp) {
  Scene s(64, 48);
  // The values 10 and 13 have an odd sum, so their mean of 11.5 shows the rounding: 12 when
  // rounded up, 11 when cut off.
  Fill(s.img(0), s.params(), [](int, int) { return 10; });
  Fill(s.img(2), s.params(), [](int, int) { return 13; });
  Picture &pic = s.Frame(B_TYPE, true, 8);
  MacroBlock &mb = pic.macroblocks[0];
  mb.best_of_kind_me = {Candidate(MB_FORWARD | MB_BACKWARD, 0)};
  mb.best_of_kind_me[0].motion_type = MOTION_FRAME;
  mb.chosen_me = &mb.best_of_kind_me[0];
  mb.Predict();
  EXPECT_EQ(12, pic.pred_img->Plane(0)[5 + 5 * s.params().buffer_width]);
}

TEST_F(MotionEstTest, DualPrimeVectorsOfTopFieldFirstFrames) {
  Scene s(64, 48);
  Picture &pic = *s.picture;
  pic.picture_structure = FRAME_PICTURE;
  pic.top_field_first = 1;
  MotionVector DMV[2];
  // With the top field first the horizontal 3 is scaled by 1/2 for the first vector and by 3/2 for
  // the second: 1.5 gives 2 and 4.5 gives 5. The vertical results are only the parity corrections,
  // -1 and +1.
  calc_DMV(pic, DMV, MotionVector{{0, 0}}, 3, 0);
  EXPECT_EQ(2, DMV[0][0]);
  EXPECT_EQ(5, DMV[1][0]);
  EXPECT_EQ(-1, DMV[0][1]);
  EXPECT_EQ(1, DMV[1][1]);
  pic.top_field_first = 0;
  // The other field order swaps the two scales, so now the first vector takes 3/2. The dmv of 1 is
  // added after the rounding.
  calc_DMV(pic, DMV, MotionVector{{1, -1}}, -3, 0);
  // 3 * -3 / 2 rounds away from zero to -5; -3 / 2 to -2.
  EXPECT_EQ(-5 + 1, DMV[0][0]);
  EXPECT_EQ(-2 + 1, DMV[1][0]);
  pic.picture_structure = BOTTOM_FIELD;
  // A field picture halves the vector once: 5 becomes 3 across. Down, 4 becomes 2, then the dmv
  // and the correction for a bottom field add 1 each.
  calc_DMV(pic, DMV, MotionVector{{0, 1}}, 5, 4);
  EXPECT_EQ(3, DMV[0][0]);
  EXPECT_EQ(2 + 1 + 1, DMV[0][1]);
}

using MotionEstDeathTest = MotionEstTest;

TEST_F(MotionEstDeathTest, UnknownMotionTypeIsFatal) {
  Scene s(64, 48);
  Picture &pic = s.Frame(P_TYPE, false, 8);
  MacroBlock &mb = pic.macroblocks[0];
  mb.best_of_kind_me = {Candidate(MB_FORWARD, 0)};
  // A motion type of 0 matches none of the prediction kinds, so Predict ends the process.
  mb.best_of_kind_me[0].motion_type = 0;
  mb.chosen_me = &mb.best_of_kind_me[0];
  // The statement runs in a child process, so the exit with code 1 does not end the test program
  // itself.
  EXPECT_EXIT(mb.Predict(), ::testing::ExitedWithCode(1), "Internal: invalid motion_type");
}

}  // namespace
