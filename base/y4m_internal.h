// Shared between the YUV4MPEG2 model and its reader/writer; not installed.
#ifndef QUARN_Y4M_INTERNAL_H
#define QUARN_Y4M_INTERNAL_H

#include <cstddef>

#include "yuv4mpeg.h"

#define QUARN_HIDDEN __attribute__((visibility("hidden")))

// Allocation of tag buffers and of the field scratch buffer.
QUARN_HIDDEN void *y4m_alloc(size_t bytes);
QUARN_HIDDEN void y4m_release(void *block);

QUARN_HIDDEN int y4m_feature_level();
QUARN_HIDDEN bool y4m_unknown_tags_allowed();

// Whether a repeated stream header describes the same stream: equal fields
// (ratios unreduced) and the same tags in any order.
QUARN_HIDDEN bool y4m_compare_stream_info(const y4m_stream_info_t *a, const y4m_stream_info_t *b);

#endif
