// MPEG-1/MPEG-2 code tables (frame rates, aspect ratios, output formats,
// interlacing) and time codes. Invalid codes yield 0, 0:0 or a description
// beginning "UNDEFINED:", never an error.
#ifndef QUARN_MPEGCONSTS_H
#define QUARN_MPEGCONSTS_H

#include <cstdint>

#include "y4m_ratio.h"

typedef unsigned int mpeg_framerate_code_t;
typedef unsigned int mpeg_aspect_code_t;

// hours:minutes:seconds:frames; hours are not reduced modulo 24.
struct timecode_hmsf {
  int8_t hours;
  int8_t minutes;
  int8_t seconds;
  int8_t frames;
};

// -1 until decided (from QUARN_DROP_FRAME_TIME_CODE at the first
// mpeg_timecode call), then 0 (off) or 1 (on). A client may set it first.
extern int dropframetimecode;

int mpeg_valid_framerate_code(mpeg_framerate_code_t code);
y4m_ratio_t mpeg_framerate(mpeg_framerate_code_t code);
mpeg_framerate_code_t mpeg_framerate_code(y4m_ratio_t framerate);
// The table rate within 1/10000 of fps, or fps itself as n:1000000 reduced.
y4m_ratio_t mpeg_conform_framerate(double fps);

int mpeg_valid_aspect_code(int mpeg_version, mpeg_aspect_code_t code);
y4m_ratio_t mpeg_aspect_ratio(int mpeg_version, mpeg_aspect_code_t code);
mpeg_aspect_code_t mpeg_frame_aspect_code(int mpeg_version, y4m_ratio_t aspect_ratio);
mpeg_aspect_code_t mpeg_guess_mpeg_aspect_code(int mpeg_version, y4m_ratio_t sampleaspect,
                                               int frame_width, int frame_height);
y4m_ratio_t mpeg_guess_sample_aspect_ratio(int mpeg_version, mpeg_aspect_code_t code,
                                           int frame_width, int frame_height);

const char *mpeg_framerate_code_definition(mpeg_framerate_code_t code);
const char *mpeg_aspect_code_definition(int mpeg_version, mpeg_aspect_code_t code);
const char *mpeg_interlace_code_definition(int yuv4m_interlace_code);
// The name's spelling is part of the interface.
const char *mpeg_format_code_defintion(int format_code);

// Fills *tc with the time code of frame number `frame`; returns the frames
// field, negated for the first frame after a drop-frame skip. A code outside
// 1..8 takes the rate from fps, which must then be at least 0.5.
int mpeg_timecode(timecode_hmsf *tc, int frame, int framerate_code, double fps);

// The 25-bit time_code of a GOP header (drop_frame_flag, hours, minutes,
// marker, seconds, pictures) for the GOP whose first coded frame is
// `frame`, as the encoder writes it: drop-frame counting (when switched on)
// at 29.97 Hz only; every other rate, and the 4-in-5 coded frames of 3:2
// pulldown (`pulldown` non-zero, `decode_fps` the film rate), count whole
// pictures at the rate rounded to an integer; the hours wrap at 24.
int mpeg_gop_time_code(int frame, int framerate_code, double decode_fps, int pulldown);

#endif
