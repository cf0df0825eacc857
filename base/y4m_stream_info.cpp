// The YUV4MPEG2 stream and frame descriptions, tag lists and code tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "y4m_internal.h"
#include "yuv4mpeg.h"

namespace {

// These switches and hooks are process-wide and accessed without locking, so set them before
// several threads use the library. The functions below are how code outside this file reads or
// changes them.
int allow_unknown_tags = 1;
int feature_level = 0;
void *(*alloc_hook)(size_t) = malloc;
void (*release_hook)(void *) = free;

// One chroma layout. Planes 1 and 2 are scaled by the divisors, while planes 0 and 3 keep the full
// frame size.
struct chroma_mode_entry {
  const char *keyword;
  const char *description;
  int planes;
  int x_divisor;  // chroma plane width = luma width / x_divisor
  int y_divisor;
};

// Indexed by the Y4M_CHROMA_* value, so the row order must match that enum: "411" is row 5 because
// Y4M_CHROMA_411 is 5. A new mode needs its row and its enum value at the same position.
const chroma_mode_entry chroma_modes[] = {
    {"420jpeg", "4:2:0 JPEG/MPEG-1 (interstitial)", 3, 2, 2},
    {"420mpeg2", "4:2:0 MPEG-2 (horiz. cositing)", 3, 2, 2},
    {"420paldv", "4:2:0 PAL-DV (altern. siting)", 3, 2, 2},
    {"444", "4:4:4 (no subsampling)", 3, 1, 1},
    {"422", "4:2:2 (horiz. cositing)", 3, 2, 1},
    {"411", "4:1:1 (horiz. cositing)", 3, 4, 1},
    {"mono", "luma plane only", 1, 1, 1},
    {"444alpha", "4:4:4 with alpha channel", 4, 1, 1},
};
constexpr int num_chroma_modes = sizeof chroma_modes / sizeof chroma_modes[0];

// Every use of a chroma code as an index goes through this check, so Y4M_UNKNOWN (-1) and codes
// past the table give nullptr instead of an out-of-bounds row.
const chroma_mode_entry *find_chroma_mode(int code) {
  return code >= 0 && code < num_chroma_modes ? &chroma_modes[code] : nullptr;
}

// Copies at most 31 characters, so every stored tag is terminated.
void store_tag(char *slot, const char *tag) {
  // strncpy writes no terminator when the tag fills the whole count, hence the explicit one in the
  // last byte. A longer tag is cut silently.
  strncpy(slot, tag, Y4M_MAX_XTAG_SIZE - 1);
  slot[Y4M_MAX_XTAG_SIZE - 1] = '\0';
}

// The buffer of slot n, allocated on first use; nullptr if allocation fails.
char *slot_buffer(y4m_xtag_list_t *xtags, int n) {
  // A non-null pointer is taken as a reusable buffer, so the list must have been through
  // y4m_init_xtag_list first. The caller keeps n below Y4M_MAX_XTAGS.
  if (xtags->tags[n] == nullptr)
    xtags->tags[n] = static_cast<char *>(y4m_alloc(Y4M_MAX_XTAG_SIZE));
  return xtags->tags[n];
}

// Multiplies in 64 bits so that callers can compare the result with the int range: 50000 x 50000
// is 2500000000, which a 32-bit int cannot hold. Gives -1 when the chroma mode, the plane or a
// dimension is unknown.
int64_t plane_length64(const y4m_stream_info_t *si, int plane) {
  const int w = y4m_si_get_plane_width(si, plane);
  const int h = y4m_si_get_plane_height(si, plane);
  if (w < 0 || h < 0)
    return -1;
  return static_cast<int64_t>(w) * h;
}

}  // namespace

void *y4m_alloc(size_t bytes) { return alloc_hook(bytes); }
void y4m_release(void *block) { release_hook(block); }
int y4m_feature_level() { return feature_level; }
bool y4m_unknown_tags_allowed() { return allow_unknown_tags != 0; }

// A block is released through whichever hook is current at that moment, not the one that allocated
// it. Switch allocators while no tag buffers are held, or use a release function that accepts the
// earlier blocks.
void y4m_set_allocators(void *(*alloc)(size_t), void (*release)(void *)) {
  alloc_hook = alloc != nullptr ? alloc : malloc;
  release_hook = release != nullptr ? release : free;
}

// Returns the setting from before the call, so a caller can restore it later. Any positive flag is
// stored as 1.
int y4m_allow_unknown_tags(int flag) {
  const int previous = allow_unknown_tags;
  if (flag >= 0)
    allow_unknown_tags = flag != 0;
  return previous;
}

// Unlike the flag above, the level is stored as given. Raising it above 0 also changes the chroma
// that y4m_clear_stream_info assigns.
int y4m_accept_extensions(int level) {
  const int previous = feature_level;
  if (level >= 0)
    feature_level = level;
  return previous;
}

// ---- extra-tag lists ----

void y4m_init_xtag_list(y4m_xtag_list_t *xtags) {
  if (xtags == nullptr)
    return;
  // Overwrites the pointers without releasing them, so calling this on a list that already holds
  // buffers leaks them. It is meant for raw storage.
  xtags->count = 0;
  for (char *&tag : xtags->tags)
    tag = nullptr;
}

void y4m_fini_xtag_list(y4m_xtag_list_t *xtags) {
  if (xtags == nullptr)
    return;
  // Walks all slots rather than the first count, because removed or cleared tags leave their
  // buffers beyond count. Nulling each pointer returns the list to its initialised state, so a
  // second call releases nothing twice.
  for (char *&tag : xtags->tags) {
    if (tag != nullptr)
      y4m_release(tag);
    tag = nullptr;
  }
  xtags->count = 0;
}

// Replaces the contents of dest, which must be initialised, and reuses its buffers. There is no
// status to return, so running out of memory shows only as dest->count being smaller than
// src->count.
void y4m_copy_xtag_list(y4m_xtag_list_t *dest, const y4m_xtag_list_t *src) {
  int copied = 0;
  for (; copied < src->count; ++copied) {
    char *slot = slot_buffer(dest, copied);
    if (slot == nullptr)
      break;  // out of memory: keep the tags copied so far
    store_tag(slot, src->tags[copied]);
  }
  dest->count = copied;
}

int y4m_xtag_count(const y4m_xtag_list_t *xtags) { return xtags->count; }

// The returned pointer is the list's own buffer: do not free it, and copy the text if it must
// outlive later changes to the list.
const char *y4m_xtag_get(const y4m_xtag_list_t *xtags, int n) {
  if (n < 0 || n >= xtags->count)
    return nullptr;
  return xtags->tags[n];
}

int y4m_xtag_add(y4m_xtag_list_t *xtags, const char *tag) {
  if (xtags->count >= Y4M_MAX_XTAGS)
    return Y4M_RESULT_TOO_MANY_XTAGS;
  // The slot just past the last tag may still own a buffer from an earlier removal, which is then
  // reused. count grows only after the text is stored, so a failed allocation leaves the list as
  // it was.
  char *slot = slot_buffer(xtags, xtags->count);
  if (slot == nullptr)
    return Y4M_RESULT_SYSTEM;
  store_tag(slot, tag);
  ++xtags->count;
  return Y4M_RESULT_OK;
}

int y4m_xtag_remove(y4m_xtag_list_t *xtags, int n) {
  if (n < 0 || n >= xtags->count)
    return Y4M_RESULT_RANGE;
  // Shifts the later pointers down and parks the removed one behind them. Removing 1 from A, B, C
  // gives A, C with B's buffer in slot 2 and count 2. Without the parking, slots 1 and 2 would
  // both point to C's buffer, which would then be released twice.
  char *removed = xtags->tags[n];
  for (int i = n; i < xtags->count - 1; ++i)
    xtags->tags[i] = xtags->tags[i + 1];
  xtags->tags[xtags->count - 1] = removed;  // kept allocated for reuse
  --xtags->count;
  return Y4M_RESULT_OK;
}

// Only the count is reset. The buffers stay owned by the list, so y4m_fini_xtag_list is still
// needed.
int y4m_xtag_clearlist(y4m_xtag_list_t *xtags) {
  xtags->count = 0;
  return Y4M_RESULT_OK;
}

// All or nothing: 20 tags plus 13 more exceed the 32 slots, and none is added. Buffers obtained
// before a failed allocation stay in their slots for later use, while count is unchanged.
int y4m_xtag_addlist(y4m_xtag_list_t *dest, const y4m_xtag_list_t *src) {
  if (dest->count + src->count > Y4M_MAX_XTAGS)
    return Y4M_RESULT_TOO_MANY_XTAGS;
  // Allocate every slot first so that a failure changes nothing.
  for (int i = 0; i < src->count; ++i)
    if (slot_buffer(dest, dest->count + i) == nullptr)
      return Y4M_RESULT_SYSTEM;
  for (int i = 0; i < src->count; ++i)
    store_tag(dest->tags[dest->count + i], src->tags[i]);
  dest->count += src->count;
  return Y4M_RESULT_OK;
}

// ---- stream info ----

void y4m_init_stream_info(y4m_stream_info_t *si) {
  if (si == nullptr)
    return;
  // The list must be initialised before the clear, which resets its count but leaves the tag
  // pointers untouched.
  y4m_init_xtag_list(&si->x_tags);
  y4m_clear_stream_info(si);
}

// Resets a description for reuse while keeping its tag buffers. It does not replace
// y4m_init_stream_info on raw storage.
void y4m_clear_stream_info(y4m_stream_info_t *si) {
  if (si == nullptr)
    return;
  si->width = Y4M_UNKNOWN;
  si->height = Y4M_UNKNOWN;
  si->interlace = Y4M_UNKNOWN;
  si->framerate = y4m_fps_UNKNOWN;
  si->sampleaspect = y4m_sar_UNKNOWN;
  // With extensions off, a stream that names no chroma counts as 4:2:0 JPEG; with them on, it
  // stays unknown. The int{} conversions give both branches one type, since the constants come
  // from different enums.
  si->chroma = feature_level > 0 ? int{Y4M_UNKNOWN} : int{Y4M_CHROMA_420JPEG};
  y4m_xtag_clearlist(&si->x_tags);
}

// dest must be initialised, because its tag slots are reused or filled as a deep copy. A plain
// struct assignment would make both descriptions own the same buffers.
void y4m_copy_stream_info(y4m_stream_info_t *dest, const y4m_stream_info_t *src) {
  if (dest == nullptr || src == nullptr)
    return;
  dest->width = src->width;
  dest->height = src->height;
  dest->interlace = src->interlace;
  dest->framerate = src->framerate;
  dest->sampleaspect = src->sampleaspect;
  dest->chroma = src->chroma;
  y4m_copy_xtag_list(&dest->x_tags, &src->x_tags);
}

void y4m_fini_stream_info(y4m_stream_info_t *si) {
  if (si == nullptr)
    return;
  y4m_fini_xtag_list(&si->x_tags);
}

void y4m_si_set_width(y4m_stream_info_t *si, int width) { si->width = width; }
int y4m_si_get_width(const y4m_stream_info_t *si) { return si->width; }
void y4m_si_set_height(y4m_stream_info_t *si, int height) { si->height = height; }
int y4m_si_get_height(const y4m_stream_info_t *si) { return si->height; }
void y4m_si_set_interlace(y4m_stream_info_t *si, int interlace) { si->interlace = interlace; }
int y4m_si_get_interlace(const y4m_stream_info_t *si) { return si->interlace; }
void y4m_si_set_framerate(y4m_stream_info_t *si, y4m_ratio_t framerate) {
  si->framerate = framerate;
}
y4m_ratio_t y4m_si_get_framerate(const y4m_stream_info_t *si) { return si->framerate; }
void y4m_si_set_sampleaspect(y4m_stream_info_t *si, y4m_ratio_t sar) { si->sampleaspect = sar; }
y4m_ratio_t y4m_si_get_sampleaspect(const y4m_stream_info_t *si) { return si->sampleaspect; }
void y4m_si_set_chroma(y4m_stream_info_t *si, int chroma_mode) { si->chroma = chroma_mode; }
int y4m_si_get_chroma(const y4m_stream_info_t *si) { return si->chroma; }
// Gives access to the live list inside si, not a copy, so changes made through it alter the stream
// description.
y4m_xtag_list_t *y4m_si_xtags(y4m_stream_info_t *si) { return &si->x_tags; }

int y4m_si_get_plane_count(const y4m_stream_info_t *si) {
  const chroma_mode_entry *mode = find_chroma_mode(si->chroma);
  return mode != nullptr ? mode->planes : Y4M_UNKNOWN;
}

int y4m_si_get_plane_width(const y4m_stream_info_t *si, int plane) {
  const chroma_mode_entry *mode = find_chroma_mode(si->chroma);
  if (mode == nullptr || plane < 0 || plane >= mode->planes)
    return Y4M_UNKNOWN;
  // Luma and alpha are not subsampled. An unset width passes through here as -1.
  if (plane == 0 || plane == 3)
    return si->width;
  // The negative test must precede the division, since -1 / 2 is 0 in C++ and an unknown width
  // would look like an empty plane. The division rounds down: width 5 with divisor 2 gives 2.
  return si->width < 0 ? Y4M_UNKNOWN : si->width / mode->x_divisor;
}

int y4m_si_get_plane_height(const y4m_stream_info_t *si, int plane) {
  const chroma_mode_entry *mode = find_chroma_mode(si->chroma);
  if (mode == nullptr || plane < 0 || plane >= mode->planes)
    return Y4M_UNKNOWN;
  // Same rule as for the width. In 4:1:1 a 720x480 frame has chroma planes of 180x480, as only x
  // is divided.
  if (plane == 0 || plane == 3)
    return si->height;
  return si->height < 0 ? Y4M_UNKNOWN : si->height / mode->y_divisor;
}

int y4m_si_get_plane_length(const y4m_stream_info_t *si, int plane) {
  const int64_t length = plane_length64(si, plane);
  // A length of 2147483648 (16384 x 131072) is one past INT32_MAX and is reported as unknown
  // instead of wrapping to a negative int.
  return length >= 0 && length <= INT32_MAX ? static_cast<int>(length) : Y4M_UNKNOWN;
}

int y4m_si_get_framelength(const y4m_stream_info_t *si) {
  const int planes = y4m_si_get_plane_count(si);
  if (planes < 0)
    return Y4M_UNKNOWN;
  // Summed in 64 bits and range-checked once at the end. For 720x480 in 4:2:0 this is 345600 +
  // 86400 + 86400 = 518400. One unknown plane makes the whole frame unknown.
  int64_t total = 0;
  for (int plane = 0; plane < planes; ++plane) {
    const int64_t length = plane_length64(si, plane);
    if (length < 0)
      return Y4M_UNKNOWN;
    total += length;
  }
  return total <= INT32_MAX ? static_cast<int>(total) : Y4M_UNKNOWN;
}

bool y4m_compare_stream_info(const y4m_stream_info_t *a, const y4m_stream_info_t *b) {
  // Ratios are compared part by part, not by value, so 50:2 differs from 25:1 unless both were
  // reduced first.
  if (a->width != b->width || a->height != b->height || a->interlace != b->interlace ||
      !y4m_ratio_eql(a->framerate, b->framerate) ||
      !y4m_ratio_eql(a->sampleaspect, b->sampleaspect) || a->chroma != b->chroma ||
      a->x_tags.count != b->x_tags.count)
    return false;
  // Looks up each tag of a anywhere in b, so the same tags in a different order still match. The
  // comparison is case-sensitive.
  for (int i = 0; i < a->x_tags.count; ++i) {
    bool found = false;
    for (int j = 0; j < b->x_tags.count && !found; ++j)
      found = strncmp(a->x_tags.tags[i], b->x_tags.tags[j], Y4M_MAX_XTAG_SIZE) == 0;
    if (!found)
      return false;
  }
  return true;
}

// ---- frame info ----

void y4m_init_frame_info(y4m_frame_info_t *fi) {
  if (fi == nullptr)
    return;
  y4m_init_xtag_list(&fi->x_tags);
  y4m_clear_frame_info(fi);
}

// Unknown values here mean the frame carries no interlacing details yet. As with streams, tag
// buffers are kept for the next frame.
void y4m_clear_frame_info(y4m_frame_info_t *fi) {
  if (fi == nullptr)
    return;
  fi->spatial = Y4M_UNKNOWN;
  fi->temporal = Y4M_UNKNOWN;
  fi->presentation = Y4M_UNKNOWN;
  y4m_xtag_clearlist(&fi->x_tags);
}

// Needs an initialised dest and copies the tag texts, so the two frame infos can be finalised
// independently.
void y4m_copy_frame_info(y4m_frame_info_t *dest, const y4m_frame_info_t *src) {
  if (dest == nullptr || src == nullptr)
    return;
  dest->spatial = src->spatial;
  dest->temporal = src->temporal;
  dest->presentation = src->presentation;
  y4m_copy_xtag_list(&dest->x_tags, &src->x_tags);
}

void y4m_fini_frame_info(y4m_frame_info_t *fi) {
  if (fi == nullptr)
    return;
  y4m_fini_xtag_list(&fi->x_tags);
}

void y4m_fi_set_presentation(y4m_frame_info_t *fi, int pres) { fi->presentation = pres; }
int y4m_fi_get_presentation(const y4m_frame_info_t *fi) { return fi->presentation; }
void y4m_fi_set_temporal(y4m_frame_info_t *fi, int sampling) { fi->temporal = sampling; }
int y4m_fi_get_temporal(const y4m_frame_info_t *fi) { return fi->temporal; }
void y4m_fi_set_spatial(y4m_frame_info_t *fi, int sampling) { fi->spatial = sampling; }
int y4m_fi_get_spatial(const y4m_frame_info_t *fi) { return fi->spatial; }
y4m_xtag_list_t *y4m_fi_xtags(y4m_frame_info_t *fi) { return &fi->x_tags; }

// ---- chroma modes and errors ----

int y4m_chroma_parse_keyword(const char *s) {
  // The row index is itself the mode code. Case is ignored but the whole keyword must match, so
  // "420JPEG" gives 0 while plain "420" gives Y4M_UNKNOWN.
  for (int code = 0; code < num_chroma_modes; ++code)
    if (strcasecmp(s, chroma_modes[code].keyword) == 0)
      return code;
  return Y4M_UNKNOWN;
}

const char *y4m_chroma_keyword(int chroma_mode) {
  const chroma_mode_entry *mode = find_chroma_mode(chroma_mode);
  return mode != nullptr ? mode->keyword : nullptr;
}

const char *y4m_chroma_description(int chroma_mode) {
  const chroma_mode_entry *mode = find_chroma_mode(chroma_mode);
  return mode != nullptr ? mode->description : nullptr;
}

// Chroma samples per luma sample horizontally: 1:4 for 4:1:1 and 1:1 for 4:4:4. An unknown mode
// gives 0:0, the unknown ratio, so check for it before dividing.
y4m_ratio_t y4m_chroma_ss_x_ratio(int chroma_mode) {
  const chroma_mode_entry *mode = find_chroma_mode(chroma_mode);
  return mode != nullptr ? y4m_ratio_t{1, mode->x_divisor} : y4m_ratio_t{0, 0};
}

y4m_ratio_t y4m_chroma_ss_y_ratio(int chroma_mode) {
  const chroma_mode_entry *mode = find_chroma_mode(chroma_mode);
  return mode != nullptr ? y4m_ratio_t{1, mode->y_divisor} : y4m_ratio_t{0, 0};
}

// Returns string literals, so the caller must not free or modify them. A new Y4M_RESULT_* code
// needs a case here, or it is reported as unknown.
const char *y4m_strerr(int err) {
  switch (err) {
    case Y4M_RESULT_OK: return "no error";
    case Y4M_RESULT_RANGE: return "parameter out of range";
    case Y4M_RESULT_SYSTEM: return "system error (failed read/write)";
    case Y4M_RESULT_HEADER: return "bad stream or frame header";
    case Y4M_RESULT_BADTAG: return "unknown header tag";
    case Y4M_RESULT_MAGIC: return "bad header magic";
    case Y4M_RESULT_EOF: return "end-of-file";
    case Y4M_RESULT_TOO_MANY_XTAGS: return "too many xtags";
    case Y4M_RESULT_UNEXPECTED_EOF: return "stream ended unexpectedly (EOF)";
    case Y4M_RESULT_UNSUPPORTED: return "stream requires unsupported features";
    case Y4M_RESULT_NO_INTERLACE_TAG:
      return "frame of a mixed-interlace stream has no interlace tag (Ixx)";
    default: return "unknown error code";
  }
}
