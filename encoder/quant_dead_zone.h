// Dead zones of the quantiser: before the plain quantiser rounds them, the
// coefficient magnitudes of a block are moved towards zero by a fraction of
// their quantiser step. Levels just above a rounding threshold, which cost
// nearly as many bits as larger ones and lower the error least, then
// become the level below; on detailed content that saves more bits than it
// costs in quality. Intra blocks keep their DC, which is coded apart.
#ifndef QUARN_QUANT_DEAD_ZONE_H
#define QUARN_QUANT_DEAD_ZONE_H

#include <cstdint>

#include "quantize.h"

namespace quarnkit {

// Fractions of a step outside [0, 0.5] mean 0: no dead zone.
double checked_dead_zone(double fraction);

// dst = the six blocks of src, every magnitude reduced by fraction of its
// step at quantiser scale value `scale` (and never past zero).
void shrink_to_dead_zone(const QuantTables *tables, bool intra, int scale, double fraction,
                         const int16_t *src, int16_t *dst);

}  // namespace quarnkit

#endif
