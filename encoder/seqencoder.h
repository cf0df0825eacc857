// The encoder's main loop: pictures in coding order through the first pass
// (with scene-change GOP splitting), then a GOP at a time through the
// second pass, which keeps or re-codes each picture and commits it.
#ifndef QUARN_SEQENCODER_H
#define QUARN_SEQENCODER_H

#include <cstdint>
#include <deque>
#include <vector>

#include "macroblock.h"
#include "picture.h"
#include "streamstate.h"

namespace quarnkit {

class EncoderParams;
// The worker pool stays out of this header: it is internal to the library.
template <class PictureT, class MacroBlockT> class DespatcherT;
class ImagePlanes;
class ElemStrmWriter;
class Pass1RateCtl;
class PictureStatsSink;
class Pass2RateCtl;
class PictureReader;
class Quantizer;
class RateCtl;
class RateCtlState;

// Receives the reconstruction of every frame as it is committed (coding
// order; `present` gives its display position), B frames included.
class ReconstructionSink {
 public:
  virtual ~ReconstructionSink() = default;
  virtual void FrameReconstructed(int present, ImagePlanes &frame) = 0;
};

using Despatcher = DespatcherT<Picture, MacroBlock>;

class SeqEncoder {
 public:
  SeqEncoder(EncoderParams &encparams, PictureReader &reader, Quantizer &quantizer,
             ElemStrmWriter &writer, Pass1RateCtl &pass1ratectl, Pass2RateCtl &pass2ratectl);
  ~SeqEncoder();
  SeqEncoder(const SeqEncoder &) = delete;
  SeqEncoder &operator=(const SeqEncoder &) = delete;

  // Optional; not owned. Set before Init.
  void SetReconstructionSink(ReconstructionSink *sink) { recon_sink = sink; }
  // Optional; not owned. Set before Init.
  void SetPictureStatsSink(PictureStatsSink *sink) { stats_sink = sink; }

  void Init();
  void EncodeStream();
  void EncodeStreamOneStep();
  // True while pictures wait in either pass or input remains. (Both queues
  // also run empty at every sequence end, where the input goes on.)
  bool EncodeStreamWhile() const {
    return !pass1_queue.empty() || !pass2_queue.empty() || !stream_state.EndOfStream();
  }
  void StreamEnd();

  Picture *GetFreshPicture();
  void ReleasePicture(Picture *picture);
  Picture *NextFramePicture0();
  Picture *NextFramePicture1(Picture *field0);
  void Pass1EncodePicture(Picture &picture, int field);
  void Pass1ReEncodePicture0(Picture &picture, void (MacroBlock::*operation)());
  void Pass1GopSplitting(Picture &picture);
  void Pass1Process();
  uint64_t BitsAfterMux() const;
  void EncodePicture(Picture &picture, RateCtl &ratectl);
  // The parallel part of EncodePicture, prediction and forward transform,
  // handed to the workers without waiting for it.
  void ChooseCodingModes(Picture &picture, RateCtl &ratectl);
  void StartTransform(Picture &picture, RateCtl &ratectl);
  // The serial part of EncodePicture, macroblock by macroblock behind the
  // transform: quantisation, coding, rate update and (for references)
  // reconstruction.
  void CodePicture(Picture &picture, RateCtl &ratectl);
  void RetainPicture(Picture &picture);
  bool Pass2EncodePicture(Picture &picture);
  void Pass2Process();

 private:
  bool Reconstructed(const Picture &picture) const;
  static bool ReferenceRecoded(const Picture &picture);
  bool CanSearchAhead(const Picture &picture);
  // Takes the next picture from the stream and starts its motion search
  // while `current` is coded (following its reconstruction where it is a
  // reference); the search sub-samples the picture itself.
  void SearchAhead(Picture &current);
  // The picture's frame parameters, sub-sampled images, and its motion
  // search handed to the workers (not waited for).
  void StartMotionSearch(Picture &picture, int field);
  // The reference, coded in pass 1, makes the next picture an I picture
  // of a new GOP or shortens its B-group (scene change).
  bool MaySplitGop(const Picture &picture);
  void AdaptQuantGuesses(const Picture &picture);

  EncoderParams &encparams;
  PictureReader &frame_source;
  Quantizer &quantizer;
  ElemStrmWriter &output_sink;
  Pass1RateCtl &pass1_control;
  Pass2RateCtl &pass2_control;
  Despatcher *despatcher;
  RateCtlState *pass1_saved_state;
  std::deque<Picture *> pass1_queue;
  std::deque<Picture *> pass2_queue;
  std::deque<Picture *> released_pictures;
  int released_ref_count = 0;
  std::vector<Picture *> free_pictures;
  // Every picture made, deleted at the stream's end or, when a fatal error
  // thrown by a client's handler leaves the stream unfinished, with the
  // encoder: pictures in flight are then in no list.
  std::vector<Picture *> all_pictures;
  StreamState stream_state;
  Picture *newest_ref = nullptr;
  Picture *previous_ref = nullptr;
  ReconstructionSink *recon_sink = nullptr;
  PictureStatsSink *stats_sink = nullptr;
  // The next picture, already taken from the stream (which has advanced to
  // it), whose motion search the workers run while the current picture is
  // coded (following its reconstruction where it is a reference). Null
  // when there is none.
  Picture *searched_ahead = nullptr;
  PictureWorkspace *workspace = nullptr;  // shared by all pictures
  // The stream has been moved on in this step already (by searching ahead).
  bool stream_advanced = false;
  // The workers quantise at the neighbours of their guesses too.
  bool guess_neighbours = true;
};

}  // namespace quarnkit

#endif
