// The non-linear quantiser scale of MPEG-2 (q_scale_type 1). The tables
// live with the other coding tables.
#ifndef QUARN_QUANTSCALE_H
#define QUARN_QUANTSCALE_H

#include "codingtables.h"

#endif
