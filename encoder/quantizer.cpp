/*
 * Runs a macroblock through the quantiser: coefficients are shrunk by the dead zone if there is
 * one, quantised, and then reworked by the trellis if that is enabled. Quantizer owns the tables,
 * and Init() has to build them before any macroblock is handled. Quantize() leaves the levels, cbp
 * and the scale used in the macroblock; IQuantize() reads all three and so must follow it.
 */
#include "quantizer.h"

#include "encoderparams.h"
#include "macroblock.h"
#include "picture.h"
#include "trellis_quant.h"

namespace quarnkit {

Quantizer::Quantizer(EncoderParams &params) : encparams(params) {}

Quantizer::~Quantizer() { shutdown_quantizer(&tables); }

void Quantizer::Init() {
  init_quantizer(this, &tables, encparams.mpeg1, encparams.intra_q_matrix,
                 encparams.non_intra_q_matrix);
  // The shifts are computed from the scaled tables, so these lines must come after
  // init_quantizer().
  intra_dead_zone = DeadZoneShifts(*tables, true, encparams.intra_dead_zone);
  non_intra_dead_zone = DeadZoneShifts(*tables, false, encparams.non_intra_dead_zone);
}

void MacroBlock::Quantize(Quantizer &quantizer) {
  const Picture &pic = *picture;
  const bool intra = (chosen_me->mb_type & MB_INTRA) != 0;
  const DeadZoneShifts &dead_zone = intra ? quantizer.intra_dead_zone : quantizer.non_intra_dead_zone;
  const int16_t *coefficients = &dct_blocks[0][0];
  int16_t shrunk[6 * 64];
  if (!dead_zone.Empty()) {
    // The row is that of the scale wanted on entry, as the scale finally used is not known yet.
    shrink_to_dead_zone(dead_zone.Row(mquant), intra, coefficients, shrunk);
    coefficients = shrunk;
  }
  cbp = quantize_macroblock(quantizer, quantizer.tables, intra,
                            coefficients, &qdct_blocks[0][0], pic.q_scale_type,
                            pic.intra_dc_precision, pic.encparams.dctsatlim, &mquant,
                            pic.scan_table, pic.unit_coeff_start, pic.unit_coeff_threshold);
  if (pic.encparams.trellis_quant != 0) {
    TrellisBlockCoding coding;
    coding.mpeg1 = pic.encparams.mpeg1;
    coding.intra = (chosen_me->mb_type & MB_INTRA) != 0;
    coding.intra_vlc_format = pic.intra_vlc_format;
    coding.scan = pic.scan_table;
    const int type = pic.picture_coding_type;
    // The type indexes the strength array, so one outside the range gets 0 instead.
    const double strength = type >= I_TYPE && type <= B_TYPE ? pic.encparams.trellis_strength[type] : 0.0;
    coding.lambda = trellis_lambda(mquant, checked_trellis_strength(strength));
    // The trellis receives the original coefficients, not the shrunk copy, and its cbp replaces
    // the earlier one.
    cbp = trellis_quantize_macroblock(quantizer.tables, coding, &dct_blocks[0][0],
                                      &qdct_blocks[0][0], mquant);
  }
}

void MacroBlock::IQuantize(Quantizer &quantizer) {
  const Picture &pic = *picture;
  iquantize_macroblock(quantizer, quantizer.tables, (chosen_me->mb_type & MB_INTRA) != 0,
                       &qdct_blocks[0][0], pic.intra_dc_precision, mquant, cbp);
}

}  // namespace quarnkit
