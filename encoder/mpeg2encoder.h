/// @file
/// The object through which a client uses the encoder: the options, the
/// derived parameters, and the components of one encoding run, which it
/// owns once attached and deletes with itself, the sequence encoder first.
///
/// Calling order: fill MPEG2EncOptions and MPEG2EncInVidParams, call
/// SetFormatPresets, construct MPEG2Encoder, call params.Init(options),
/// attach the reader, writer, Quantizer and rate controllers made from
/// params, call Init() on the quantizer and the reader, attach and Init()
/// the SeqEncoder, then EncodeStream() (or the step-by-step form) and
/// destroy.
///
/// Fatal errors (unusable options, unreadable input, a full disk in the
/// file writer, out of memory in the worker set-up) end in
/// quarn_error_exit1: the process ends, unless the client has installed a
/// fatal-error handler that throws (quarn_set_fatal_handler); the encoder
/// and its attached components are then freed as the exception leaves
/// their owner, and a new MPEG2Encoder can be set up in the same process.
#ifndef QUARN_MPEG2ENCODER_H
#define QUARN_MPEG2ENCODER_H

#include <memory>

#include "encoderparams.h"

namespace quarnkit {

class MPEG2EncOptions;
class PictureReader;
class ElemStrmWriter;
class Quantizer;
class Pass1RateCtl;
class Pass2RateCtl;
class SeqEncoder;

class MPEG2Encoder {
 public:
  explicit MPEG2Encoder(MPEG2EncOptions &options);
  ~MPEG2Encoder();
  MPEG2Encoder(const MPEG2Encoder &) = delete;
  MPEG2Encoder &operator=(const MPEG2Encoder &) = delete;

  // Chooses the processor-specific kernels of motion search, transforms and
  // prediction; runs once per process, with the first encoder constructed.
  static void SIMDInitOnce();

  /// Attach a component, which the encoder then owns and deletes (one
  /// attached before in the same place is deleted at once). Each returns
  /// the component, for constructing the next from it.
  PictureReader &Attach(std::unique_ptr<PictureReader> reader);
  ElemStrmWriter &Attach(std::unique_ptr<ElemStrmWriter> writer);
  Quantizer &Attach(std::unique_ptr<Quantizer> quantizer);
  Pass1RateCtl &Attach(std::unique_ptr<Pass1RateCtl> control);
  Pass2RateCtl &Attach(std::unique_ptr<Pass2RateCtl> control);
  SeqEncoder &Attach(std::unique_ptr<SeqEncoder> encoder);

  MPEG2EncOptions &options;
  EncoderParams params;
  /// The attached components. Setting these directly is the older form of
  /// Attach: the encoder deletes whatever they point to, so they must
  /// point to objects made with `new` and deleted by nobody else (never a
  /// stack or member object).
  PictureReader *frame_source = nullptr;
  ElemStrmWriter *output_sink = nullptr;
  Quantizer *quantizer = nullptr;
  Pass1RateCtl *pass1_control = nullptr;
  Pass2RateCtl *pass2_control = nullptr;
  SeqEncoder *sequence_encoder = nullptr;

  static bool simd_init;
};

}  // namespace quarnkit

#endif
