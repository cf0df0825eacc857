// Motion estimation of one macroblock: a hierarchical block search (4x4
// and 2x2 sub-sampled scans, whole-pel choice, half-pel refinement) for
// every prediction kind of ISO/IEC 13818-2 7.6.3, recording the best
// candidate of each kind in best_of_kind_me.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "encoderparams.h"
#include "imageplanes.h"
#include "macroblock.h"
#include "motionsearch.h"
#include "picture.h"
#include "predictive_search.h"
#include "quarn_assert.h"

namespace quarnkit {

namespace {

// Dual-prime vector scaling and vertical offsets (ISO/IEC 13818-2 Table
// 7-11, 7-12), [top_field_first][reference parity][predicted parity] and
// [reference parity][predicted parity].
const int dualprime_m[2][2][2] = {{{2, 1}, {3, 2}}, {{2, 3}, {1, 2}}};
const int dualprime_e[2][2] = {{0, 1}, {-1, 0}};

// A cost no real candidate reaches: the whole 16x16 SAD is at most 65280.
constexpr int kUnsearchedCost = 65536;
constexpr int kNoDualPrime = 100000000;

// Vectors cost bits: 8 per half-pel of length.
int mv_coding_penalty(int dx, int dy) { return 8 * (std::abs(dx) + std::abs(dy)); }

// Division by 2 rounding half away from zero (the "//" of 7.6.3.6).
int rnddiv2(int v) { return (v + (v > 0 ? 1 : 0)) >> 1; }

// The reference samples one search runs over: the source frame (whose
// sub-sampled images the coarse stages scan) and the reconstruction.
struct RefFrame {
  const uint8_t *org;
  const uint8_t *rec;
};

struct SearchArea {
  int lx;      // line stride (doubled for fields)
  int h;       // block height
  int xmax;    // picture width in pels
  int ymax;    // picture (or field) height in lines
};

// The hierarchical whole-pel stages: 4x4 and 2x2 sub-sampled scans of the
// window, then the whole-pel choice among their survivors.
WholePelMatch hierarchical_whole_pel(const EncoderParams &params, const RefFrame &reference,
                                     int fieldoff, const SubSampledImg &ssblk, int lx, int h,
                                     int i0, int j0, const SearchWindow &w) {
  const uint8_t *org = reference.org, *ref = reference.rec + fieldoff;
  const int null_ctl_sad = psad_00(ref + i0 + static_cast<long>(lx) * j0, ssblk.lum, lx, h, INT_MAX);
  mest best{static_cast<uint16_t>(null_ctl_sad & 0xffff), 0, 0};

  mest_set sub44set, sub22set;
  const uint8_t *s44org = org + params.sub44_offset + fieldoff / 4;
  const uint8_t *s22org = org + params.sub22_offset + fieldoff / 2;
  pbuild_sub44_mests(&sub44set, w.ilow, w.jlow, w.ihigh, w.jhigh, i0, j0, null_ctl_sad, s44org,
                     ssblk.lum_4x4, lx / 4, h / 4, params.reduction_4x4);
  pbuild_sub22_mests(&sub44set, &sub22set, i0, j0, w.ihigh, w.jhigh, null_ctl_sad, s22org,
                     ssblk.lum_2x2, lx / 2, h / 2, params.reduction_2x2);
  pfind_best_one_pel(&sub22set, ref, ssblk.lum, i0, j0, w.ihigh, w.jhigh, lx, h, &best);
  WholePelMatch match;
  match.offset = PelOffset{best.x, best.y};
  match.cost = best.weight;
  return match;
}

// Block search of one block at (i0, j0) (pels) within +-(sx, sy): the
// whole-pel search the options choose (predictors given), then half-pel
// refinement.
void mb_me_search(const EncoderParams &params, const RefFrame &reference, int fieldoff,
                  const SubSampledImg &ssblk, const SearchArea &area, int i0, int j0, int sx,
                  int sy, MotionCand &res, const SearchPredictors *predictors = nullptr) {
  const int lx = area.lx, h = area.h;
  const int ilow = std::max(i0 - sx, 0);
  const int ihigh = std::min(i0 + sx - 1, area.xmax - 16);
  const int jlow = std::max(j0 - sy, 0);
  const int jhigh = std::min(j0 + sy - 1, area.ymax - h);
  const SearchWindow window{ilow, ihigh, jlow, jhigh};
  const uint8_t *ref = reference.rec + fieldoff;

  WholePelMatch best;
  // Without predictions (nothing in time to predict from) the scans alone.
  if (predictors != nullptr && predictors->count > 0 &&
      params.motion_search == MOTION_SEARCH_PREDICTIVE) {
    best = predictive_whole_pel(ref, ssblk.lum, lx, h, i0, j0, window, *predictors);
    if (predictors->scan_on_miss && best.cost > predictive_miss_cost(h)) {
      const WholePelMatch scanned =
          hierarchical_whole_pel(params, reference, fieldoff, ssblk, lx, h, i0, j0, window);
      if (scanned.cost < best.cost)
        best = scanned;
    }
  } else {
    best = hierarchical_whole_pel(params, reference, fieldoff, ssblk, lx, h, i0, j0, window);
  }

  // Half-pel refinement around the whole-pel winner, staying inside the
  // window so that interpolation never reads beyond the picture.
  const int bx = 2 * (i0 + best.offset.x), by = 2 * (j0 + best.offset.y);
  const int xlo = 2 * ilow < bx ? bx - 1 : bx, xhi = bx < 2 * ihigh ? bx + 1 : bx;
  const int ylo = 2 * jlow < by ? by - 1 : by, yhi = by < 2 * jhigh ? by + 1 : by;
  int best_cost = INT_MAX;
  // Positions in raster order; the first of equal costs is kept.
  const auto consider = [&](int x, int y, const uint8_t *block, int d) {
    d += mv_coding_penalty(x - 2 * i0, y - 2 * j0);
    if (d < best_cost) {
      best_cost = d;
      res.pos = Coord(x, y);
      res.ref_block = block;
      res.half_x = x & 1;
      res.half_y = y & 1;
    }
  };
  if (xlo == bx - 1 && xhi == bx + 1 && ylo == by - 1 && yhi == by + 1) {
    // The whole grid: all nine in one pass. Their sums are full where
    // psad_00 may stop early, but a sum it stops at is already no better
    // than the best, so the choice is the same.
    int sads[9];
    phalfpel_sads_3x3(ref + bx / 2 + static_cast<long>(lx) * (by / 2), ssblk.lum, lx, h, sads);
    for (int n = 0; n < 9; ++n) {
      const int x = xlo + n % 3, y = ylo + n / 3;
      consider(x, y, ref + (x >> 1) + static_cast<long>(lx) * (y >> 1), sads[n]);
    }
  } else {
    for (int y = ylo; y <= yhi; ++y) {
      for (int x = xlo; x <= xhi; ++x) {
        const uint8_t *block = ref + (x >> 1) + static_cast<long>(lx) * (y >> 1);
        int d;
        if ((x & 1) && (y & 1))
          d = psad_11(block, ssblk.lum, lx, h);
        else if (x & 1)
          d = psad_01(block, ssblk.lum, lx, h);
        else if (y & 1)
          d = psad_10(block, ssblk.lum, lx, h);
        else
          d = psad_00(block, ssblk.lum, lx, h, best_cost);
        consider(x, y, block, d);
      }
    }
  }
  res.cost = best_cost;
  res.sse = psumsq(res.ref_block, ssblk.lum, lx, res.half_x, res.half_y, h);
  res.ref_field = fieldoff != 0;
  res.ref_field_offset = fieldoff;
}

int unidir_pred_var(const MotionCand &cand, const uint8_t *target, int lx, int h) {
  return psumsq(cand.ref_block, target, lx, cand.half_x, cand.half_y, h);
}

int bidir_pred_var(const MotionCand &f, const MotionCand &b, const uint8_t *target, int lx, int h) {
  return pbsumsq(f.ref_block, b.ref_block, target, lx, f.half_x, f.half_y, b.half_x, b.half_y, h);
}

int bidir_pred_sad(const MotionCand &f, const MotionCand &b, const uint8_t *target, int lx, int h) {
  return pbsad(f.ref_block, b.ref_block, target, lx, f.half_x, f.half_y, b.half_x, b.half_y, h);
}

// The chroma of a candidate at whole chroma pels (the half-pel part dropped).
long chroma_offset(const MotionCand &cand, int lx) {
  return cand.ref_field_offset / 2 + (cand.pos.x >> 2) + static_cast<long>(lx / 2) * (cand.pos.y >> 2);
}

int unidir_var_sum(const MotionCand &cand, uint8_t *const *planes, const SubSampledImg &ssblk,
                   int lx, int h) {
  const long off = chroma_offset(cand, lx);
  return cand.sse + psumsq_sub22(planes[1] + off, ssblk.cb, lx / 2, h / 2) +
         psumsq_sub22(planes[2] + off, ssblk.cr, lx / 2, h / 2);
}

int bidir_var_sum(const MotionCand &f, const MotionCand &b, uint8_t *const *fplanes,
                  uint8_t *const *bplanes, const SubSampledImg &ssblk, int lx, int h) {
  const long foff = chroma_offset(f, lx), boff = chroma_offset(b, lx);
  return bidir_pred_var(f, b, ssblk.lum, lx, h) +
         pbsumsq_sub22(fplanes[1] + foff, bplanes[1] + boff, ssblk.cb, lx / 2, h / 2) +
         pbsumsq_sub22(fplanes[2] + foff, bplanes[2] + boff, ssblk.cr, lx / 2, h / 2);
}

int chrom_var_sum(const SubSampledImg &ssblk, int h, int lx) {
  quarn_assert((h >> 1) == 8 || (h >> 1) == 16);
  const int s = h >> 1;
  int var_cb, var_cr, mean;
  pvariance(ssblk.cb, s, lx / 2, &var_cb, &mean);
  pvariance(ssblk.cr, s, lx / 2, &var_cr, &mean);
  return 2 * (var_cb + var_cr);
}

// The macroblock at (x, y) of a frame picture.
SubSampledImg frame_view(const EncoderParams &params, uint8_t *const *planes, int x, int y) {
  const int W = params.buffer_width, Wc = params.buffer_chroma_width;
  const uint8_t *lum = planes[0];
  SubSampledImg s;
  s.lum = lum + x + static_cast<long>(W) * y;
  s.lum_2x2 = lum + params.sub22_offset + x / 2 + static_cast<long>(W / 2) * (y / 2);
  s.lum_4x4 = lum + params.sub44_offset + x / 4 + static_cast<long>(W / 4) * (y / 4);
  s.cb = planes[1] + x / 2 + static_cast<long>(Wc) * (y / 2);
  s.cr = planes[2] + x / 2 + static_cast<long>(Wc) * (y / 2);
  return s;
}

// One field of a frame macroblock: the bottom field starts one line lower
// in every image.
SubSampledImg field_of(const EncoderParams &params, const SubSampledImg &frame, int field) {
  if (field == 0)
    return frame;
  const int W = params.buffer_width, Wc = params.buffer_chroma_width;
  SubSampledImg s = frame;
  s.lum += W;
  s.lum_2x2 += W / 2;
  s.lum_4x4 += W / 4;
  s.cb += Wc;
  s.cr += Wc;
  return s;
}

// The macroblock at field position (x, y) of a field picture. The
// sub-sampled images of field-coded frames are made with the doubled
// stride, so each of their rows holds a top-field row and then a
// bottom-field row.
SubSampledImg field_picture_view(const EncoderParams &params, uint8_t *const *planes, int x, int y,
                                 int parity) {
  const int W = params.buffer_width, Wc = params.buffer_chroma_width;
  const uint8_t *lum = planes[0];
  SubSampledImg s;
  s.lum = lum + parity * W + x + static_cast<long>(2 * W) * y;
  s.lum_2x2 = lum + params.sub22_offset + parity * (W / 2) + x / 2 + static_cast<long>(W) * (y / 2);
  s.lum_4x4 = lum + params.sub44_offset + parity * (W / 4) + x / 4 + static_cast<long>(W / 2) * (y / 4);
  s.cb = planes[1] + parity * Wc + x / 2 + static_cast<long>(2 * Wc) * (y / 2);
  s.cr = planes[2] + parity * Wc + x / 2 + static_cast<long>(2 * Wc) * (y / 2);
  return s;
}

// The lower 16x8 half of a field-picture macroblock view.
SubSampledImg lower_half(const EncoderParams &params, const SubSampledImg &s) {
  const int W = params.buffer_width;
  SubSampledImg l = s;
  l.lum += 8 * (2 * W);
  l.lum_2x2 += 4 * W;
  l.lum_4x4 += 2 * (W / 2);
  return l;
}

// Field candidates of a frame macroblock: each of its fields against each
// reference field. best[f] is the winner for macroblock field f (the
// opposite parity only when strictly cheaper); all[r][f] every result.
// Each result joins the predictors of the searches after it.
void FieldMotionCands(const EncoderParams &params, const RefFrame &reference,
                      const SubSampledImg &ssmb, int x, int y, int sx, int sy, MotionCand best[2],
                      MotionCand all[2][2], SearchPredictors predictors) {
  const int W = params.buffer_width;
  const SearchArea area{2 * W, 8, params.coded_width, params.coded_height / 2};
  for (int f = 0; f < 2; ++f) {
    const SubSampledImg view = field_of(params, ssmb, f);
    for (int r = 0; r < 2; ++r) {
      mb_me_search(params, reference, r * W, view, area, x, y / 2, sx, sy / 2, all[r][f],
                   &predictors);
      predictors.AddHalfPel(all[r][f].pos.x - 2 * x, all[r][f].pos.y - y);
    }
    best[f] = all[f][f];
    if (all[Parity::Invert(f)][f].cost < best[f].cost)
      best[f] = all[Parity::Invert(f)][f];
  }
}

typedef int (*dual_prime_metric_fn)(const uint8_t *pf, const uint8_t *pb, const uint8_t *target,
                                    int stride, int hxf, int hyf, int hxb, int hyb, int h);

// The dual-prime prediction error of a frame macroblock: each field from
// the same-parity reference field at `same` averaged with the
// opposite-parity one at cross + d. False when a block leaves the field.
bool DualPrimeMetric(const Picture &picture, dual_prime_metric_fn metric, const Coord &same,
                     const Coord cross[2], const MotionVector &d, const uint8_t *ref,
                     const uint8_t *lum, int W, int &sum) {
  if (!picture.InRangeFieldMVRef(same))
    return false;
  sum = 0;
  for (int i = 0; i < 2; ++i) {
    const Coord c(cross[Parity::Invert(i)], d);
    if (!picture.InRangeFieldMVRef(c))
      return false;
    const uint8_t *same_block = ref + same.x / 2 + i * W + static_cast<long>(same.y / 2) * 2 * W;
    const uint8_t *cross_block =
        ref + c.x / 2 + (1 - i) * W + static_cast<long>(c.y / 2) * 2 * W;
    sum += metric(same_block, cross_block, lum + i * W, 2 * W, same.x & 1, same.y & 1, c.x & 1,
                  c.y & 1, 8);
  }
  return true;
}

// One direction of a field picture's search: the whole field block and its
// two 16x8 halves against both reference fields.
struct FieldEstimate {
  MotionCand field;      // best 16-line result
  MotionCand upper;      // best upper 16x8 result
  MotionCand lower;      // best lower 16x8 result
  MotionCand same_16;    // same-parity 16-line result (dual prime starts there)
};

void field_estimate(const Picture &pic, const RefFrame refs[2], const SubSampledImg &ssmb, int i0,
                    int j0, int sx, int sy, bool ip_second_field, SearchPredictors predictors,
                    FieldEstimate &out) {
  const EncoderParams &params = pic.encparams;
  const int W = params.buffer_width;
  const int current = pic.picture_structure == BOTTOM_FIELD ? 1 : 0;
  const int other = Parity::Invert(current);
  const SubSampledImg low = lower_half(params, ssmb);
  const SearchArea full{2 * W, 16, params.coded_width, params.picture_coded_height};
  const SearchArea half{2 * W, 8, params.coded_width, params.picture_coded_height};

  // Each result joins the predictors of the searches after it.
  const auto search = [&](int parity, const SubSampledImg &view, const SearchArea &area, int j,
                          MotionCand &res) {
    mb_me_search(params, refs[parity], parity * W, view, area, i0, j, sx, sy, res, &predictors);
    predictors.AddHalfPel(res.pos.x - 2 * i0, res.pos.y - 2 * j);
  };
  MotionCand opp_full, opp_upper, opp_lower;
  search(other, ssmb, full, j0, opp_full);
  search(other, ssmb, half, j0, opp_upper);
  search(other, low, half, j0 + 8, opp_lower);
  if (ip_second_field) {
    // The same-parity field belongs to the previous frame, which an intra
    // frame's second field may not use: the first field is the only one.
    out.field = opp_full;
    out.upper = opp_upper;
    out.lower = opp_lower;
    out.same_16 = opp_full;
    out.same_16.cost = kUnsearchedCost;
    return;
  }
  search(current, ssmb, full, j0, out.same_16);
  search(current, ssmb, half, j0, out.upper);
  search(current, low, half, j0 + 8, out.lower);
  out.field = opp_full.cost < out.same_16.cost ? opp_full : out.same_16;
  if (opp_upper.cost < out.upper.cost)
    out.upper = opp_upper;
  if (opp_lower.cost < out.lower.cost)
    out.lower = opp_lower;
}

// Field-picture dual prime around the same-parity 16-line winner S. Returns
// false when no opposite-parity position lies inside the field; otherwise
// dmv gets the differential, sse the prediction's sum of squared
// differences and sad its sum of absolute differences.
bool dpfield_estimate(const Picture &pic, const RefFrame refs[2], const uint8_t *mb, int i0, int j0,
                      const MotionCand &S, MotionVector &dmv, int &sse, int &sad) {
  const EncoderParams &params = pic.encparams;
  const int W = params.buffer_width, lx = params.picture_buffer_width;
  const int current = pic.picture_structure == BOTTOM_FIELD ? 1 : 0;
  const int other = Parity::Invert(current);
  const uint8_t *same_block = S.ref_block;
  const int mvx = S.pos.x - 2 * i0, mvy = S.pos.y - 2 * j0;
  const int io0 = rnddiv2(mvx) + 2 * i0;
  const int jo0 = rnddiv2(mvy) + (current == 0 ? -1 : 1) + 2 * j0;
  const uint8_t *opp = refs[other].rec + other * W;
  int best = 1 << 24;
  bool found = false;
  const uint8_t *best_block = nullptr;
  int best_hx = 0, best_hy = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int io = io0 + dx, jo = jo0 + dy;
      if (io < 0 || io > 2 * (params.coded_width - 16) || jo < 0 ||
          jo > 2 * (params.picture_coded_height - 16))
        continue;
      const uint8_t *block = opp + (io >> 1) + static_cast<long>(lx) * (jo >> 1);
      const int d = pbsumsq(same_block, block, mb, lx, S.half_x, S.half_y, io & 1, jo & 1, 16);
      if (d < best) {
        best = d;
        found = true;
        best_block = block;
        best_hx = io & 1;
        best_hy = jo & 1;
        dmv = MotionVector{{dx, dy}};
      }
    }
  }
  if (!found)
    return false;
  sse = best;
  sad = pbsad(same_block, best_block, mb, lx, S.half_x, S.half_y, best_hx, best_hy, 16);
  return true;
}

// The vector of a field-picture candidate from its block position.
MotionVector field_vector(const MotionCand &c, int i0, int j0) {
  return MotionVector{{c.pos.x - 2 * i0, c.pos.y - 2 * j0}};
}

// Whether a frame macroblock whose frame vectors cost these (the largest of
// its directions') is left without field candidates: where the frame
// prediction already matches, the fields' extra vector bits rarely pay.
bool frame_vectors_suffice(const EncoderParams &params, int frame_cost) {
  return frame_cost < params.field_search_skip_cost;
}

// The temporal predictors of one macroblock's searches against the
// reference ref (none for the hierarchical search, which takes none).
SearchPredictors temporal_predictors(const Picture &pic, size_t mb_index, const Picture *ref) {
  SearchPredictors predictors;
  if (pic.encparams.motion_search == MOTION_SEARCH_PREDICTIVE && ref != nullptr)
    add_temporal_predictors(pic, mb_index, pic.present - ref->present, predictors);
  if (pic.picture_structure == FRAME_PICTURE && !pic.frame_pred_frame_dct)
    predictors.scan_on_miss = pic.encparams.interlaced_frame_scans;
  return predictors;
}

// The predictors of a frame macroblock's field searches: the frame
// searches' ones and the frame search's vector, in field lines.
SearchPredictors field_predictors(const SearchPredictors &frame_predictors,
                                  const MotionVector &frame_vector) {
  SearchPredictors predictors;
  // The frame search has scanned where its predictions missed; its vector
  // is as good a start for the fields (scanning again: no better vectors,
  // an eighth more time on interlaced clips).
  predictors.scan_on_miss = false;
  predictors.AddHalfPel(frame_vector[0], frame_vector[1] / 2);
  for (int k = 0; k < frame_predictors.count; ++k)
    predictors.Add(frame_predictors.offsets[k].x, frame_predictors.offsets[k].y / 2);
  return predictors;
}

}  // namespace

void MacroBlock::MotionEstimate() {
  if (picture->picture_structure == FRAME_PICTURE)
    FrameMEs();
  else
    FieldME();
}

bool MacroBlock::FrameDualPrimeCand(const uint8_t *ref, const SubSampledImg &ssmb,
                                    const MotionCand (&field_cands)[2][2], MotionCand &best_mc,
                                    MotionVector &min_dpmv) {
  const Picture &pic = *picture;
  const int W = pic.encparams.buffer_width;
  const Coord mp = Coord::HalfPel(Coord::Field(topleft));
  const int(&m)[2][2] = dualprime_m[pic.top_field_first ? 1 : 0];
  const int(&e)[2][2] = dualprime_e;
  int best = 0x10000;
  bool found = false;
  Coord best_same;
  Coord best_cross[2];

  for (int r = 0; r < 2; ++r) {
    const MotionVector v = MotionVector::Frame(field_cands[r][0].pos, mp);
    // The same-parity vector this opposite- or same-parity one scales from.
    const MotionVector dv{{v[0] * 2 / m[r][0], (v[1] - e[r][0]) * 2 / m[r][0]}};
    if (!pic.Legal(dv))
      continue;
    const Coord same(mp, dv);
    Coord cross[2];
    for (int k = 0; k < 2; ++k) {
      const int kk = Parity::Invert(k);
      cross[k] = Coord(rnddiv2(dv[0] * m[k][kk]) + mp.x, rnddiv2(dv[1] * m[k][kk]) + e[k][kk] + mp.y);
    }
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const MotionVector d{{dx, dy}};
        int sum;
        if (DualPrimeMetric(pic, pbsad, same, cross, d, ref, ssmb.lum, W, sum) && sum < best) {
          found = true;
          best = sum;
          min_dpmv = d;
          best_same = same;
          best_cross[0] = cross[0];
          best_cross[1] = cross[1];
        }
      }
    }
  }
  if (!found)
    return false;
  int sse = 0;
  DualPrimeMetric(pic, pbsumsq, best_same, best_cross, min_dpmv, ref, ssmb.lum, W, sse);
  best_mc.sse = sse;
  best_mc.cost = best + mv_coding_penalty(best_same.x - mp.x, best_same.y - mp.y);
  best_mc.pos = best_same;
  return true;
}

void MacroBlock::FrameMEs() {
  Picture &pic = *picture;
  const EncoderParams &params = pic.encparams;
  const int W = params.buffer_width;
  const int x = topleft_x, y = topleft_y;
  const Coord hp = halfpel_topleft;
  const SubSampledImg ssmb = frame_view(params, pic.src_img->Planes(), x, y);

  pvariance(ssmb.lum, 16, W, &src_lum_variance, &src_lum_mean);
  best_of_kind_me.clear();
  MotionEst intra;
  intra.mb_type = MB_INTRA;
  intra.motion_type = 0;
  intra.pred_error = src_lum_variance + chrom_var_sum(ssmb, 16, W);
  best_of_kind_me.push_back(intra);
  if (pic.picture_coding_type == I_TYPE)
    return;

  const SearchArea frame_area{W, 16, params.coded_width, params.coded_height};
  const auto field_pair_sum = [&](const MotionCand c[2], uint8_t *const *planes) {
    return unidir_var_sum(c[0], planes, field_of(params, ssmb, 0), 2 * W, 8) +
           unidir_var_sum(c[1], planes, field_of(params, ssmb, 1), 2 * W, 8);
  };

  if (pic.picture_coding_type == P_TYPE) {
    uint8_t *const *fwd = pic.fwd_rec_img->Planes();
    const RefFrame forward{pic.fwd_src_img->Plane(0), fwd[0]};

    MotionCand zero;
    zero.pos = hp;
    zero.ref_block = fwd[0] + x + static_cast<long>(W) * y;
    zero.sse = unidir_pred_var(zero, ssmb.lum, W, 16);
    MotionEst still;
    still.mb_type = 0;
    still.motion_type = MOTION_FRAME;
    still.pred_error = unidir_var_sum(zero, fwd, ssmb, W, 16);
    best_of_kind_me.push_back(still);

    MotionCand framec;
    const SearchPredictors frame_predictors =
        temporal_predictors(pic, pic.IndexOf(*this), pic.fwd_ref_pic);
    mb_me_search(params, forward, 0, ssmb, frame_area, x, y, pic.fwd_search_x, pic.fwd_search_y,
                 framec, &frame_predictors);
    MotionEst frame_me;
    frame_me.mb_type = MB_FORWARD;
    frame_me.motion_type = MOTION_FRAME;
    frame_me.vec[0][0] = MotionVector::Frame(framec.pos, hp);
    record_found_vector(pic, pic.IndexOf(*this), frame_me.vec[0][0]);
    frame_me.pred_error = unidir_var_sum(framec, fwd, ssmb, W, 16);
    best_of_kind_me.push_back(frame_me);

    if (pic.frame_pred_frame_dct || frame_vectors_suffice(params, framec.cost))
      return;

    MotionCand best[2], all[2][2];
    FieldMotionCands(params, forward, ssmb, x, y, pic.fwd_search_x, pic.fwd_search_y, best, all,
                     field_predictors(frame_predictors, frame_me.vec[0][0]));
    MotionEst field_me;
    field_me.mb_type = MB_FORWARD;
    field_me.motion_type = MOTION_FIELD;
    for (int f = 0; f < 2; ++f) {
      field_me.vec[f][0] = MotionVector::Field(best[f].pos, hp);
      field_me.vert_field_select[f][0] = best[f].ref_field;
    }
    field_me.pred_error = field_pair_sum(best, fwd);
    best_of_kind_me.push_back(field_me);

    MotionCand dual;
    MotionVector dmv{{0, 0}};
    if (params.dual_prime && FrameDualPrimeCand(fwd[0], ssmb, all, dual, dmv)) {
      MotionEst dp;
      dp.mb_type = MB_FORWARD;
      dp.motion_type = MOTION_DUAL_PRIME;
      dp.vec[0][0] = MotionVector::Field(dual.pos, hp);
      dp.dmv = dmv;
      dp.pred_error = dual.sse + dual.sse / 2;
      best_of_kind_me.push_back(dp);
    }
    return;
  }

  // B pictures.
  uint8_t *const *fwd = pic.fwd_rec_img->Planes();
  uint8_t *const *bwd = pic.bwd_rec_img->Planes();
  const RefFrame forward{pic.fwd_src_img->Plane(0), fwd[0]};
  const RefFrame backward{pic.bwd_src_img->Plane(0), bwd[0]};
  MotionCand fc, bc;
  const size_t index = pic.IndexOf(*this);
  const SearchPredictors fwd_predictors = temporal_predictors(pic, index, pic.fwd_ref_pic);
  const SearchPredictors bwd_predictors = temporal_predictors(pic, index, pic.bwd_ref_pic);
  mb_me_search(params, forward, 0, ssmb, frame_area, x, y, pic.fwd_search_x, pic.fwd_search_y, fc,
               &fwd_predictors);
  mb_me_search(params, backward, 0, ssmb, frame_area, x, y, pic.bwd_search_x, pic.bwd_search_y, bc,
               &bwd_predictors);
  MotionEst me;
  me.motion_type = MOTION_FRAME;
  me.vec[0][0] = MotionVector::Frame(fc.pos, hp);
  me.vec[0][1] = MotionVector::Frame(bc.pos, hp);
  me.mb_type = MB_FORWARD;
  me.pred_error = unidir_var_sum(fc, fwd, ssmb, W, 16);
  best_of_kind_me.push_back(me);
  me.mb_type = MB_BACKWARD;
  me.pred_error = unidir_var_sum(bc, bwd, ssmb, W, 16);
  best_of_kind_me.push_back(me);
  me.mb_type = MB_FORWARD | MB_BACKWARD;
  me.pred_error = bidir_var_sum(fc, bc, fwd, bwd, ssmb, W, 16);
  best_of_kind_me.push_back(me);

  if (pic.frame_pred_frame_dct || frame_vectors_suffice(params, std::max(fc.cost, bc.cost)))
    return;

  MotionCand fbest[2], ball_unused[2][2], bbest[2];
  FieldMotionCands(params, forward, ssmb, x, y, pic.fwd_search_x, pic.fwd_search_y, fbest,
                   ball_unused, field_predictors(fwd_predictors, me.vec[0][0]));
  FieldMotionCands(params, backward, ssmb, x, y, pic.bwd_search_x, pic.bwd_search_y, bbest,
                   ball_unused, field_predictors(bwd_predictors, me.vec[0][1]));
  MotionEst fe;
  fe.motion_type = MOTION_FIELD;
  for (int f = 0; f < 2; ++f) {
    fe.vec[f][0] = MotionVector::Field(fbest[f].pos, hp);
    fe.vec[f][1] = MotionVector::Field(bbest[f].pos, hp);
    fe.vert_field_select[f][0] = fbest[f].ref_field;
    fe.vert_field_select[f][1] = bbest[f].ref_field;
  }
  fe.mb_type = MB_FORWARD | MB_BACKWARD;
  fe.pred_error = bidir_var_sum(fbest[0], bbest[0], fwd, bwd, field_of(params, ssmb, 0), 2 * W, 8) +
                  bidir_var_sum(fbest[1], bbest[1], fwd, bwd, field_of(params, ssmb, 1), 2 * W, 8);
  best_of_kind_me.push_back(fe);
  fe.mb_type = MB_FORWARD;
  fe.pred_error = field_pair_sum(fbest, fwd);
  best_of_kind_me.push_back(fe);
  fe.mb_type = MB_BACKWARD;
  fe.pred_error = field_pair_sum(bbest, bwd);
  best_of_kind_me.push_back(fe);
}

void MacroBlock::FieldME() {
  Picture &pic = *picture;
  const EncoderParams &params = pic.encparams;
  const int W = params.buffer_width, lx = 2 * W;
  const int i0 = topleft_x, j0 = topleft_y;
  const int current = pic.picture_structure == BOTTOM_FIELD ? 1 : 0;
  const SubSampledImg ssmb = field_picture_view(params, pic.src_img->Planes(), i0, j0, current);
  const uint8_t *mb_lower = ssmb.lum + 8 * lx;

  pvariance(ssmb.lum, 16, lx, &src_lum_variance, &src_lum_mean);
  best_of_kind_me.clear();
  MotionEst intra;
  intra.mb_type = MB_INTRA;
  intra.motion_type = 0;
  intra.pred_error = src_lum_variance + chrom_var_sum(ssmb, 16, lx);
  best_of_kind_me.push_back(intra);
  if (pic.picture_coding_type == I_TYPE)
    return;

  // The two reference fields by parity. The second field of a P frame
  // predicts from the first field of its own frame for the opposite parity.
  // (The intra frame's second field never reads the previous frame, which
  // at the start of the stream does not exist.)
  RefFrame fwd_refs[2];
  for (int r = 0; r < 2; ++r)
    fwd_refs[r] = RefFrame{pic.fwd_src_img != nullptr ? pic.fwd_src_img->Plane(0) : nullptr,
                           pic.fwd_rec_img->Plane(0)};
  if (pic.picture_coding_type == P_TYPE && pic.secondfield)
    fwd_refs[Parity::Invert(current)] = RefFrame{pic.src_img->Plane(0), pic.bwd_rec_img->Plane(0)};

  // 2 x the block's sum of squared differences (its sse plus the same
  // measure against its own rows of the macroblock).
  const auto block_error = [&](const MotionCand &c, const uint8_t *rows, int h) {
    return c.sse + unidir_pred_var(c, rows, lx, h);
  };

  FieldEstimate fwd;
  field_estimate(pic, fwd_refs, ssmb, i0, j0, pic.fwd_search_x, pic.fwd_search_y,
                 pic.ip_second_field,
                 temporal_predictors(pic, pic.IndexOf(*this), pic.fwd_ref_pic), fwd);
  if (pic.picture_coding_type == P_TYPE)
    record_found_vector(pic, pic.IndexOf(*this), field_vector(fwd.field, i0, j0));

  if (pic.picture_coding_type == P_TYPE) {
    const int field_cost = fwd.field.cost;
    const int cost_16x8 = fwd.upper.cost + fwd.lower.cost;
    int dual_cost = kNoDualPrime, dual_sse = 0;
    MotionVector dmv{{0, 0}};
    if (params.dual_prime && !pic.ip_second_field) {
      int sad;
      // Compared as a SAD with the vector's penalty, like the other costs.
      if (dpfield_estimate(pic, fwd_refs, ssmb.lum, i0, j0, fwd.same_16, dmv, dual_sse, sad))
        dual_cost = sad + mv_coding_penalty(fwd.same_16.pos.x - 2 * i0, fwd.same_16.pos.y - 2 * j0);
    }
    MotionEst me;
    me.mb_type = MB_FORWARD;
    if (params.M == 1 && !pic.ip_second_field && dual_cost < cost_16x8 && dual_cost < field_cost) {
      me.motion_type = MOTION_DUAL_PRIME;
      me.vec[0][0] = field_vector(fwd.same_16, i0, j0);
      me.dmv = dmv;
      me.pred_error = dual_sse;
    } else if (cost_16x8 < field_cost) {
      me.motion_type = MOTION_16X8;
      me.vec[0][0] = field_vector(fwd.upper, i0, j0);
      me.vert_field_select[0][0] = fwd.upper.ref_field;
      me.vec[1][0] = field_vector(fwd.lower, i0, j0 + 8);
      me.vert_field_select[1][0] = fwd.lower.ref_field;
      me.pred_error = block_error(fwd.upper, ssmb.lum, 8) + block_error(fwd.lower, mb_lower, 8);
    } else {
      me.motion_type = MOTION_FIELD;
      me.vec[0][0] = field_vector(fwd.field, i0, j0);
      me.vert_field_select[0][0] = fwd.field.ref_field;
      me.pred_error = block_error(fwd.field, ssmb.lum, 16);
    }
    if (intra.pred_error < me.pred_error && me.pred_error > 3072)
      return;
    int zero = 1234;
    if (!pic.ip_second_field) {
      const uint8_t *still =
          fwd_refs[current].rec + current * W + i0 + static_cast<long>(lx) * j0;
      zero = psumsq(still, ssmb.lum, lx, 0, 0, 16);
    }
    if (pic.ip_second_field || 5 * me.pred_error < 4 * zero) {
      best_of_kind_me.push_back(me);
    } else {
      MotionEst still;
      still.mb_type = 0;
      still.motion_type = MOTION_FIELD;
      still.vert_field_select[0][0] = current;
      still.pred_error = zero;
      best_of_kind_me.push_back(still);
    }
    return;
  }

  // B field pictures: both reference frames, never this frame's first field.
  RefFrame bwd_refs[2];
  for (int r = 0; r < 2; ++r)
    bwd_refs[r] = RefFrame{pic.bwd_src_img->Plane(0), pic.bwd_rec_img->Plane(0)};
  FieldEstimate bwd;
  field_estimate(pic, bwd_refs, ssmb, i0, j0, pic.bwd_search_x, pic.bwd_search_y, false,
                 temporal_predictors(pic, pic.IndexOf(*this), pic.bwd_ref_pic), bwd);

  const int fwd_field = fwd.field.cost, fwd_16x8 = fwd.upper.cost + fwd.lower.cost;
  const int bwd_field = bwd.field.cost, bwd_16x8 = bwd.upper.cost + bwd.lower.cost;
  const int bi_field = bidir_pred_sad(fwd.field, bwd.field, ssmb.lum, lx, 16);
  const int bi_16x8 = bidir_pred_sad(fwd.upper, bwd.upper, ssmb.lum, lx, 8) +
                      bidir_pred_sad(fwd.lower, bwd.lower, mb_lower, lx, 8);

  MotionEst me;
  bool sixteen_by_eight;
  if (bi_field < bi_16x8 && bi_field < fwd_field && bi_field < fwd_16x8 && bi_field < bwd_field &&
      bi_field < bwd_16x8) {
    me.mb_type = MB_FORWARD | MB_BACKWARD;
    sixteen_by_eight = false;
  } else if (bi_16x8 < fwd_field && bi_16x8 < fwd_16x8 && bi_16x8 < bwd_field &&
             bi_16x8 < bwd_16x8) {
    me.mb_type = MB_FORWARD | MB_BACKWARD;
    sixteen_by_eight = true;
  } else if (fwd_field < fwd_16x8 && fwd_field < bwd_field && fwd_field < bwd_16x8) {
    me.mb_type = MB_FORWARD;
    sixteen_by_eight = false;
  } else if (fwd_16x8 < bwd_field && fwd_16x8 < bwd_16x8) {
    me.mb_type = MB_FORWARD;
    sixteen_by_eight = true;
  } else if (bwd_field < bwd_16x8) {
    me.mb_type = MB_BACKWARD;
    sixteen_by_eight = false;
  } else {
    me.mb_type = MB_BACKWARD;
    sixteen_by_eight = true;
  }

  const bool forward = me.mb_type & MB_FORWARD, backward = me.mb_type & MB_BACKWARD;
  if (sixteen_by_eight) {
    me.motion_type = MOTION_16X8;
    me.vec[0][0] = field_vector(fwd.upper, i0, j0);
    me.vec[1][0] = field_vector(fwd.lower, i0, j0 + 8);
    me.vert_field_select[0][0] = fwd.upper.ref_field;
    me.vert_field_select[1][0] = fwd.lower.ref_field;
    me.vec[0][1] = field_vector(bwd.upper, i0, j0);
    me.vec[1][1] = field_vector(bwd.lower, i0, j0 + 8);
    me.vert_field_select[0][1] = bwd.upper.ref_field;
    me.vert_field_select[1][1] = bwd.lower.ref_field;
    if (forward && backward)
      me.pred_error = fwd.upper.sse + bidir_pred_var(fwd.upper, bwd.upper, ssmb.lum, lx, 8) +
                      fwd.lower.sse + bidir_pred_var(fwd.lower, bwd.lower, mb_lower, lx, 8);
    else if (forward)
      me.pred_error = block_error(fwd.upper, ssmb.lum, 8) + block_error(fwd.lower, mb_lower, 8);
    else
      me.pred_error = block_error(bwd.upper, ssmb.lum, 8) + block_error(bwd.lower, mb_lower, 8);
  } else {
    me.motion_type = MOTION_FIELD;
    me.vec[0][0] = field_vector(fwd.field, i0, j0);
    me.vert_field_select[0][0] = fwd.field.ref_field;
    me.vec[0][1] = field_vector(bwd.field, i0, j0);
    me.vert_field_select[0][1] = bwd.field.ref_field;
    if (forward && backward)
      me.pred_error = fwd.field.sse + bidir_pred_var(fwd.field, bwd.field, ssmb.lum, lx, 16);
    else if (forward)
      me.pred_error = block_error(fwd.field, ssmb.lum, 16);
    else
      me.pred_error = block_error(bwd.field, ssmb.lum, 16);
  }
  if (intra.pred_error < me.pred_error && me.pred_error > 3072)
    return;
  best_of_kind_me.push_back(me);
}

}  // namespace quarnkit
