// The object through which a client uses the encoder: the options, the
// derived parameters, and the components of one encoding run, which it owns
// once attached and deletes with itself, the sequence encoder first.
//
// Calling order: fill MPEG2EncOptions and MPEG2EncInVidParams, call
// SetFormatPresets, construct MPEG2Encoder, call params.Init(options),
// construct the reader, writer, Quantizer and rate controllers from params,
// call quantizer->Init(), construct and Init() the SeqEncoder, attach them
// all, then EncodeStream() (or the step-by-step form) and destroy.
#ifndef QUARN_MPEG2ENCODER_H
#define QUARN_MPEG2ENCODER_H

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

  MPEG2EncOptions &options;
  EncoderParams params;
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
