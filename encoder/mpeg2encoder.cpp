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

MPEG2Encoder::MPEG2Encoder(MPEG2EncOptions &opts) : options(opts), params(opts) {
  if (!simd_init) {
    SIMDInitOnce();
    simd_init = true;
  }
}

MPEG2Encoder::~MPEG2Encoder() {
  // The sequence encoder refers to everything else and stops the workers.
  delete sequence_encoder;
  delete pass2_control;
  delete pass1_control;
  delete quantizer;
  delete output_sink;
  delete frame_source;
}

void MPEG2Encoder::SIMDInitOnce() {
  init_motion_search();
  init_transform();
  init_predict();
}

}  // namespace quarnkit
