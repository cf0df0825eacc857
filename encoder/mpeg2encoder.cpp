/*
 * Holds the encoder's lifetime code: the Attach overloads pass ownership through one helper into
 * raw pointer members, which the destructor deletes, and the constructor triggers the kernel
 * set-up that all encoders share.
 */
#include "mpeg2encoder.h"

#include "elemstrmwriter.h"
#include "motionsearch.h"
#include "mpeg2encoptions.h"
#include "picturereader.h"
#include "predict.h"
#include "quantizer.h"
#include "ratectl.h"
#include "seqencoder.h"
#include "transform.h"

namespace quarnkit {

bool MPEG2Encoder::simd_init = false;

// Only a reference to opts is kept in options, so the caller's object must outlive the encoder.
MPEG2Encoder::MPEG2Encoder(MPEG2EncOptions &opts) : options(opts), params(opts) {
  if (!simd_init) {
    SIMDInitOnce();
    // Set after the call returns, so a set-up left by an exception is tried again by the next
    // constructor.
    simd_init = true;
  }
}

MPEG2Encoder::~MPEG2Encoder() {
  // The sequence encoder refers to everything else and stops the workers.
  delete sequence_encoder;
  // Slots never filled are still null, and deleting null does nothing.
  delete pass2_control;
  delete pass1_control;
  delete quantizer;
  delete output_sink;
  delete frame_source;
}

namespace {

// Replaces the owned component in `slot` and gives the new one.
template <class Component>
Component &Replace(Component *&slot, std::unique_ptr<Component> component) {
  // Ends the old component's life first, so references from an earlier Attach become invalid here.
  delete slot;
  slot = component.release();
  // Requires a non-empty component, since the slot is dereferenced.
  return *slot;
}

}  // namespace

PictureReader &MPEG2Encoder::Attach(std::unique_ptr<PictureReader> reader) {
  return Replace(frame_source, std::move(reader));
}

ElemStrmWriter &MPEG2Encoder::Attach(std::unique_ptr<ElemStrmWriter> writer) {
  return Replace(output_sink, std::move(writer));
}

Quantizer &MPEG2Encoder::Attach(std::unique_ptr<Quantizer> q) {
  return Replace(quantizer, std::move(q));
}

Pass1RateCtl &MPEG2Encoder::Attach(std::unique_ptr<Pass1RateCtl> control) {
  return Replace(pass1_control, std::move(control));
}

Pass2RateCtl &MPEG2Encoder::Attach(std::unique_ptr<Pass2RateCtl> control) {
  return Replace(pass2_control, std::move(control));
}

SeqEncoder &MPEG2Encoder::Attach(std::unique_ptr<SeqEncoder> encoder) {
  return Replace(sequence_encoder, std::move(encoder));
}

// Does not test simd_init itself; the constructor does.
void MPEG2Encoder::SIMDInitOnce() {
  init_motion_search();
  init_transform();
  init_predict();
}

}  // namespace quarnkit
