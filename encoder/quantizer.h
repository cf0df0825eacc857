// The encoder's quantiser: the kernels chosen for this processor, with the
// tables built from the stream's quantisation matrices.
#ifndef QUARN_QUANTIZER_H
#define QUARN_QUANTIZER_H

#include <cstdint>

#include "quant_dead_zone.h"
#include "quantize.h"

namespace quarnkit {

class EncoderParams;

class Quantizer : public QuantizerCalls {
 public:
  explicit Quantizer(EncoderParams &encparams);
  ~Quantizer();
  Quantizer(const Quantizer &) = delete;
  Quantizer &operator=(const Quantizer &) = delete;

  // Builds the tables from the parameters' matrices; before the first picture.
  void Init();

  void QuantIntra(const int16_t *src, int16_t *dst, int q_scale_type, int dc_prec, int satlim,
                  int *scale) {
    intra_quant(tables, src, dst, q_scale_type, dc_prec, satlim, scale);
  }
  int QuantInter(const int16_t *src, int16_t *dst, int q_scale_type, int satlim, int *scale) {
    return non_intra_quant(tables, src, dst, q_scale_type, satlim, scale);
  }
  void IQuantIntra(const int16_t *src, int16_t *dst, int dc_prec, int scale) {
    intra_iquant(tables, src, dst, dc_prec, scale);
  }
  void IQuantInter(const int16_t *src, int16_t *dst, int scale) {
    non_intra_iquant(tables, src, dst, scale);
  }
  int WeightCoeffIntra(const int16_t *block) { return intra_weight_sum(tables, block); }
  int WeightCoeffInter(const int16_t *block) { return non_intra_weight_sum(tables, block); }

  QuantTables *tables = nullptr;
  // Empty unless the options ask for dead zones.
  DeadZoneShifts intra_dead_zone;
  DeadZoneShifts non_intra_dead_zone;
  EncoderParams &encparams;
};

}  // namespace quarnkit

#endif
