#include "quantizer.h"

#include "encoderparams.h"
#include "macroblock.h"
#include "picture.h"

namespace quarnkit {

Quantizer::Quantizer(EncoderParams &params) : encparams(params) {}

Quantizer::~Quantizer() { shutdown_quantizer(&tables); }

void Quantizer::Init() {
  init_quantizer(this, &tables, encparams.mpeg1, encparams.intra_q_matrix,
                 encparams.non_intra_q_matrix);
}

void MacroBlock::Quantize(Quantizer &quantizer) {
  const Picture &pic = *picture;
  cbp = quantize_macroblock(quantizer, quantizer.tables, (chosen_me->mb_type & MB_INTRA) != 0,
                            &dct_blocks[0][0], &qdct_blocks[0][0], pic.q_scale_type,
                            pic.intra_dc_precision, pic.encparams.dctsatlim, &mquant,
                            pic.scan_table, pic.unit_coeff_start, pic.unit_coeff_threshold);
}

void MacroBlock::IQuantize(Quantizer &quantizer) {
  const Picture &pic = *picture;
  iquantize_macroblock(quantizer, quantizer.tables, (chosen_me->mb_type & MB_INTRA) != 0,
                       &qdct_blocks[0][0], pic.intra_dc_precision, mquant, cbp);
}

}  // namespace quarnkit
