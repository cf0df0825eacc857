/*
 * Carries one picture from its stream parameters through quantisation, headers and coding to
 * reconstruction. Worker threads transform macroblocks and may quantise them early with guessed
 * quantisers, while the coding thread waits for each transform, asks the rate control for the real
 * quantiser and adopts a guess that matches. The two sides share the block arrays, a transform
 * flag per macroblock and a few relaxed atomics that only steer the guesses. Progress has to be
 * cleared and StartQuantisingAhead called before the workers begin. Reconstruction also runs per
 * macroblock, so that a later picture can search the finished rows of its reference.
 */
#include "picture.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include <cstdlib>

#include "cpu_accel.h"
#include "elemstrmwriter.h"
#include "encoderparams.h"
#include "imageplanes.h"
#include "motionsearch.h"
#include "mpeg2coder.h"
#include "quarn_assert.h"
#include "ratectl.h"
#include "ratectlsupport.h"
#include "reconstruction_progress.h"
#include "quarn_logging.h"
#include "quantizer.h"
#include "spinwait.h"

namespace quarnkit {

namespace {

// Placeholder scan information of SVCD I pictures, filled in by authoring
// tools after multiplexing.
const uint8_t dummy_svcd_scan_data[14] = {0x10, 0x0E, 0x00, 0x80, 0x81, 0x00, 0x80,
                                          0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr int kBlockBytesPerMacroblock = 6 * 64 * sizeof(short);

}  // namespace

PictureWorkspace::PictureWorkspace(EncoderParams &encparams)
    : pred_img(new ImagePlanes(encparams)) {
  const size_t block_bytes = static_cast<size_t>(encparams.mb_per_picture) * kBlockBytesPerMacroblock;
  dct_blocks = static_cast<short(*)[64]>(bufalloc(block_bytes));
  qdct_blocks = static_cast<short(*)[64]>(bufalloc(block_bytes));
  // An entry of 0 in `at` means "no guess here", which works because MacroBlockQuant's results are
  // matched against it and a quantiser is at least 1.
  quantised_ahead.resize(static_cast<size_t>(encparams.mb_per_picture));
  for (QuantisedAhead &ahead : quantised_ahead)
    std::fill(std::begin(ahead.at), std::end(ahead.at), 0);
  // One set of levels fewer than there are guesses: the first guess's levels live in qdct_blocks
  // itself.
  other_guess_levels = static_cast<short(*)[64]>(bufalloc(block_bytes * (kQuantGuesses - 1)));
}

PictureWorkspace::~PictureWorkspace() {
  delete pred_img;
  free(dct_blocks);
  free(qdct_blocks);
  free(other_guess_levels);
}

// A shared workspace is not owned: it must outlive the picture, and pictures sharing it overwrite
// each other's blocks, so only one may be in work at a time. Without one the picture makes its own
// and deletes it.
Picture::Picture(EncoderParams &params, ElemStrmWriter &writer, Quantizer &quant,
                 PictureWorkspace *shared_workspace)
    : encparams(params), quantizer(quant) {
  coding = new MPEG2CodingBuf(encparams, writer);
  PictureWorkspace *workspace = shared_workspace;
  if (workspace == nullptr)
    workspace = own_workspace = new PictureWorkspace(encparams);
  dct_blocks = workspace->dct_blocks;
  qdct_blocks = workspace->qdct_blocks;
  pred_img = workspace->pred_img;
  quantised_ahead = workspace->quantised_ahead.data();
  other_guess_levels = workspace->other_guess_levels;
  macroblocks.reserve(encparams.mb_per_picture);
  // k counts blocks, six per macroblock: macroblock 2 owns blocks 12 to 17. The workspace is sized
  // by mb_per_picture, so these loops must not make more macroblocks than that.
  int k = 0;
  for (int y = 0; y < encparams.picture_coded_height; y += 16)
    for (int x = 0; x < encparams.coded_width; x += 16, k += 6)
      macroblocks.emplace_back(*this, x, y, dct_blocks + k, qdct_blocks + k);
  // The second pointer keeps the ownership: the destructor frees own_rec_img, wherever rec_img
  // points by then.
  own_rec_img = rec_img = new ImagePlanes(encparams);
  transformed.reset(new std::atomic<bool>[macroblocks.size()]);
  reconstruction.reset(new ReconstructionProgress(macroblocks.size()));
  // Flags start set, so a picture whose progress was not cleared for workers never makes
  // WaitTransformed wait.
  for (size_t i = 0; i < macroblocks.size(); ++i)
    transformed[i].store(true, std::memory_order_relaxed);
}

Picture::~Picture() {
  delete own_rec_img;
  delete own_workspace;
  delete coding;
}

void Picture::ClearProgress() {
  for (size_t i = 0; i < macroblocks.size(); ++i)
    transformed[i].store(false, std::memory_order_relaxed);
  reconstruction->Clear();
}

// The release store comes last and pairs with the acquire in WaitTransformed: once the coding sees
// the flag, it also sees the coefficients and the guesses written before it. Setting the flag
// earlier would let it read half-written levels.
void Picture::MarkTransformed(MacroBlock &mb) {
  const size_t k = IndexOf(mb);
  if (quantise_ahead)
    QuantiseAhead(mb, quantised_ahead[k]);
  transformed[k].store(true, std::memory_order_release);
}

namespace {

// The legal quantisers next to `q` below and above (q itself where there
// is none).
int quant_below(int q_scale_type, int q) {
  // ScaleQuant can map p back to q itself, so the walk goes on until the result really is smaller.
  for (int p = q - 1; p >= 1; --p)
    if (RateCtl::ScaleQuant(q_scale_type, p) < q)
      return RateCtl::ScaleQuant(q_scale_type, p);
  return q;
}

int quant_above(int q_scale_type, int q) {
  for (int p = q + 1; p <= 112; ++p)
    if (RateCtl::ScaleQuant(q_scale_type, p) > q)
      return RateCtl::ScaleQuant(q_scale_type, p);
  return q;
}

constexpr size_t kLevelsPerMacroblock = 6 * 64;

}  // namespace

void Picture::QuantiseAhead(MacroBlock &mb, QuantisedAhead &ahead) {
  const int guess = GuessQuant(mb);
  // The neighbours only while the coding is more than a macroblock row
  // behind, and only where the workers keep ahead of the coding (a coding
  // that waits for them is better served by their next macroblock).
  const size_t k = IndexOf(mb);
  // A stale coding_at does no harm, it only adds or saves a neighbour guess. With rows of 45
  // macroblocks and the coding at 100, neighbours are tried from macroblock 146 on.
  const bool ahead_of_coding =
      guess_neighbours &&
      k > coding_at.load(std::memory_order_relaxed) + static_cast<size_t>(encparams.mb_width);
  const int guesses[kQuantGuesses] = {
      guess, ahead_of_coding ? quant_below(q_scale_type, guess) : guess,
      ahead_of_coding ? quant_above(q_scale_type, guess) : guess};
  short *levels = &mb.qdct_blocks[0][0];
  // Each macroblock has its own run of blocks here. With three guesses, macroblock 5 starts at
  // block 60, and its second neighbour's levels at block 66; QuantiseUnlessAhead computes the same
  // places.
  short *aside = &other_guess_levels[k * 6 * (kQuantGuesses - 1)][0];
  // The other guesses first, their levels set aside; the first guess's stay.
  for (int g = kQuantGuesses - 1; g >= 0; --g) {
    // Cleared first, so that a neighbour equal to the guess, which is skipped, leaves no old entry
    // to match.
    ahead.at[g] = 0;
    if (g > 0 && guesses[g] == guess)
      continue;
    mb.mquant = guesses[g];
    mb.Quantize(quantizer);
    // `at` keeps the quantiser asked for and `mquant` the one Quantize ended with, which may be
    // higher. The lookup compares requests, so the two must not be merged.
    ahead.at[g] = guesses[g];
    ahead.cbp[g] = mb.cbp;
    ahead.mquant[g] = mb.mquant;
    if (g > 0)
      std::copy(levels, levels + kLevelsPerMacroblock, aside + (g - 1) * kLevelsPerMacroblock);
  }
}

// With a known base the guess follows the macroblock's own variance: base 12 and boost 1.5 give 8
// before scaling. Otherwise the last quantiser used is repeated. A wrong guess costs only time,
// since the coding then quantises again.
int Picture::GuessQuant(const MacroBlock &mb) const {
  const double base = latest_quant_base.load(std::memory_order_relaxed);
  if (base <= 0.0)
    return latest_mquant.load(std::memory_order_relaxed);
  // As the on-the-fly rate controls scale their base for a macroblock.
  const double boost = ratectl_support::ActivityBoost(mb.BaseLumVariance(), encparams.activity_boost,
                                     encparams.boost_variance_ceiling);
  return RateCtl::ScaleQuant(q_scale_type, base / boost);
}

// Reads the rate control's starting values, so its InitPict for this picture must have run
// already.
void Picture::StartQuantisingAhead(bool workers, RateCtl &ratectl) {
  quantise_ahead = workers;
  transform_waits = 0;
  coding_at.store(0, std::memory_order_relaxed);
  latest_mquant.store(ratectl.InitialMacroBlockQuant(), std::memory_order_relaxed);
  latest_quant_base.store(ratectl.QuantBase(), std::memory_order_relaxed);
}

// The macroblock's transform must have been waited for, as a worker may still be writing its
// entry. The rate control is asked even when a guess hits, because MacroBlockQuant also advances
// its running sums and countdown.
void Picture::QuantiseUnlessAhead(MacroBlock &mb, RateCtl &ratectl) {
  const int mquant = ratectl.MacroBlockQuant(mb);
  const size_t k = IndexOf(mb);
  QuantisedAhead &ahead = quantised_ahead[k];
  // A worker's guess that came true left the levels, coded blocks and
  // (possibly raised) quantiser that quantising here would.
  int hit = -1;
  for (int g = 0; quantise_ahead && g < kQuantGuesses && hit < 0; ++g)
    if (ahead.at[g] == mquant)
      hit = g;
  if (hit < 0) {
    mb.mquant = mquant;
    mb.Quantize(quantizer);
  } else {
    mb.cbp = ahead.cbp[hit];
    mb.mquant = ahead.mquant[hit];
    // Guess 0 was quantised last, so its levels are already in place; the others have to be copied
    // back.
    if (hit > 0) {
      const short *aside =
          &other_guess_levels[(k * (kQuantGuesses - 1) + static_cast<size_t>(hit - 1)) * 6][0];
      std::copy(aside, aside + kLevelsPerMacroblock, &mb.qdct_blocks[0][0]);
    }
  }
  // Forget the guesses once used: after a copy, qdct_blocks no longer holds guess 0's levels, and
  // a second coding of the picture must not match old entries.
  std::fill(std::begin(ahead.at), std::end(ahead.at), 0);
  coding_at.store(k + 1, std::memory_order_relaxed);
  latest_mquant.store(mquant, std::memory_order_relaxed);
  latest_quant_base.store(ratectl.QuantBase(), std::memory_order_relaxed);
}

namespace {

// The coding and the workers follow each other closely, so waits are
// frequent and each is a microsecond or two: sleeping (which lasts 50
// microseconds or more) would make them far longer. Spin; yield only when
// the other side seems to have lost its processor.
void wait_for_flag(const std::atomic<bool> &flag) {
  for (int spins = 0; !flag.load(std::memory_order_acquire); ++spins) {
    if (spins < (1 << 16))
      cpu_relax();
    else
      std::this_thread::yield();
  }
}

}  // namespace

// The first check keeps transform_waits a count of macroblocks that really held up the coding.
void Picture::WaitTransformed(size_t k) {
  if (!transformed[k].load(std::memory_order_acquire)) {
    ++transform_waits;
    wait_for_flag(transformed[k]);
  }
}

void Picture::ReconstructWhenCoded(MacroBlock &mb) {
  reconstruction->ReconstructOnce(IndexOf(mb), [this](size_t k) { macroblocks[k].Reconstruct(); });
}

// The macroblock count as limit asks for the whole picture, through the same progress object that
// AwaitReferenceRows uses on a reference.
void Picture::FinishReconstruction() {
  reconstruction->ReconstructUpTo(macroblocks.size(),
                                  [this](size_t k) { macroblocks[k].Reconstruct(); });
}

namespace {

// Rows below the search window that a search still reads: the half-pel
// refinement's extra line and dual prime's neighbouring lines, with a
// macroblock row to spare.
constexpr int kSearchReachBelowWindow = 2 + 16;

}  // namespace

void Picture::AwaitReferenceRows(const MacroBlock &mb) {
  Picture *reference = reference_in_progress;
  if (reference == nullptr)
    return;
  // The search windows reach this far below the macroblock's top in either
  // direction (whole pels; field searches cover the same frame lines).
  int reach = 0;
  if (fwd_ref_pic == reference)
    reach = fwd_search_y;
  // bwd_search_y is set only for B pictures, so it is not looked at for other types.
  if (picture_coding_type == B_TYPE && bwd_ref_pic == reference && bwd_search_y > reach)
    reach = bwd_search_y;
  const int last_line = mb.TopleftY() + 16 + reach + kSearchReachBelowWindow;
  const size_t rows = static_cast<size_t>(last_line / 16 + 1);
  reference->reconstruction->ReconstructUpTo(
      rows * static_cast<size_t>(encparams.mb_width),
      [reference](size_t k) { reference->macroblocks[k].Reconstruct(); });
}

// SetFieldParams goes last because it clears some of the flags copied here, according to picture
// type and field.
void Picture::SetFrameParams(const StreamState &ss, int field) {
  new_sequence = ss.new_sequence;
  end_sequence = ss.end_sequence;
  g_idx = ss.g_idx;
  b_idx = ss.b_idx;
  gop_b_count = ss.gop_b_count;
  gop_p_count = ss.gop_p_count;
  closed_gop = ss.closed_gop;
  decode_num = ss.DecodeNum();
  present = ss.PresentationNum();
  temporal_reference = ss.TemporalReference();
  end_stream = ss.EndOfStream();
  intra_dc_precision = encparams.intra_dc_precision;
  SetFieldParams(field);
}

void Picture::SetFieldParams(int field) {
  secondfield = field == 1;
  if (b_idx != 0) {
    picture_coding_type = B_TYPE;
    gop_start = closed_gop = new_sequence = false;
  } else if (g_idx != 0) {
    picture_coding_type = P_TYPE;
    gop_start = closed_gop = new_sequence = false;
  } else if (field == 0) {
    picture_coding_type = I_TYPE;
    gop_start = true;
    ip_second_field = false;
  } else {
    // The second field of an intra frame predicts from the first.
    picture_coding_type = P_TYPE;
    ip_second_field = true;
    gop_start = new_sequence = false;
  }
  final_field = !encparams.field_pictures || field == 1;
  // A sequence ends after a whole frame: an end code between the two fields
  // of a frame leaves decoders with half a picture.
  if (!final_field)
    end_sequence = false;

  const int T = encparams.top_field_first ? 1 : 0;
  if (encparams.field_pictures) {
    // With T = 1, field 0 is the top field and field 1 the bottom; with T = 0 it is the other way
    // round.
    picture_structure = (T != (field == 1)) ? TOP_FIELD : BOTTOM_FIELD;
    top_field_first = 0;
    repeat_first_field = false;
  } else if (encparams.pulldown_32) {
    // 3:2 pulldown: every other frame shows three fields, and the field
    // order flips with each repeated field.
    picture_structure = FRAME_PICTURE;
    // Four frames last 3 + 2 + 3 + 2 = 10 fields. With T = 1 they run TBT, BT, BTB, TB, so top and
    // bottom keep alternating, also into the next four.
    switch (present % 4) {
      case 0: repeat_first_field = true; top_field_first = T; break;
      case 1: repeat_first_field = false; top_field_first = !T; break;
      case 2: repeat_first_field = true; top_field_first = !T; break;
      default: repeat_first_field = false; top_field_first = T; break;
    }
  } else {
    picture_structure = FRAME_PICTURE;
    repeat_first_field = false;
    top_field_first = T;
  }

  const auto &range = encparams.motion_ranges[b_idx];
  f_code[0][0] = range.forward_hor_f_code;
  f_code[0][1] = range.forward_vert_f_code;
  fwd_search_x = range.forward_hor_radius;
  fwd_search_y = range.forward_vert_radius;
  switch (picture_coding_type) {
    case I_TYPE:
      // In MPEG-2, f_code 15 marks a direction without motion vectors.
      f_code[0][0] = f_code[0][1] = f_code[1][0] = f_code[1][1] = 15;
      break;
    case P_TYPE:
      f_code[1][0] = f_code[1][1] = 15;
      break;
    case B_TYPE:
      f_code[1][0] = range.backward_hor_f_code;
      f_code[1][1] = range.backward_vert_f_code;
      bwd_search_x = range.backward_hor_radius;
      bwd_search_y = range.backward_vert_radius;
      break;
    default:
      quarn_error("Internal error: picture coding type %d", picture_coding_type);
      abort();
  }

  // Picture types count from 1 (I, P, B), the tables from 0.
  const int t = picture_coding_type - 1;
  frame_pred_frame_dct = encparams.frame_pred_frame_dct_tab[t];
  progressive_frame = encparams.frame_pred_frame_dct_tab[t];
  q_scale_type = encparams.qscale_tab[t];
  intra_vlc_format = encparams.intravlc_tab[t];
  alternate_scan = encparams.altscan_tab[t];
  scan_table = alternate_scan ? quarnkit::alternate_scan : zig_zag_scan;

  if (picture_coding_type == B_TYPE || encparams.M == 1) {
    // The sign carries a second setting: 6 gives threshold 6 starting at 1, while -6 gives the
    // same threshold starting at 0.
    const int threshold = encparams.unit_coeff_elimination_threshold;
    unit_coeff_threshold = abs(threshold);
    unit_coeff_start = threshold >= 0 ? 1 : 0;
  } else {
    unit_coeff_threshold = 0;
    unit_coeff_start = 0;
  }
}

void Picture::MotionSubSampledLum() {
  // Twice the stride steps over the other field's lines, so a field picture is subsampled from one
  // field alone.
  const int stride = encparams.field_pictures ? 2 * encparams.buffer_width : encparams.buffer_width;
  uint8_t *lum = src_img->Plane(0);
  psubsample_image(lum, stride, lum + encparams.sub22_offset, lum + encparams.sub44_offset);
}

// The thread that wins the exchange does the work; the others spin until its release store makes
// the smaller planes visible to them. The state must have been set to deferred beforehand, or
// callers wait until another thread stores kSubSampled.
void Picture::SubSampleOnce() {
  int state = kSubSamplingDeferred;
  if (subsampled.compare_exchange_strong(state, kSubSampling, std::memory_order_acquire)) {
    MotionSubSampledLum();
    subsampled.store(kSubSampled, std::memory_order_release);
    return;
  }
  while (subsampled.load(std::memory_order_acquire) != kSubSampled)
    cpu_relax();
}

// MPEG-2 syntax fixes the order: sequence header, GOP header, picture header, user data. The
// decode_num test leaves the stream's first header to new_sequence.
void Picture::PutHeaders() {
  if (new_sequence || (decode_num != 0 && gop_start && encparams.header_every_gop))
    coding->PutSeqHdr();
  if (gop_start)
    coding->PutGopHdr(decode_num, closed_gop);
  PutHeader();
  if (picture_coding_type == I_TYPE && encparams.svcd_scan_data)
    coding->PutUserData(dummy_svcd_scan_data, sizeof dummy_svcd_scan_data);
}

void Picture::PutTrailers(int padding_bytes) {
  // Padding is counted in whole zero bytes, so the coding is aligned first; the sequence end code
  // follows the padding.
  coding->AlignBits();
  if (padding_bytes > 0) {
    quarn_debug("Padding coded picture to size: %d extra bytes", padding_bytes);
    for (int i = 0; i < padding_bytes; ++i)
      coding->PutBits(0, 8);
  }
  if (end_sequence)
    coding->PutSeqEnd();
}

// Works on the whole picture and leaves the per-macroblock progress untouched, so
// AwaitReferenceRows does not learn of what is done here.
void Picture::Reconstruct(bool b_pictures_too) {
  if (picture_coding_type == B_TYPE && !b_pictures_too)
    return;  // nothing predicts from B pictures
  for (MacroBlock &mb : macroblocks)
    mb.IQuantize(quantizer);
  for (MacroBlock &mb : macroblocks)
    mb.ITransform();
}

void Picture::CommitCoding() { coding->FlushBuffer(); }
// The second pass plans from the first coding's EncodedSize, so its InitPict has to run before
// that coding is discarded.
void Picture::DiscardCoding() { coding->ResetBuffer(); }
int Picture::EncodedSize() const { return 8 * coding->ByteCount(); }

// Returns a fraction, not a count: 300 intra macroblocks of 1200 give 0.25.
double Picture::IntraCodedBlocks() const {
  int intra = 0;
  for (const MacroBlock &mb : macroblocks)
    intra += (mb.chosen_me->mb_type & MB_INTRA) != 0;
  return static_cast<double>(intra) / macroblocks.size();
}

// Coordinates are in half pels and name the top left of a 16x16 block. At width 720 the largest x
// is 1408, or pel 704, where the block just ends at the edge; the height is that of one field.
bool Picture::InRangeFieldMVRef(const Coord &c) const {
  return c.x >= 0 && c.x <= 2 * encparams.coded_width - 32 && c.y >= 0 &&
         c.y <= 2 * (encparams.coded_height / 2) - 32;
}

// The range is half open, so a radius of 16 allows -16 to 15. Only the forward window is tested.
bool Picture::Legal(const MotionVector &v) const {
  return v[0] >= -fwd_search_x && v[0] < fwd_search_x && v[1] >= -fwd_search_y &&
         v[1] < fwd_search_y;
}

// Needs every macroblock's mode chosen already. The second pass divides this sum by the macroblock
// count to get the picture's mean activity.
double Picture::VarSumBestMotionComp() {
  double sum = 0.0;
  for (const MacroBlock &mb : macroblocks)
    sum += mb.chosen_me->pred_error;
  return sum;
}

double Picture::MinVarBestMotionComp() {
  // Starting value above the errors expected; it is returned as it stands when there are no
  // macroblocks.
  double least = 1e26;
  for (const MacroBlock &mb : macroblocks)
    if (mb.chosen_me->pred_error < least)
      least = mb.chosen_me->pred_error;
  return least;
}

// Reads the forward choice of every macroblock, whatever mode was chosen in the end, so
// chosen_fwd_me must be set for all of them.
double Picture::VarSumBestFwdMotionComp() {
  double sum = 0.0;
  for (const MacroBlock &mb : macroblocks)
    sum += mb.chosen_fwd_me->pred_error;
  return sum;
}

}  // namespace quarnkit
