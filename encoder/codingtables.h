// Coefficient scan orders and the non-linear quantiser scale, shared by
// the coder, the header writer, the quantiser and the rate controllers.
#ifndef QUARN_CODINGTABLES_H
#define QUARN_CODINGTABLES_H

#include <cstdint>

namespace quarnkit {

// For the k-th coefficient in scan order, its raster index (row * 8 + col).
extern const uint8_t zig_zag_scan[64];    // ISO/IEC 13818-2 Figure 7-2
extern const uint8_t alternate_scan[64];  // ISO/IEC 13818-2 Figure 7-3

// quantiser_scale for q_scale_type 1, by quantiser_scale_code (Table 7-6).
extern const uint8_t non_linear_mquant_table[32];
// For a quantiser value 0..112, the code whose non-linear scale serves it.
extern const uint8_t map_non_linear_mquant[113];

}  // namespace quarnkit

#endif
