// The non-linear quantiser scale of MPEG-2 (q_scale_type 1).
#ifndef QUARN_QUANTSCALE_H
#define QUARN_QUANTSCALE_H

#include <cstdint>

// quantiser_scale by quantiser_scale_code (ISO/IEC 13818-2 Table 7-6,
// q_scale_type 1); entry 0 is unused and 0.
extern const uint8_t non_linear_mquant_table[32];
// The quantiser_scale_code whose scale serves a scale value 0..112.
extern const uint8_t map_non_linear_mquant[113];

#endif
