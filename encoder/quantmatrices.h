// The built-in quantisation matrix sets (64 entries each, raster order).
#ifndef QUARN_QUANTMATRICES_H
#define QUARN_QUANTMATRICES_H

#include <cstdint>

namespace quarnkit {

// Shares constant weighting tables, paired for intra and non-intra blocks, across sources; a
// namespace-scope const has internal linkage by default, so the defining source must see these
// extern declarations or repeat the keyword.
extern const uint16_t default_intra_quantizer_matrix[64];
extern const uint16_t default_nonintra_quantizer_matrix[64];
extern const uint16_t hires_intra_quantizer_matrix[64];
// A pointer, unlike the arrays around it: sizeof yields the pointer's size, not 64 * 2 = 128
// bytes, and the definition must be a pointer too.
extern const uint16_t *const hires_nonintra_quantizer_matrix;
extern const uint16_t kvcd_intra_quantizer_matrix[64];
extern const uint16_t kvcd_nonintra_quantizer_matrix[64];
extern const uint16_t tmpgenc_intra_quantizer_matrix[64];
extern const uint16_t tmpgenc_nonintra_quantizer_matrix[64];
extern const uint16_t flat_intra_quantizer_matrix[64];
extern const uint16_t flat_nonintra_quantizer_matrix[64];

}  // namespace quarnkit

#endif
