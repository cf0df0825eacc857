// YUV4MPEG2 streams: the stream and frame descriptions, their tag lists,
// and reading and writing over file descriptors or callbacks.
//
// Every status-returning function returns one of the Y4M_RESULT_* codes.
#ifndef QUARN_YUV4MPEG_H
#define QUARN_YUV4MPEG_H

#include <cstddef>
#include <cstdint>

#include "y4m_ratio.h"

enum {
  Y4M_RESULT_OK = 0,
  Y4M_RESULT_RANGE = 1,
  Y4M_RESULT_SYSTEM = 2,
  Y4M_RESULT_HEADER = 3,
  Y4M_RESULT_BADTAG = 4,
  Y4M_RESULT_MAGIC = 5,
  Y4M_RESULT_EOF = 6,
  Y4M_RESULT_TOO_MANY_XTAGS = 7,
  Y4M_RESULT_UNEXPECTED_EOF = 8,
  Y4M_RESULT_UNSUPPORTED = 9,
  // A frame of a mixed-interlace stream came without its 'I' tag. Such a
  // frame is refused rather than given a guessed field order: a wrong guess
  // swaps the fields of every picture coded from it.
  Y4M_RESULT_NO_INTERLACE_TAG = 10,
};

// Stream interlacing (the letter after 'I' in the stream header).
enum {
  Y4M_UNKNOWN = -1,
  Y4M_ILACE_NONE = 0,
  Y4M_ILACE_TOP_FIRST = 1,
  Y4M_ILACE_BOTTOM_FIRST = 2,
  Y4M_ILACE_MIXED = 3,
};

// Presentation of one frame of a mixed stream.
enum {
  Y4M_PRESENT_TOP_FIRST = 0,
  Y4M_PRESENT_TOP_FIRST_RPT = 1,
  Y4M_PRESENT_BOTTOM_FIRST = 2,
  Y4M_PRESENT_BOTTOM_FIRST_RPT = 3,
  Y4M_PRESENT_PROG_SINGLE = 4,
  Y4M_PRESENT_PROG_DOUBLE = 5,
  Y4M_PRESENT_PROG_TRIPLE = 6,
};

// Frame sampling (spatial) and timing (temporal).
enum {
  Y4M_SAMPLING_PROGRESSIVE = 0,
  Y4M_SAMPLING_INTERLACED = 1,
};

enum {
  Y4M_CHROMA_420JPEG = 0,
  Y4M_CHROMA_420MPEG2 = 1,
  Y4M_CHROMA_420PALDV = 2,
  Y4M_CHROMA_444 = 3,
  Y4M_CHROMA_422 = 4,
  Y4M_CHROMA_411 = 5,
  Y4M_CHROMA_MONO = 6,
  Y4M_CHROMA_444ALPHA = 7,
};

constexpr int Y4M_MAX_XTAGS = 32;
constexpr int Y4M_MAX_XTAG_SIZE = 32;  // bytes per stored tag, terminator included
constexpr int Y4M_LINE_MAX = 256;      // header bytes before the newline
constexpr int Y4M_MAX_PLANES = 4;
// The largest width and height a stream header may give (MPEG-2 goes up to
// 16383). A frame is then at most four 16384x16384 planes, 1 GiB, so every
// plane and frame length fits an int and what a header makes a reader
// allocate stays bounded. Larger values are refused with Y4M_RESULT_RANGE,
// and so is frame I/O with a stream info beyond them.
constexpr int Y4M_MAX_DIMENSION = 16384;

// Tags the library does not interpret, stored with their letter. A slot's
// buffer is allocated when first filled and kept until the list is finalised.
struct y4m_xtag_list_t {
  int count;
  char *tags[Y4M_MAX_XTAGS];
};

struct y4m_stream_info_t {
  int width;
  int height;
  int interlace;
  y4m_ratio_t framerate;
  y4m_ratio_t sampleaspect;
  int chroma;
  y4m_xtag_list_t x_tags;
};

struct y4m_frame_info_t {
  int spatial;
  int temporal;
  int presentation;
  y4m_xtag_list_t x_tags;
};

// The documented names of the stream and frame descriptions: the same
// types as the _t forms, so code written with either name mixes freely.
typedef y4m_stream_info_t y4m_stream_info;
typedef y4m_frame_info_t y4m_frame_info;

// Byte sources and sinks. read: 0 when every byte came, the count still
// missing (> 0) when the source ended, minus that count on failure.
// write: 0, or minus the count unwritten on failure.
struct y4m_cb_reader_t {
  void *data;
  int (*read)(void *data, void *buf, size_t len);
};
struct y4m_cb_writer_t {
  void *data;
  int (*write)(void *data, const void *buf, size_t len);
};
typedef y4m_cb_reader_t y4m_reader_cb;
typedef y4m_cb_writer_t y4m_writer_cb;

// Library-wide switches. A negative argument only queries.
int y4m_allow_unknown_tags(int flag);
int y4m_accept_extensions(int level);
// Replaces the allocator of tag buffers and scratch buffers (nullptr restores
// malloc / free). An allocation failure gives Y4M_RESULT_SYSTEM.
void y4m_set_allocators(void *(*alloc)(size_t), void (*release)(void *));

// Extra-tag lists.
void y4m_init_xtag_list(y4m_xtag_list_t *xtags);
void y4m_fini_xtag_list(y4m_xtag_list_t *xtags);
void y4m_copy_xtag_list(y4m_xtag_list_t *dest, const y4m_xtag_list_t *src);
int y4m_xtag_count(const y4m_xtag_list_t *xtags);
const char *y4m_xtag_get(const y4m_xtag_list_t *xtags, int n);
int y4m_xtag_add(y4m_xtag_list_t *xtags, const char *tag);
int y4m_xtag_remove(y4m_xtag_list_t *xtags, int n);
int y4m_xtag_clearlist(y4m_xtag_list_t *xtags);
int y4m_xtag_addlist(y4m_xtag_list_t *dest, const y4m_xtag_list_t *src);

// Stream info.
void y4m_init_stream_info(y4m_stream_info_t *si);
void y4m_clear_stream_info(y4m_stream_info_t *si);
void y4m_copy_stream_info(y4m_stream_info_t *dest, const y4m_stream_info_t *src);
void y4m_fini_stream_info(y4m_stream_info_t *si);
void y4m_si_set_width(y4m_stream_info_t *si, int width);
int y4m_si_get_width(const y4m_stream_info_t *si);
void y4m_si_set_height(y4m_stream_info_t *si, int height);
int y4m_si_get_height(const y4m_stream_info_t *si);
void y4m_si_set_interlace(y4m_stream_info_t *si, int interlace);
int y4m_si_get_interlace(const y4m_stream_info_t *si);
void y4m_si_set_framerate(y4m_stream_info_t *si, y4m_ratio_t framerate);
y4m_ratio_t y4m_si_get_framerate(const y4m_stream_info_t *si);
void y4m_si_set_sampleaspect(y4m_stream_info_t *si, y4m_ratio_t sar);
y4m_ratio_t y4m_si_get_sampleaspect(const y4m_stream_info_t *si);
void y4m_si_set_chroma(y4m_stream_info_t *si, int chroma_mode);
int y4m_si_get_chroma(const y4m_stream_info_t *si);
y4m_xtag_list_t *y4m_si_xtags(y4m_stream_info_t *si);
int y4m_si_get_plane_count(const y4m_stream_info_t *si);
int y4m_si_get_plane_width(const y4m_stream_info_t *si, int plane);
int y4m_si_get_plane_height(const y4m_stream_info_t *si, int plane);
// Bytes of one plane, or -1 when unknown (also when it exceeds an int).
int y4m_si_get_plane_length(const y4m_stream_info_t *si, int plane);
// Bytes of one frame, or -1 when unknown (also when it exceeds an int).
int y4m_si_get_framelength(const y4m_stream_info_t *si);

// Frame info.
void y4m_init_frame_info(y4m_frame_info_t *fi);
void y4m_clear_frame_info(y4m_frame_info_t *fi);
void y4m_copy_frame_info(y4m_frame_info_t *dest, const y4m_frame_info_t *src);
void y4m_fini_frame_info(y4m_frame_info_t *fi);
void y4m_fi_set_presentation(y4m_frame_info_t *fi, int pres);
int y4m_fi_get_presentation(const y4m_frame_info_t *fi);
void y4m_fi_set_temporal(y4m_frame_info_t *fi, int sampling);
int y4m_fi_get_temporal(const y4m_frame_info_t *fi);
void y4m_fi_set_spatial(y4m_frame_info_t *fi, int sampling);
int y4m_fi_get_spatial(const y4m_frame_info_t *fi);
y4m_xtag_list_t *y4m_fi_xtags(y4m_frame_info_t *fi);

// Chroma modes.
int y4m_chroma_parse_keyword(const char *s);
const char *y4m_chroma_keyword(int chroma_mode);
const char *y4m_chroma_description(int chroma_mode);
y4m_ratio_t y4m_chroma_ss_x_ratio(int chroma_mode);
y4m_ratio_t y4m_chroma_ss_y_ratio(int chroma_mode);

const char *y4m_strerr(int err);
// The tag, as it stood in the header ("W99999", "F4294967321:1"), whose value
// made the last header read of this thread fail; "" when that read did not
// fail on one tag (or succeeded). Lets a program name what it refuses.
const char *y4m_refused_tag();

// Raw descriptor I/O with the callback contract above.
int y4m_read(int fd, void *buf, size_t len);
int y4m_write(int fd, const void *buf, size_t len);

int y4m_read_stream_header_cb(y4m_cb_reader_t *fd, y4m_stream_info_t *si);
int y4m_read_stream_header(int fd, y4m_stream_info_t *si);
int y4m_write_stream_header_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si);
int y4m_write_stream_header(int fd, const y4m_stream_info_t *si);

// In a mixed-interlace stream every frame header must carry its 'I' tag;
// one without gives Y4M_RESULT_NO_INTERLACE_TAG. In other streams a bare
// "FRAME" leaves the frame's interlacing fields unknown (-1).
int y4m_read_frame_header_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si,
                             y4m_frame_info_t *fi);
int y4m_read_frame_header(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi);
int y4m_write_frame_header_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si,
                              const y4m_frame_info_t *fi);
int y4m_write_frame_header(int fd, const y4m_stream_info_t *si, const y4m_frame_info_t *fi);

int y4m_read_frame_data_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si,
                           y4m_frame_info_t *fi, uint8_t *const *frame);
int y4m_read_frame_data(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                        uint8_t *const *frame);
int y4m_read_frame_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                      uint8_t *const *frame);
int y4m_read_frame(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                   uint8_t *const *frame);
int y4m_write_frame_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si,
                       const y4m_frame_info_t *fi, uint8_t *const *frame);
int y4m_write_frame(int fd, const y4m_stream_info_t *si, const y4m_frame_info_t *fi,
                    uint8_t *const *frame);

// Fields: even lines of each plane to or from `upper_field`, odd lines to or
// from `lower_field`. A plane of odd height has its last line in the upper
// field, which then holds (height + 1) / 2 lines.
int y4m_read_fields_data_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si,
                            y4m_frame_info_t *fi, uint8_t *const *upper_field,
                            uint8_t *const *lower_field);
int y4m_read_fields_data(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                         uint8_t *const *upper_field, uint8_t *const *lower_field);
int y4m_read_fields_cb(y4m_cb_reader_t *fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                       uint8_t *const *upper_field, uint8_t *const *lower_field);
int y4m_read_fields(int fd, const y4m_stream_info_t *si, y4m_frame_info_t *fi,
                    uint8_t *const *upper_field, uint8_t *const *lower_field);
int y4m_write_fields_cb(y4m_cb_writer_t *fd, const y4m_stream_info_t *si,
                        const y4m_frame_info_t *fi, uint8_t *const *upper_field,
                        uint8_t *const *lower_field);
int y4m_write_fields(int fd, const y4m_stream_info_t *si, const y4m_frame_info_t *fi,
                     uint8_t *const *upper_field, uint8_t *const *lower_field);

// Describes the stream in five log lines at `level`, each after `prefix`.
void y4m_log_stream_info(int level, const char *prefix, const y4m_stream_info_t *si);

#endif
