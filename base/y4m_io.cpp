// Reading and writing of YUV4MPEG2 stream headers, frame headers, frames and
// fields, over callbacks and over file descriptors.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "quarn_logging.h"
#include "y4m_internal.h"
#include "yuv4mpeg.h"

namespace {

// Turns a byte stream into stream info, frame info and plane buffers, and back again. The
// descriptor functions at the end wrap a file descriptor in callbacks and hand over to the _cb
// functions, which do the work. A header is read into a line buffer, split into tags in place and
// checked; plane data then follows with sizes computed from the stream info, so that info must be
// filled in before any frame is handled. Read callbacks return 0 when everything arrived, a
// positive count of missing bytes at end of input and a negative value on failure. The only state
// kept between calls is the per-thread refused tag.
const char kStreamMagic[] = "YUV4MPEG2";
constexpr size_t kStreamMagicLength = sizeof kStreamMagic - 1;
const char kFrameMagic[] = "FRAME";
constexpr size_t kFrameMagicLength = sizeof kFrameMagic - 1;
// Lines of a pair are moved through a scratch buffer of this size.
constexpr int kScratchSize = 32768;

// The token y4m_refused_tag() names; per thread, like the reads it describes.
thread_local char refused_tag[Y4M_LINE_MAX + 1];

// strncpy adds no terminator when the token fills the whole count, hence the explicit one. The
// text is copied because the token points into a line buffer on the caller's stack.
void refuse_tag(const char *token) {
  strncpy(refused_tag, token, Y4M_LINE_MAX);
  refused_tag[Y4M_LINE_MAX] = '\0';
}

// ---- descriptor callbacks ----

int fd_of(void *data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }

int fd_read_cb(void *data, void *buf, size_t len) { return y4m_read(fd_of(data), buf, len); }
int fd_write_cb(void *data, const void *buf, size_t len) {
  return y4m_write(fd_of(data), buf, len);
}

// The descriptor number itself travels in the data pointer, so there is nothing to allocate or
// free, and the descriptor stays open and owned by the caller.
y4m_cb_reader_t fd_reader(int fd) {
  return {reinterpret_cast<void *>(static_cast<intptr_t>(fd)), fd_read_cb};
}
y4m_cb_writer_t fd_writer(int fd) {
  return {reinterpret_cast<void *>(static_cast<intptr_t>(fd)), fd_write_cb};
}

// ---- header lines ----

// Reads bytes one at a time after the `have` bytes already in `line`, up to
// a newline (replaced by the terminator) or until Y4M_LINE_MAX bytes are in
// the line. Sets *complete when the newline was found.
int read_line(y4m_cb_reader_t *fd, char (&line)[Y4M_LINE_MAX + 1], int have, bool *complete) {
  *complete = false;
  // The frame header reader hands over six bytes it has already taken, and a short line can end
  // within them.
  for (int i = 0; i < have; ++i) {
    if (line[i] == '\n') {
      line[i] = '\0';
      *complete = true;
      return Y4M_RESULT_OK;
    }
  }
  // One byte per call, because plane data may follow the newline directly and a byte read too far
  // could not be handed back.
  for (int i = have; i < Y4M_LINE_MAX; ++i) {
    // End of input inside a line counts as a failure too: any non-zero result ends the read.
    if (fd->read(fd->data, &line[i], 1) != 0)
      return Y4M_RESULT_SYSTEM;
    if (line[i] == '\n') {
      line[i] = '\0';
      *complete = true;
      return Y4M_RESULT_OK;
    }
  }
  // A full buffer without a newline still returns OK, with *complete left false; the callers
  // decide which error that is.
  line[Y4M_LINE_MAX] = '\0';
  return Y4M_RESULT_OK;
}

// A whole decimal field from 1 to Y4M_MAX_DIMENSION; anything else is out of range.
int parse_dimension(const char *value, int *out) {
  // Every parser failure becomes a range error, and *out is written only on success.
  int64_t parsed = 0;
  if (y4m_parse_decimal(value, 1, Y4M_MAX_DIMENSION, &parsed) != Y4M_RESULT_OK)
    return Y4M_RESULT_RANGE;
  *out = static_cast<int>(parsed);
  return Y4M_RESULT_OK;
}

// A frame rate or sample aspect: 0:0 (unknown) or two positive parts. A zero
// or negative part describes no video, so it is refused like a wrapped one.
int parse_header_ratio(const char *value, y4m_ratio_t *out) {
  // Parsed into a local, so a refused ratio leaves *out as it was. 0:0 passes, while 0:5, 5:0 and
  // -1:1 are refused.
  y4m_ratio_t parsed;
  if (y4m_parse_ratio(&parsed, value) != Y4M_RESULT_OK)
    return Y4M_RESULT_RANGE;
  const bool unknown = parsed.n == 0 && parsed.d == 0;
  if (!unknown && (parsed.n <= 0 || parsed.d <= 0))
    return Y4M_RESULT_RANGE;
  *out = parsed;
  return Y4M_RESULT_OK;
}

// Case matters, and a bare 'I' tag passes the terminator here, which gives Y4M_UNKNOWN like any
// other unlisted letter.
int interlace_from_letter(char letter) {
  switch (letter) {
    case 'p': return Y4M_ILACE_NONE;
    case 't': return Y4M_ILACE_TOP_FIRST;
    case 'b': return Y4M_ILACE_BOTTOM_FIRST;
    case 'm': return Y4M_ILACE_MIXED;
    default: return Y4M_UNKNOWN;
  }
}

// The inverse of interlace_from_letter; the '?' written for an unknown value reads back as
// Y4M_UNKNOWN.
char interlace_letter(int interlace) {
  switch (interlace) {
    case Y4M_ILACE_NONE: return 'p';
    case Y4M_ILACE_TOP_FIRST: return 't';
    case Y4M_ILACE_BOTTOM_FIRST: return 'b';
    case Y4M_ILACE_MIXED: return 'm';
    default: return '?';
  }
}

// Two rules hang on this set: which chroma modes pass at the base feature level, and which mixed
// frames must state their spatial sampling.
bool is_420(int chroma) {
  return chroma == Y4M_CHROMA_420JPEG || chroma == Y4M_CHROMA_420MPEG2 ||
         chroma == Y4M_CHROMA_420PALDV;
}

// Streams beyond the base feature level need y4m_accept_extensions(1).
bool needs_extensions(const y4m_stream_info_t *si) {
  // At level 0 or below, a 4:2:2 stream or a mixed one is held back, while 4:2:0 with fixed
  // interlacing passes.
  return y4m_feature_level() <= 0 && (!is_420(si->chroma) || si->interlace == Y4M_ILACE_MIXED);
}

// A tag of a kind this library does not know is kept among the extra tags
// (with a warning) unless unknown tags are refused.
int keep_unknown_tag(y4m_xtag_list_t *tags, const char *token, bool stream_header) {
  if (!y4m_unknown_tags_allowed())
    return Y4M_RESULT_BADTAG;
  // The warning is logged whatever the add returned; the add's result is what reaches the caller.
  const int err = y4m_xtag_add(tags, token);
  if (stream_header)
    quarn_warn("Unknown stream tag encountered:  '%s'", token);
  else
    quarn_warn("Unknown frame tag encountered:  '%s'", token);
  return err;
}

// Parses the tags of a stream header line (after the magic) into si.
int parse_stream_tags(char *tags, y4m_stream_info_t *si) {
  // strtok_r overwrites the separators in the line, so the line cannot be parsed twice. It skips
  // runs of spaces, so a token has at least one character and token + 1 is at worst the
  // terminator.
  char *save = nullptr;
  for (char *token = strtok_r(tags, " ", &save); token != nullptr;
       token = strtok_r(nullptr, " ", &save)) {
    const char *value = token + 1;
    int err = Y4M_RESULT_OK;
    switch (token[0]) {
      case 'W': err = parse_dimension(value, &si->width); break;
      case 'H': err = parse_dimension(value, &si->height); break;
      case 'F': err = parse_header_ratio(value, &si->framerate); break;
      case 'A': err = parse_header_ratio(value, &si->sampleaspect); break;
      // An unlisted letter is not an error here; the interlacing is just left unknown.
      case 'I': si->interlace = interlace_from_letter(value[0]); break;
      case 'C':
        // An unrecognised keyword has to fail at once. After the loop, an unknown chroma means
        // that no 'C' tag was given, and it would silently turn into the default.
        si->chroma = y4m_chroma_parse_keyword(value);
        if (si->chroma == Y4M_UNKNOWN)
          err = Y4M_RESULT_HEADER;
        break;
      // The token is stored with its leading 'X', since the writer puts out stored tags exactly as
      // they are.
      case 'X': err = y4m_xtag_add(&si->x_tags, token); break;
      default: err = keep_unknown_tag(&si->x_tags, token, true); break;
    }
    if (err != Y4M_RESULT_OK) {
      refuse_tag(token);
      return err;
    }
  }
  // The default must come before needs_extensions(), which would take an unknown chroma for a mode
  // outside 4:2:0 and refuse the stream.
  if (si->chroma == Y4M_UNKNOWN)
    si->chroma = Y4M_CHROMA_420JPEG;
  // Only the two dimensions are mandatory; frame rate, aspect and interlacing may stay unknown.
  if (si->width == Y4M_UNKNOWN || si->height == Y4M_UNKNOWN)
    return Y4M_RESULT_HEADER;
  if (needs_extensions(si))
    return Y4M_RESULT_UNSUPPORTED;
  return Y4M_RESULT_OK;
}

// Reads the rest of a stream header line whose first `have` bytes are in
// `line`, and parses it into si (cleared first).
int read_stream_header_line(y4m_cb_reader_t *fd, y4m_stream_info_t *si,
                            char (&line)[Y4M_LINE_MAX + 1], int have) {
  y4m_clear_stream_info(si);
  bool complete = false;
  const int err = read_line(fd, line, have, &complete);
  if (err != Y4M_RESULT_OK)
    return err;
  // The magic is tested before completeness, so input of some other format with no early newline
  // is reported as bad magic and not as a bad header.
  if (strncmp(line, kStreamMagic, kStreamMagicLength) != 0)
    return Y4M_RESULT_MAGIC;
  if (!complete)
    return Y4M_RESULT_HEADER;
  return parse_stream_tags(line + kStreamMagicLength, si);
}

// Appends " tag" for every tag and the newline; false if the line would
// grow beyond Y4M_LINE_MAX bytes, newline included.
bool append_tags_and_newline(char (&line)[Y4M_LINE_MAX + 1], const y4m_xtag_list_t *xtags) {
  // Expects a terminated line and tracks its length from there, which saves searching for the end
  // again for every tag.
  size_t used = strlen(line);
  for (int i = 0; i < xtags->count; ++i) {
    const size_t tag_length = strlen(xtags->tags[i]);
    // Counts the space, the tag and the final newline. With 10 bytes used, a 4-byte tag needs 16.
    // The terminator has the extra byte of the array to itself.
    if (used + 1 + tag_length + 1 > Y4M_LINE_MAX)
      return false;
    line[used++] = ' ';
    memcpy(line + used, xtags->tags[i], tag_length);
    used += tag_length;
  }
  // Matters when there are no tags: the text may already fill the line and leave no room for the
  // newline.
  if (used + 1 > Y4M_LINE_MAX)
    return false;
  line[used++] = '\n';
  line[used] = '\0';
  return true;
}

// The line goes out in one call without its terminator.
int write_line(y4m_cb_writer_t *fd, const char *line) {
  return fd->write(fd->data, line, strlen(line)) == 0 ? Y4M_RESULT_OK : Y4M_RESULT_SYSTEM;
}

// ---- frame header tags ----

int presentation_from_char(char c) {
  // The default is negative so that the caller can tell it from a valid presentation with a single
  // sign test.
  switch (c) {
    case 't': return Y4M_PRESENT_TOP_FIRST;
    case 'T': return Y4M_PRESENT_TOP_FIRST_RPT;
    case 'b': return Y4M_PRESENT_BOTTOM_FIRST;
    case 'B': return Y4M_PRESENT_BOTTOM_FIRST_RPT;
    case '1': return Y4M_PRESENT_PROG_SINGLE;
    case '2': return Y4M_PRESENT_PROG_DOUBLE;
    case '3': return Y4M_PRESENT_PROG_TRIPLE;
    default: return -2;
  }
}

// The characters are indexed by the presentation value, so their order must follow the numeric
// order of the constants for a written letter to read back as the same presentation.
char presentation_char(int presentation) {
  static const char chars[] = "tTbB123";
  return presentation >= 0 && presentation <= 6 ? chars[presentation] : '?';
}

// A '?' is accepted back by parse_frame_interlace_tag for spatial sampling, but not for temporal.
char sampling_char(int sampling) {
  switch (sampling) {
    case Y4M_SAMPLING_PROGRESSIVE: return 'p';
    case Y4M_SAMPLING_INTERLACED: return 'i';
    default: return '?';
  }
}

// The frame's 'I' tag: presentation, temporal and spatial, three characters.
int parse_frame_interlace_tag(const char *value, y4m_frame_info_t *fi) {
  // The exact length lets the three characters be indexed without further tests. "tip" means top
  // field first, interlaced in time, progressive in space.
  if (strlen(value) != 3)
    return Y4M_RESULT_BADTAG;
  const int presentation = presentation_from_char(value[0]);
  if (presentation < 0)
    return Y4M_RESULT_BADTAG;
  int temporal, spatial;
  switch (value[1]) {
    case 'i': temporal = Y4M_SAMPLING_INTERLACED; break;
    case 'p': temporal = Y4M_SAMPLING_PROGRESSIVE; break;
    default: return Y4M_RESULT_BADTAG;
  }
  switch (value[2]) {
    case 'i': spatial = Y4M_SAMPLING_INTERLACED; break;
    case 'p': spatial = Y4M_SAMPLING_PROGRESSIVE; break;
    case '?': spatial = Y4M_UNKNOWN; break;
    default: return Y4M_RESULT_BADTAG;
  }
  // Stored only once all three characters have passed, so a refused tag leaves these fields
  // untouched.
  fi->presentation = presentation;
  fi->temporal = temporal;
  fi->spatial = spatial;
  return Y4M_RESULT_OK;
}

// Splits the line in place like parse_stream_tags, but checks 'I' tags against the stream the
// frame belongs to.
int parse_frame_tags(char *tags, const y4m_stream_info_t *si, y4m_frame_info_t *fi) {
  char *save = nullptr;
  for (char *token = strtok_r(tags, " ", &save); token != nullptr;
       token = strtok_r(nullptr, " ", &save)) {
    int err = Y4M_RESULT_OK;
    switch (token[0]) {
      case 'I':
        // The feature level is tested first, so at the base level an 'I' tag gives
        // Y4M_RESULT_UNSUPPORTED whatever the stream's interlacing.
        if (y4m_feature_level() <= 0)
          return Y4M_RESULT_UNSUPPORTED;
        if (si->interlace != Y4M_ILACE_MIXED)
          return Y4M_RESULT_BADTAG;
        err = parse_frame_interlace_tag(token + 1, fi);
        break;
      case 'X': err = y4m_xtag_add(&fi->x_tags, token); break;
      default: err = keep_unknown_tag(&fi->x_tags, token, false); break;
    }
    if (err != Y4M_RESULT_OK) {
      refuse_tag(token);
      return err;
    }
  }
  return Y4M_RESULT_OK;
}

// The stream's interlacing decides the frame's, except in mixed streams.
int complete_frame_info(const y4m_stream_info_t *si, y4m_frame_info_t *fi) {
  // In the three fixed modes the values are overwritten without a look at what fi held before.
  switch (si->interlace) {
    case Y4M_ILACE_NONE:
      fi->spatial = fi->temporal = Y4M_SAMPLING_PROGRESSIVE;
      fi->presentation = Y4M_PRESENT_PROG_SINGLE;
      break;
    case Y4M_ILACE_TOP_FIRST:
      fi->spatial = fi->temporal = Y4M_SAMPLING_INTERLACED;
      fi->presentation = Y4M_PRESENT_TOP_FIRST;
      break;
    case Y4M_ILACE_BOTTOM_FIRST:
      fi->spatial = fi->temporal = Y4M_SAMPLING_INTERLACED;
      fi->presentation = Y4M_PRESENT_BOTTOM_FIRST;
      break;
    case Y4M_ILACE_MIXED:
      // Only the 'I' tag sets these, and it sets them together.
      if (fi->presentation == Y4M_UNKNOWN || fi->temporal == Y4M_UNKNOWN)
        return Y4M_RESULT_NO_INTERLACE_TAG;
      // A '?' for spatial sampling is tolerated unless chroma is 4:2:0: there the chroma lines are
      // halved vertically, and how they belong to luma lines depends on whether that was done per
      // frame or per field.
      if (fi->spatial == Y4M_UNKNOWN && is_420(si->chroma))
        return Y4M_RESULT_HEADER;
      break;
    // Unknown interlacing leaves the frame's values as they are and is not an error.
    default:
      break;
  }
  return Y4M_RESULT_OK;
}

// ---- frame and field data ----

// The size of every plane, or Y4M_RESULT_RANGE when one is unknown or the
// frame is larger than a stream header may describe.
int plane_geometry(const y4m_stream_info_t *si, int *planes, int widths[], int heights[]) {
  *planes = y4m_si_get_plane_count(si);
  // The plane count must be checked before the loop, since the callers' arrays have room for
  // Y4M_MAX_PLANES entries.
  if (*planes < 1 || *planes > Y4M_MAX_PLANES || si->width < 1 ||
      si->width > Y4M_MAX_DIMENSION || si->height < 1 || si->height > Y4M_MAX_DIMENSION)
    return Y4M_RESULT_RANGE;
  for (int p = 0; p < *planes; ++p) {
    widths[p] = y4m_si_get_plane_width(si, p);
    heights[p] = y4m_si_get_plane_height(si, p);
  }
  return Y4M_RESULT_OK;
}

// Where line `line` of a plane lives: even lines in the upper field, odd in the lower.
inline uint8_t *field_line(uint8_t *upper, uint8_t *lower, int width, int line) {
  return (line % 2 == 0 ? upper : lower) + static_cast<size_t>(line / 2) * width;
}

// Gives the buffer back on every way out of the owning function. The allocation can fail, so users
// test data first. A copy would release the same block twice, so it must stay in one place.
struct scratch_buffer {
  uint8_t *data = static_cast<uint8_t *>(y4m_alloc(kScratchSize));
  ~scratch_buffer() {
    if (data != nullptr)
      y4m_release(data);
  }
};

// Reads a plane's lines into its two fields, in chunks of whole line pairs.
// Reads never go beyond the plane, so a pipe is left at the next plane.
int read_plane_fields(y4m_cb_reader_t *fd, uint8_t *scratch, int width, int height,
                      uint8_t *upper, uint8_t *lower) {
  if (width == 0 || height == 0)
    return Y4M_RESULT_OK;  // chroma of a 1-pixel-wide or -high 4:2:0 stream
  const int pair_bytes = 2 * width;
  // A pair that cannot share the buffer is read line by line straight into the fields. pair_bytes
  // is even, so this starts at width 16384; width 16383 needs 32766 bytes and still goes through
  // the buffer.
  if (pair_bytes >= kScratchSize - 1) {
    for (int line = 0; line < height; ++line)
      if (fd->read(fd->data, field_line(upper, lower, width, line), width) != 0)
        return Y4M_RESULT_SYSTEM;
    return Y4M_RESULT_OK;
  }
  int line = 0;
  while (line < height) {
    // The remaining bytes of the plane, in 64 bits because width times height may exceed int.
    int64_t chunk = static_cast<int64_t>(width) * (height - line);
    // Rounded down to whole pairs: for width 720 a pair takes 1440 bytes, 32768 % 1440 is 1088,
    // and the chunk becomes 31680 bytes or 44 lines. A last chunk that fits is taken whole,
    // including a single odd line.
    if (chunk > kScratchSize)
      chunk = kScratchSize - kScratchSize % pair_bytes;
    if (fd->read(fd->data, scratch, static_cast<size_t>(chunk)) != 0)
      return Y4M_RESULT_SYSTEM;
    // The chunk is a multiple of width, so src meets the end exactly; line goes on counting across
    // chunks and keeps choosing the right field.
    for (const uint8_t *src = scratch; src < scratch + chunk; src += width, ++line)
      memcpy(field_line(upper, lower, width, line), src, width);
  }
  return Y4M_RESULT_OK;
}

int write_plane_fields(y4m_cb_writer_t *fd, uint8_t *scratch, int width, int height,
                       uint8_t *upper, uint8_t *lower) {
  if (width == 0 || height == 0)
    return Y4M_RESULT_OK;
  // The same limit as in read_plane_fields: wide lines are written directly from their fields.
  if (2 * width >= kScratchSize - 1) {
    for (int line = 0; line < height; ++line)
      if (fd->write(fd->data, field_line(upper, lower, width, line), width) != 0)
        return Y4M_RESULT_SYSTEM;
    return Y4M_RESULT_OK;
  }
  int used = 0;
  for (int line = 0; line < height; ++line) {
    // Room is checked only on even lines, but for two lines, so the odd line that follows fits as
    // well. At width 720 the buffer is flushed at 31680 bytes, because 31680 + 1440 is more than
    // 32768.
    if (line % 2 == 0 && used + 2 * width > kScratchSize) {
      if (fd->write(fd->data, scratch, used) != 0)
        return Y4M_RESULT_SYSTEM;
      used = 0;
    }
    memcpy(scratch + used, field_line(upper, lower, width, line), width);
    used += width;
  }
  // Whatever the loop left in the buffer; without this the end of the plane would be lost.
  if (used > 0 && fd->write(fd->data, scratch, used) != 0)
    return Y4M_RESULT_SYSTEM;
  return Y4M_RESULT_OK;
}

const char *interlace_log_text(int interlace) {
  switch (interlace) {
    case Y4M_ILACE_NONE: return "none/progressive";
    case Y4M_ILACE_TOP_FIRST: return "top-field-first";
    case Y4M_ILACE_BOTTOM_FIRST: return "bottom-field-first";
    case Y4M_ILACE_MIXED: return "mixed-mode";
    default: return "anyone's guess";
  }
}

}  // namespace

// ---- descriptor I/O ----

int y4m_read(int fd, void *buf, size_t len) {
  // Loops because read() may return less than asked for, as on a pipe. The result is 0 when
  // everything arrived, otherwise the number of missing bytes: positive at end of input, negative
  // on an error. Asking for 6 and getting 2 before the end returns 4.
  uint8_t *p = static_cast<uint8_t *>(buf);
  while (len > 0) {
    const ssize_t n = read(fd, p, len);
    if (n == 0)
      return static_cast<int>(len);
    if (n < 0) {
      // Interrupted by a signal before any byte was moved: try again with the same position and
      // length.
      if (errno == EINTR)
        continue;
      return -static_cast<int>(len);
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Continues after partial writes. A failure returns the unwritten count negated; unlike y4m_read,
// no positive result exists.
int y4m_write(int fd, const void *buf, size_t len) {
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -static_cast<int>(len);
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// ---- stream headers ----

const char *y4m_refused_tag() { return refused_tag; }

int y4m_read_stream_header_cb(y4m_cb_reader_t *fd, y4m_stream_info_t *si) {
  // Cleared first, so that a tag refused in an earlier call is not reported for this one.
  refused_tag[0] = '\0';
  char line[Y4M_LINE_MAX + 1];
  return read_stream_header_line(fd, si, line, 0);
}

int y4m_write_stream_header_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si) {
  // Chroma without a keyword cannot be described in a header, so it is refused before anything is
  // written.
  const char *keyword = y4m_chroma_keyword(si->chroma);
  if (keyword == nullptr)
    return Y4M_RESULT_HEADER;
  if (needs_extensions(si))
    return Y4M_RESULT_UNSUPPORTED;
  // Local copies are reduced; the caller's ratios stay as they were.
  y4m_ratio_t rate = si->framerate, aspect = si->sampleaspect;
  y4m_ratio_reduce(&rate);
  y4m_ratio_reduce(&aspect);
  char line[Y4M_LINE_MAX + 1];
  const int length = snprintf(line, sizeof line, "%s W%d H%d F%d:%d I%c A%d:%d C%s", kStreamMagic,
                              si->width, si->height, rate.n, rate.d,
                              interlace_letter(si->interlace), aspect.n, aspect.d, keyword);
  // snprintf returns the length it wanted, so a cut line shows up here. A length of exactly
  // Y4M_LINE_MAX passes, but then fails below for want of room for the newline.
  if (length < 0 || length > Y4M_LINE_MAX)
    return Y4M_RESULT_HEADER;
  if (!append_tags_and_newline(line, &si->x_tags))
    return Y4M_RESULT_HEADER;
  return write_line(fd, line);
}

// ---- frame headers ----

int y4m_read_frame_header_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si,
                             y4m_frame_info_t *fi) {
  refused_tag[0] = '\0';
  // One pass per header line; only an accepted repetition of the stream header leads to another
  // pass.
  for (;;) {
    y4m_clear_frame_info(fi);
    char line[Y4M_LINE_MAX + 1];
    // Six bytes, the magic and the character after it, are the length of the shortest frame
    // header, "FRAME\n", so nothing beyond it is consumed.
    const int missing = fd->read(fd->data, line, kFrameMagicLength + 1);
    if (missing < 0)
      return Y4M_RESULT_SYSTEM;
    // All six bytes missing is a regular end between frames; one to five missing means that the
    // input broke off inside a header.
    if (missing == static_cast<int>(kFrameMagicLength + 1))
      return Y4M_RESULT_EOF;
    if (missing > 0)
      return Y4M_RESULT_UNEXPECTED_EOF;

    if (strncmp(line, kFrameMagic, kFrameMagicLength) != 0) {
      // Streams written one after another repeat their header: accept a
      // repetition of ours and go on with the next frame.
      y4m_stream_info_t repeated;
      y4m_init_stream_info(&repeated);
      // The six bytes already taken are the start of this line, so they are passed on as already
      // read. Input that is neither kind of header comes back from here as bad magic.
      int err = read_stream_header_line(fd, &repeated, line, kFrameMagicLength + 1);
      if (err == Y4M_RESULT_OK && !y4m_compare_stream_info(si, &repeated))
        err = Y4M_RESULT_HEADER;
      // Released before the result is looked at, so that both outcomes free the tags.
      y4m_fini_stream_info(&repeated);
      if (err != Y4M_RESULT_OK)
        return err;
      continue;
    }

    const char separator = line[kFrameMagicLength];
    // A bare header has no tags, which is an error in a mixed stream because only an 'I' tag can
    // tell how the frame is interlaced.
    if (separator == '\n')
      return si->interlace == Y4M_ILACE_MIXED ? Y4M_RESULT_NO_INTERLACE_TAG : Y4M_RESULT_OK;
    // Rejects words that merely begin with the magic, such as "FRAMES".
    if (separator != ' ')
      return Y4M_RESULT_MAGIC;

    bool complete = false;
    // Starts again at the front of the buffer: the magic is done with, and the line now holds only
    // tags.
    int err = read_line(fd, line, 0, &complete);
    if (err != Y4M_RESULT_OK)
      return err;
    if (!complete)
      return Y4M_RESULT_HEADER;
    err = parse_frame_tags(line, si, fi);
    if (err != Y4M_RESULT_OK)
      return err;
    // Must follow the tags, because in a mixed stream it checks what the 'I' tag has set.
    return complete_frame_info(si, fi);
  }
}

int y4m_write_frame_header_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si,
                              const y4m_frame_info_t *fi) {
  char line[Y4M_LINE_MAX + 1];
  // The 'I' tag is written for mixed streams only, just as the reader refuses it elsewhere. It
  // brings the line to ten characters, as in "FRAME Itip", before the extra tags.
  if (si->interlace == Y4M_ILACE_MIXED) {
    if (y4m_feature_level() <= 0)
      return Y4M_RESULT_UNSUPPORTED;
    snprintf(line, sizeof line, "%s I%c%c%c", kFrameMagic, presentation_char(fi->presentation),
             sampling_char(fi->temporal), sampling_char(fi->spatial));
  } else {
    snprintf(line, sizeof line, "%s", kFrameMagic);
  }
  if (!append_tags_and_newline(line, &fi->x_tags))
    return Y4M_RESULT_HEADER;
  return write_line(fd, line);
}

// ---- frames ----

int y4m_read_frame_data_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si,
                           y4m_frame_info_t * /*fi*/, uint8_t *const *frame) {
  int planes, widths[Y4M_MAX_PLANES], heights[Y4M_MAX_PLANES];
  const int err = plane_geometry(si, &planes, widths, heights);
  if (err != Y4M_RESULT_OK)
    return err;
  for (int p = 0; p < planes; ++p) {
    const size_t length = static_cast<size_t>(widths[p]) * heights[p];
    // Planes follow one another without padding. Empty planes are skipped, and end of input inside
    // a plane is reported as Y4M_RESULT_SYSTEM, not as an end of file.
    if (length > 0 && fd->read(fd->data, frame[p], length) != 0)
      return Y4M_RESULT_SYSTEM;
  }
  return Y4M_RESULT_OK;
}

int y4m_read_frame_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                      uint8_t *const *frame) {
  // Any header result other than OK, the regular end of the stream included, returns before the
  // frame buffers are touched.
  const int err = y4m_read_frame_header_cb(fd, si, fi);
  if (err != Y4M_RESULT_OK)
    return err;
  return y4m_read_frame_data_cb(fd, si, fi, frame);
}

int y4m_write_frame_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si,
                       const y4m_frame_info_t *fi, uint8_t *const *frame) {
  int planes, widths[Y4M_MAX_PLANES], heights[Y4M_MAX_PLANES];
  // The geometry is checked before the header goes out, so a refused size leaves the output
  // unchanged.
  int err = plane_geometry(si, &planes, widths, heights);
  if (err != Y4M_RESULT_OK)
    return err;
  err = y4m_write_frame_header_cb(fd, si, fi);
  if (err != Y4M_RESULT_OK)
    return err;
  for (int p = 0; p < planes; ++p) {
    const size_t length = static_cast<size_t>(widths[p]) * heights[p];
    if (length > 0 && fd->write(fd->data, frame[p], length) != 0)
      return Y4M_RESULT_SYSTEM;
  }
  return Y4M_RESULT_OK;
}

// ---- fields ----

int y4m_read_fields_data_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si,
                            y4m_frame_info_t * /*fi*/, uint8_t *const *upper_field,
                            uint8_t *const *lower_field) {
  int planes, widths[Y4M_MAX_PLANES], heights[Y4M_MAX_PLANES];
  int err = plane_geometry(si, &planes, widths, heights);
  if (err != Y4M_RESULT_OK)
    return err;
  // Allocated once and shared by all planes, before any data is read, so a failed allocation
  // consumes no input.
  scratch_buffer scratch;
  if (scratch.data == nullptr)
    return Y4M_RESULT_SYSTEM;
  // Stops at the first failing plane and keeps its error.
  for (int p = 0; p < planes && err == Y4M_RESULT_OK; ++p)
    err = read_plane_fields(fd, scratch.data, widths[p], heights[p], upper_field[p],
                            lower_field[p]);
  return err;
}

int y4m_read_fields_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                       uint8_t *const *upper_field, uint8_t *const *lower_field) {
  const int err = y4m_read_frame_header_cb(fd, si, fi);
  if (err != Y4M_RESULT_OK)
    return err;
  return y4m_read_fields_data_cb(fd, si, fi, upper_field, lower_field);
}

int y4m_write_fields_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si,
                        const y4m_frame_info_t *fi, uint8_t *const *upper_field,
                        uint8_t *const *lower_field) {
  int planes, widths[Y4M_MAX_PLANES], heights[Y4M_MAX_PLANES];
  int err = plane_geometry(si, &planes, widths, heights);
  if (err != Y4M_RESULT_OK)
    return err;
  // Taken before the header is written: otherwise a failed allocation would leave a frame header
  // with no data behind it.
  scratch_buffer scratch;
  if (scratch.data == nullptr)
    return Y4M_RESULT_SYSTEM;
  err = y4m_write_frame_header_cb(fd, si, fi);
  // A failed header write also keeps this loop from starting.
  for (int p = 0; p < planes && err == Y4M_RESULT_OK; ++p)
    err = write_plane_fields(fd, scratch.data, widths[p], heights[p], upper_field[p],
                             lower_field[p]);
  return err;
}

// ---- descriptor forms ----

int y4m_read_stream_header(int fd, y4m_stream_info_t *si) {
  // The reader lives only for this call. It buffers nothing, so a fresh one in the next call
  // continues at the right byte.
  y4m_cb_reader_t reader = fd_reader(fd);
  return y4m_read_stream_header_cb(&reader, si);
}

int y4m_write_stream_header(int fd, const y4m_stream_info_t *si) {
  y4m_cb_writer_t writer = fd_writer(fd);
  return y4m_write_stream_header_cb(&writer, si);
}

int y4m_read_frame_header(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi) {
  y4m_cb_reader_t reader = fd_reader(fd);
  return y4m_read_frame_header_cb(&reader, si, fi);
}

int y4m_write_frame_header(int fd, const y4m_stream_info_t *si, const y4m_frame_info_t *fi) {
  y4m_cb_writer_t writer = fd_writer(fd);
  return y4m_write_frame_header_cb(&writer, si, fi);
}

int y4m_read_frame_data(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                        uint8_t *const *frame) {
  // Expects the frame header to have been read already; y4m_read_frame does both steps.
  y4m_cb_reader_t reader = fd_reader(fd);
  return y4m_read_frame_data_cb(&reader, si, fi, frame);
}

int y4m_read_frame(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                   uint8_t *const *frame) {
  y4m_cb_reader_t reader = fd_reader(fd);
  return y4m_read_frame_cb(&reader, si, fi, frame);
}

int y4m_write_frame(int fd, const y4m_stream_info_t *si, const y4m_frame_info_t *fi,
                    uint8_t *const *frame) {
  y4m_cb_writer_t writer = fd_writer(fd);
  return y4m_write_frame_cb(&writer, si, fi, frame);
}

int y4m_read_fields_data(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                         uint8_t *const *upper_field, uint8_t *const *lower_field) {
  // As with whole frames, the header must be consumed first, or its bytes would land in the
  // fields.
  y4m_cb_reader_t reader = fd_reader(fd);
  return y4m_read_fields_data_cb(&reader, si, fi, upper_field, lower_field);
}

int y4m_read_fields(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                    uint8_t *const *upper_field, uint8_t *const *lower_field) {
  y4m_cb_reader_t reader = fd_reader(fd);
  return y4m_read_fields_cb(&reader, si, fi, upper_field, lower_field);
}

int y4m_write_fields(int fd, const y4m_stream_info_t *si, const y4m_frame_info_t *fi,
                     uint8_t *const *upper_field, uint8_t *const *lower_field) {
  y4m_cb_writer_t writer = fd_writer(fd);
  return y4m_write_fields_cb(&writer, si, fi, upper_field, lower_field);
}

// ---- logging ----

void y4m_log_stream_info(int level, const char *prefix, const y4m_stream_info_t *si) {
  // The pieces are appended at used. Even with 11-character numbers they come to 15 + 12 + 19 + 19
  // = 65 characters, so the remaining size stays positive.
  char size[128];
  int used = snprintf(size, sizeof size, "  frame size:  ");
  used += si->width == Y4M_UNKNOWN
              ? snprintf(size + used, sizeof size - used, "(?)x")
              : snprintf(size + used, sizeof size - used, "%dx", si->width);
  used += si->height == Y4M_UNKNOWN
              ? snprintf(size + used, sizeof size - used, "(?) pixels ")
              : snprintf(size + used, sizeof size - used, "%d pixels ", si->height);
  const int length = y4m_si_get_framelength(si);
  if (length == Y4M_UNKNOWN)
    snprintf(size + used, sizeof size - used, "(? bytes)");
  else
    snprintf(size + used, sizeof size - used, "(%d bytes)", length);
  quarn_log(level, "%s%s", prefix, size);

  const char *chroma = y4m_chroma_description(si->chroma);
  quarn_log(level, "%s      chroma:  %s", prefix, chroma != nullptr ? chroma : "unknown!");

  // 0:0 means unknown and would otherwise divide zero by zero. The cast keeps the fraction:
  // 30000/1001 is shown as about 29.970030.
  if (si->framerate.n == 0 && si->framerate.d == 0)
    quarn_log(level, "%s  frame rate:  ??? fps", prefix);
  else
    quarn_log(level, "%s  frame rate:  %d/%d fps (~%f)", prefix, si->framerate.n,
              si->framerate.d, static_cast<double>(si->framerate.n) / si->framerate.d);

  quarn_log(level, "%s   interlace:  %s", prefix, interlace_log_text(si->interlace));

  if (si->sampleaspect.n == 0 && si->sampleaspect.d == 0)
    quarn_log(level, "%ssample aspect ratio:  ?:?", prefix);
  else
    quarn_log(level, "%ssample aspect ratio:  %d:%d", prefix, si->sampleaspect.n,
              si->sampleaspect.d);
}
