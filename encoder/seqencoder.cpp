#include "seqencoder.h"

#include <algorithm>

#include "despatcher.h"
#include "elemstrmwriter.h"
#include "encoderparams.h"
#include "imageplanes.h"
#include "mode_decision.h"
#include "mpeg2encoptions.h"
#include "picture_stats.h"
#include "picturereader.h"
#include "predictive_search.h"
#include "quarn_assert.h"
#include "quarn_logging.h"
#include "ratectl.h"

namespace quarnkit {

namespace {

// Workers (and the encoding thread while it waits) claim short runs of
// macroblocks in raster order. Fixed shares leave threads idle: the cost of
// a macroblock varies across a picture by a factor of three or more. Handing
// out every P-th macroblock also puts neighbouring macroblocks on different
// threads, which then write the same cache lines of the prediction and
// reconstruction images: at 8 workers the transform ran 1.7 times slower.
constexpr JobPattern kMacroblockShares = JobPattern::CLAIMED;

const char *structure_name(const Picture &p) {
  if (p.picture_structure == FRAME_PICTURE)
    return "prg";
  return p.picture_structure == TOP_FIELD ? "top" : "bot";
}

}  // namespace

SeqEncoder::SeqEncoder(EncoderParams &params, PictureReader &reader, Quantizer &quant,
                       ElemStrmWriter &writer, Pass1RateCtl &pass1ratectl,
                       Pass2RateCtl &pass2ratectl)
    : encparams(params),
      frame_source(reader),
      quantizer(quant),
      output_sink(writer),
      pass1_control(pass1ratectl),
      pass2_control(pass2ratectl),
      despatcher(new Despatcher),
      pass1_saved_state(pass1ratectl.NewState()),
      stream_state(params, reader) {}

SeqEncoder::~SeqEncoder() {
  delete despatcher;  // the workers stop before the pictures go
  for (Picture *picture : all_pictures)
    delete picture;
  delete pass1_saved_state;
  delete workspace;
}

void SeqEncoder::Init() {
  despatcher->Init(static_cast<unsigned>(encparams.encoding_parallelism));
  // One picture at a time is predicted, transformed, coded and
  // reconstructed (the next one's motion search, which may overlap, uses
  // none of this), so all share one workspace.
  if (workspace == nullptr)
    workspace = new PictureWorkspace(encparams);
  pass1_control.Init();
  pass2_control.Init();
  stream_state.Init();
  previous_ref = nullptr;
  newest_ref = GetFreshPicture();
  free_pictures.push_back(newest_ref);
  released_ref_count = 0;
}

void SeqEncoder::EncodeStream() {
  do {
    EncodeStreamOneStep();
  } while (EncodeStreamWhile());
  StreamEnd();
}

void SeqEncoder::EncodeStreamOneStep() {
  if (!stream_state.EndOfStream()) {
    Pass1Process();
    // Searching ahead has moved the stream on already.
    if (!stream_advanced)
      stream_state.Next(BitsAfterMux());
    stream_advanced = false;
  }
  if (!pass2_queue.empty())
    Pass2Process();
}

Picture *SeqEncoder::GetFreshPicture() {
  if (free_pictures.empty()) {
    all_pictures.push_back(new Picture(encparams, output_sink, quantizer, workspace));
    return all_pictures.back();
  }
  Picture *picture = free_pictures.back();
  free_pictures.pop_back();
  picture->frame_recoded = false;
  return picture;
}

void SeqEncoder::ReleasePicture(Picture *picture) {
  released_pictures.push_back(picture);
  if (!picture->FinalFieldOfRefFrame())
    return;
  // Keep the two newest finished reference frames, and what was coded
  // after the older one, for prediction.
  if (++released_ref_count <= 2)
    return;
  while (!released_pictures.empty()) {
    Picture *q = released_pictures.front();
    released_pictures.pop_front();
    if (q->final_field)
      frame_source.ReleaseFrame(q->present);
    free_pictures.push_back(q);
    if (q->FinalFieldOfRefFrame())
      break;
  }
}

Picture *SeqEncoder::NextFramePicture0() {
  Picture *picture;
  if (stream_state.b_idx != 0) {
    picture = GetFreshPicture();
    picture->fwd_ref_pic = previous_ref;
    picture->fwd_src_img = previous_ref->src_img;
    picture->fwd_rec_img = previous_ref->rec_img;
    picture->bwd_ref_pic = newest_ref;
    picture->bwd_src_img = newest_ref->src_img;
    picture->bwd_rec_img = newest_ref->rec_img;
  } else {
    previous_ref = newest_ref;
    picture = GetFreshPicture();
    newest_ref = picture;
    picture->fwd_ref_pic = previous_ref;
    picture->fwd_src_img = previous_ref->src_img;
    picture->fwd_rec_img = previous_ref->rec_img;
    picture->bwd_ref_pic = nullptr;
    picture->bwd_src_img = nullptr;
    picture->bwd_rec_img = nullptr;
  }
  picture->rec_img = picture->own_rec_img;
  picture->first_field = nullptr;
  picture->src_img = frame_source.ReadFrame(stream_state.PresentationNum());
  return picture;
}

Picture *SeqEncoder::NextFramePicture1(Picture *field0) {
  Picture *picture = GetFreshPicture();
  picture->fwd_ref_pic = field0->fwd_ref_pic;
  picture->fwd_src_img = field0->fwd_src_img;
  picture->fwd_rec_img = field0->fwd_rec_img;
  picture->bwd_ref_pic = field0->bwd_ref_pic;
  picture->bwd_src_img = field0->bwd_src_img;
  picture->bwd_rec_img = field0->bwd_rec_img;
  picture->src_img = field0->src_img;
  // Both fields build one frame; a P second field predicts from the
  // first field of its own frame through bwd_rec_img.
  picture->rec_img = field0->rec_img;
  if (field0->picture_coding_type != B_TYPE)
    picture->bwd_rec_img = field0->rec_img;
  picture->first_field = field0;
  return picture;
}

void SeqEncoder::EncodePicture(Picture &picture, RateCtl &ratectl) {
  ChooseCodingModes(picture, ratectl);
  // The coding follows the workers' transforms macroblock by macroblock.
  StartTransform(picture, ratectl);
  CodePicture(picture, ratectl);
}

// The cost-based choice needs the picture's quantiser (known once the rate
// control has set the picture up) and runs before any transform, row by
// row on the workers (each row is a slice of its own), while the caller
// waits: the scene-change test after it counts the intra macroblocks.
void SeqEncoder::ChooseCodingModes(Picture &picture, RateCtl &ratectl) {
  if (encparams.mode_decision < MODE_DECISION_COST || picture.picture_coding_type == I_TYPE)
    return;
  picture.mode_decision_quant = ratectl.InitialMacroBlockQuant();
  despatcher->Despatch(picture, &MacroBlock::ChooseRowCodingModes, kMacroblockShares);
  despatcher->WaitForCompletion();
}

void SeqEncoder::StartTransform(Picture &picture, RateCtl &ratectl) {
  quarn_debug("Start  %d %c(%s) %d %d", picture.decode_num,
              pict_type_char[picture.picture_coding_type], structure_name(picture),
              picture.temporal_reference, picture.present);
  picture.ClearProgress();
  const bool workers = despatcher->Parallelism() > 0;
  picture.transform_while_coding = !workers;
  picture.reconstruct_while_coding = !workers && Reconstructed(picture);
  picture.guess_neighbours = guess_neighbours;
  picture.StartQuantisingAhead(workers, ratectl);
  if (workers)
    despatcher->Despatch(picture, &MacroBlock::Encode, kMacroblockShares);
}

// I and P pictures are references; B pictures are reconstructed only for a
// client that wants to see every picture.
bool SeqEncoder::Reconstructed(const Picture &picture) const {
  return picture.picture_coding_type != B_TYPE || recon_sink != nullptr ||
         (stats_sink != nullptr && stats_sink->WantsQuality());
}

void SeqEncoder::CodePicture(Picture &picture, RateCtl &ratectl) {
  // The reconstruction (each macroblock writes only its own area): without
  // workers the coding loop does it; with workers that have a processor
  // each, they follow the coding macroblock by macroblock (spinning),
  // behind the transforms and any search ahead already handed out;
  // otherwise they do it once the coding is done.
  const bool workers = despatcher->Parallelism() > 0;
  const bool reconstructed = Reconstructed(picture);
  // A search ahead that reads this picture reconstructs what it reads
  // itself, and its jobs are queued behind the transforms already: workers
  // reconstructing behind the coding would hold it back.
  const bool searched_behind =
      searched_ahead != nullptr && searched_ahead->reference_in_progress == &picture;
  const bool reconstruct_behind =
      workers && reconstructed && despatcher->ProcessorEach() && !searched_behind;
  if (reconstruct_behind)
    despatcher->DespatchBehind(picture, &MacroBlock::ReconstructWhenCoded);
  picture.PutHeaders();
  picture.QuantiseAndCode(ratectl);
  AdaptQuantGuesses(picture);
  int padding = 0;
  ratectl.PictUpdate(picture, padding);
  picture.PutTrailers(padding);
  if (!reconstructed)
    return;
  if (searched_behind) {
    // The search goes on; what it has not reconstructed yet is done here.
    picture.FinishReconstruction();
    return;
  }
  if (workers && !reconstruct_behind)
    despatcher->Despatch(picture, &MacroBlock::Reconstruct, kMacroblockShares);
  despatcher->WaitForCompletion();
}

// The workers' guesses at the neighbouring quantisers save the coding
// thread work only while the workers keep ahead of it; where the coding
// waited for their transforms at more than one macroblock in eight, the
// next pictures do without (until it waits at fewer than one in thirty-two).
// The stream is the same either way.
void SeqEncoder::AdaptQuantGuesses(const Picture &picture) {
  if (!picture.quantise_ahead)
    return;
  const int mbs = static_cast<int>(picture.macroblocks.size());
  if (picture.transform_waits > mbs / 8)
    guess_neighbours = false;
  else if (picture.transform_waits < mbs / 32)
    guess_neighbours = true;
}

void SeqEncoder::Pass1EncodePicture(Picture &picture, int field) {
  pass1_saved_state->Set(pass1_control.GetState());
  if (&picture == searched_ahead)
    searched_ahead = nullptr;  // its frame parameters and search are under way
  else
    StartMotionSearch(picture, field);
  despatcher->WaitForCompletion();
  if (stream_state.g_idx == 0)
    pass1_control.GopSetup(stream_state.gop_p_count, stream_state.gop_b_count);
  pass1_control.PictSetup(picture);
  // As in EncodePicture, with the next picture's search queued behind the
  // transforms where it may start.
  ChooseCodingModes(picture, pass1_control);
  StartTransform(picture, pass1_control);
  if (CanSearchAhead(picture))
    SearchAhead(picture);
  CodePicture(picture, pass1_control);
  quarn_info("Enc1  %5d %5d(%2d) %c q=%3.2f %s [%.0f%% Intra]", picture.decode_num,
             picture.present, picture.temporal_reference,
             pict_type_char[picture.picture_coding_type], picture.mean_base_quant,
             picture.padded ? "PAD" : "   ", 100.0 * picture.IntraCodedBlocks());
}

// While a picture is coded the workers are mostly idle, and the next
// picture's motion search needs little from it: nothing when it is a B
// picture (never a reference), and otherwise the rows of its reconstruction
// that the search reaches, which the search waits for row by row (spinning:
// only where every thread has a processor). The stream may advance early
// only where its next step does not depend on what is being coded: not
// where a reference may start a new GOP at a scene change, nor in
// size-limited sequences; and only for frame pictures, whose step is one
// picture.
bool SeqEncoder::CanSearchAhead(const Picture &picture) {
  if (despatcher->Parallelism() == 0 || encparams.field_pictures ||
      stream_state.next_split != 0 || picture.end_sequence || stream_advanced)
    return false;
  if (picture.picture_coding_type == B_TYPE)
    return true;
  return despatcher->ProcessorEach() && !MaySplitGop(picture);
}

void SeqEncoder::SearchAhead(Picture &current) {
  stream_state.Next(BitsAfterMux());
  stream_advanced = true;
  if (stream_state.EndOfStream())
    return;  // the step after this one finds the end as before
  searched_ahead = NextFramePicture0();
  Picture &next = *searched_ahead;
  next.SetFrameParams(stream_state, 0);
  next.DeferSubSampling();
  reset_found_vectors(next);
  next.reference_in_progress = current.picture_coding_type == B_TYPE ? nullptr : &current;
  despatcher->Despatch(next, &MacroBlock::MotionEstimateAhead, kMacroblockShares);
}

void SeqEncoder::StartMotionSearch(Picture &picture, int field) {
  picture.SetFrameParams(stream_state, field);
  picture.MotionSubSampledLum();
  reset_found_vectors(picture);
  picture.reference_in_progress = nullptr;
  despatcher->Despatch(picture, &MacroBlock::MotionEstimateAndModeSelect, kMacroblockShares);
}

void SeqEncoder::Pass1ReEncodePicture0(Picture &picture, void (MacroBlock::*operation)()) {
  picture.DiscardCoding();
  pass1_control.SetState(pass1_saved_state->Get());
  picture.SetFrameParams(stream_state, 0);
  if (operation == &MacroBlock::MotionEstimateAndModeSelect) {
    picture.MotionSubSampledLum();
    reset_found_vectors(picture);
  }
  despatcher->Despatch(picture, operation, kMacroblockShares);
  despatcher->WaitForCompletion();
  if (stream_state.g_idx == 0)
    pass1_control.GopSetup(stream_state.gop_p_count, stream_state.gop_b_count);
  pass1_control.PictSetup(picture);
  EncodePicture(picture, pass1_control);
  quarn_info("Renc1 %5d %5d(%2d) %c q=%3.2f %s", picture.decode_num, picture.present,
             picture.temporal_reference, pict_type_char[stream_state.frame_type],
             picture.mean_mquant, picture.padded ? "PAD" : "   ");
}

// A reference picture is re-coded as a new GOP's I picture (or the GOP goes
// on without B pictures) when more than the scene-change share of it is
// intra coded. (Known once the picture's coding modes are chosen, before it
// is coded.)
bool SeqEncoder::MaySplitGop(const Picture &picture) {
  return stream_state.b_idx == 0 && picture.IntraCodedBlocks() > encparams.scene_change_intra_share &&
         stream_state.CanSplitHere(0);
}

void SeqEncoder::Pass1GopSplitting(Picture &picture) {
  quarn_assert(!picture.secondfield);
  if (!MaySplitGop(picture))
    return;
  const double intra = picture.IntraCodedBlocks();
  // The new GOP's I picture must show the frame this picture shows: its
  // first B-group (1 picture when closed, M when open) must be as long as
  // the current one. A shortened B-group therefore does not become an I
  // picture (the frame it shows would change).
  const bool closed = stream_state.NextGopClosed();
  if (stream_state.BGroupLength() == (closed ? 1 : encparams.M)) {
    quarn_debug("GOP split point found here... %d %d %.0f%% intra coded", closed ? 1 : 0,
                stream_state.BGroupLength(), 100.0 * intra);
    const int old_present = picture.present;
    stream_state.ForceIFrame();
    Pass1ReEncodePicture0(picture, &MacroBlock::ForceIFrame);
    quarn_assert(picture.present == old_present);
  } else if (encparams.M_min == 1) {
    quarn_debug("GOP split forces P-frames only... %.0f%% intra coded", 100.0 * intra);
    stream_state.SuppressBFrames();
    picture.src_img = frame_source.ReadFrame(stream_state.PresentationNum());
    Pass1ReEncodePicture0(picture, &MacroBlock::MotionEstimateAndModeSelect);
  }
}

void SeqEncoder::Pass1Process() {
  Picture *p0 = searched_ahead != nullptr ? searched_ahead : NextFramePicture0();
  // (Searching ahead may move it on.)
  Picture *const p0_previous_ref = previous_ref;
  Pass1EncodePicture(*p0, 0);
  // A picture that searched ahead splits no GOP (it is a B picture or a
  // reference that cannot); the stream state has moved on to the next
  // picture.
  const bool advanced = stream_advanced;
  const bool reference = advanced ? p0->b_idx == 0 : stream_state.b_idx == 0;
  if (!advanced)
    Pass1GopSplitting(*p0);
  pass1_queue.push_back(p0);
  Picture *last = p0;
  if (encparams.field_pictures) {
    Picture *p1 = NextFramePicture1(p0);
    Pass1EncodePicture(*p1, 1);
    pass1_queue.push_back(p1);
    last = p1;
  }

  size_t to_move = 0;
  if (last->end_sequence) {
    quarn_info("Sequence end reached");
    to_move = pass1_queue.size();
  } else if (reference) {
    // Pictures before the previous reference are settled: nothing coded
    // later in pass 1 can change what they predict from.
    auto it = std::find(pass1_queue.begin(), pass1_queue.end(), p0_previous_ref);
    to_move = it == pass1_queue.end() ? 0 : static_cast<size_t>(it - pass1_queue.begin());
  }
  for (size_t i = 0; i < to_move; ++i) {
    pass2_queue.push_back(pass1_queue.front());
    pass1_queue.pop_front();
  }
}

uint64_t SeqEncoder::BitsAfterMux() const {
  double frames = stream_state.DecodeNum();
  if (encparams.pulldown_32)
    frames *= 1.25;
  const double seconds = frames / encparams.frame_rate;
  if (encparams.quant_floor > 0)
    return output_sink.BitsWritten() + static_cast<uint64_t>(seconds * encparams.nonvideo_bitrate);
  return static_cast<uint64_t>(seconds * (encparams.nonvideo_bitrate + encparams.bit_rate));
}

void SeqEncoder::RetainPicture(Picture &picture) {
  quarn_debug("Retain %d %c(%s) %d %d", picture.decode_num,
              pict_type_char[picture.picture_coding_type], structure_name(picture),
              picture.temporal_reference, picture.present);
  int padding = 0;
  pass2_control.PictUpdate(picture, padding);
}

// Pass 1 coded the picture against its references' first coding; once one
// of them is coded anew the decoders predict from that, and so must the
// picture. The leading B pictures of an open GOP predict from the previous
// GOP's last reference, which the previous GOP's pass may have re-coded; a
// field picture predicts from both fields of its reference frames.
bool SeqEncoder::ReferenceRecoded(const Picture &picture) {
  switch (picture.picture_coding_type) {
    case B_TYPE:
      return picture.fwd_ref_pic->frame_recoded || picture.bwd_ref_pic->frame_recoded;
    case P_TYPE:
      // The second field of a reference frame also predicts from its first.
      return picture.fwd_ref_pic->frame_recoded ||
             (picture.first_field != nullptr && picture.first_field->frame_recoded);
    default:
      return false;
  }
}

bool SeqEncoder::Pass2EncodePicture(Picture &picture) {
  pass2_control.PictSetup(picture);
  const bool recode = pass2_control.ReencodeRequired() || ReferenceRecoded(picture);
  if (picture.first_field == nullptr)
    picture.frame_recoded = recode;
  else if (recode)
    picture.first_field->frame_recoded = true;
  if (recode) {
    picture.DiscardCoding();
    EncodePicture(picture, pass2_control);
  } else {
    RetainPicture(picture);
  }
  quarn_info("Pass2 %5d %5d(%2d) %c q=%3.2f %s", picture.decode_num, picture.present,
             picture.temporal_reference, pict_type_char[picture.picture_coding_type],
             picture.mean_base_quant, recode ? "RECODED" : "RETAINED");
  return recode;
}

void SeqEncoder::Pass2Process() {
  auto gop_end = std::find_if(pass2_queue.begin() + 1, pass2_queue.end(),
                              [](const Picture *p) { return p->picture_coding_type == I_TYPE; });
  if (gop_end == pass2_queue.end() && !pass2_queue.back()->end_sequence)
    return;  // wait for the whole GOP
  pass2_control.GopSetup(pass2_queue.begin(), gop_end);
  const size_t count = static_cast<size_t>(gop_end - pass2_queue.begin());
  for (size_t i = 0; i < count; ++i) {
    Picture *picture = pass2_queue.front();
    Pass2EncodePicture(*picture);
    if (stats_sink != nullptr)
      stats_sink->PictureCoded(DescribePicture(*picture, stats_sink->WantsQuality()));
    picture->CommitCoding();
    if (recon_sink != nullptr && picture->final_field)
      recon_sink->FrameReconstructed(picture->present, *picture->rec_img);
    ReleasePicture(picture);
    pass2_queue.pop_front();
  }
}

void SeqEncoder::StreamEnd() {
  quarn_info("Parameters for 2nd pass (stream frames, stream frames): -L %u -Z %.0f",
             static_cast<unsigned>(pass2_control.getEncodedFrames()),
             pass2_control.getStreamComplexity());
  quarn_info("Guesstimated final muxed size = %lld\n",
             static_cast<long long>(BitsAfterMux() / 8));
  for (Picture *picture : all_pictures)
    delete picture;
  all_pictures.clear();
  free_pictures.clear();
  released_pictures.clear();
}

}  // namespace quarnkit
