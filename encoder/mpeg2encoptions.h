// The encoder's client options, the description of the client's input, and
// their completion by the presets of an output format.
//
// A client fills MPEG2EncOptions (every field has a default) and
// MPEG2EncInVidParams, then calls SetFormatPresets once; everything the
// encoder derives later reads only the completed options.
#ifndef QUARN_MPEG2ENCOPTIONS_H
#define QUARN_MPEG2ENCOPTIONS_H

#include <cstdint>
#include <vector>

namespace quarnkit {

// Output format codes; their descriptions are mpeg_format_code_defintion().
enum {
  MPEG_FORMAT_MPEG1 = 0,
  MPEG_FORMAT_VCD = 1,
  MPEG_FORMAT_VCD_NSR = 2,
  MPEG_FORMAT_MPEG2 = 3,
  MPEG_FORMAT_SVCD = 4,
  MPEG_FORMAT_SVCD_NSR = 5,
  MPEG_FORMAT_VCD_STILL = 6,
  MPEG_FORMAT_SVCD_STILL = 7,
  MPEG_FORMAT_DVD_NAV = 8,
  MPEG_FORMAT_DVD = 9,
  MPEG_FORMAT_ATSC480i = 10,
  MPEG_FORMAT_ATSC480p = 11,
  MPEG_FORMAT_ATSC720p = 12,
  MPEG_FORMAT_ATSC1080i = 13,
  MPEG_FORMAT_FIRST = MPEG_FORMAT_MPEG1,
  MPEG_FORMAT_LAST = MPEG_FORMAT_ATSC1080i,
};

// Values of MPEG2EncParams::mode_decision.
enum { MODE_DECISION_VARIANCE = 0, MODE_DECISION_COST = 1, MODE_DECISION_COST_SKIPS = 2 };

// What the client knows of its input stream.
struct MPEG2EncInVidParams {
  int horizontal_size;
  int vertical_size;
  int aspect_ratio_code;  // MPEG-2 display-aspect numbering, 0 = unknown
  int frame_rate_code;    // 1..8, 0 = unknown
  int interlacing_code;   // 0 progressive, 1 top first, 2 bottom first, -1 unknown
};

// Every option field, without defaults (the constructor leaves them as they
// are). Many fields use 0 or -1 for "not given"; the presets and the
// inference from the input replace those values, and warn when they replace
// a value the client gave.
struct MPEG2EncParams {
  MPEG2EncParams() {}

  int horizontal_size;
  int vertical_size;
  int display_horizontal_size;  // 0 = frame width
  int display_vertical_size;    // 0 = frame height
  int level;                    // requested MPEG-2 level code, 0 = the format's
  int format;                   // MPEG_FORMAT_*
  int bitrate;                  // bit/s, maximum or constant; 0 = unset
  int target_bitrate;           // bit/s average for variable rate; 0 = none
  int nonvideo_bitrate;         // kbit/s of the other streams of the multiplex
  int stream_frames;            // input length if known in advance, 0 = unknown
  double stream_complexity;     // total complexity if known in advance, 0 = unknown
  int quant_floor;              // lowest quantiser scale code for variable rate, 0 = none
  int search_radius;            // pels, 0 = automatic
  int mpeg;                     // 1 or 2
  int aspect_ratio;             // MPEG-2 display-aspect code, 0 = from the input
  int frame_rate;               // frame-rate code, 0 = from the input
  int field_encoding;           // -1 auto, 0 progressive, 1 interlaced frames, 2 field pictures
  int norm;                     // 'p', 'n', 's' or 0 = unknown
  int reduction_4x4;
  int reduction_2x2;
  int motion_search;             // MOTION_SEARCH_*
  // Interlaced frame pictures: a macroblock whose frame vector already
  // matches within this cost (SAD plus vector penalty over its 256 samples;
  // in B pictures, both directions' vectors) skips the field searches,
  // whose vectors would rarely win; 0 = always search the fields.
  int field_search_skip_cost;
  // Interlaced frame pictures, predictive search: 1 = a frame search whose
  // predictions all miss scans the window as the hierarchical search does;
  // 0 = it keeps the best prediction and leaves the rest to the field
  // searches (moving interlaced frames miss often, the scans rarely find
  // a better frame vector).
  int interlaced_frame_scans;
  int hf_quant;                 // quantisation matrix set 0..6
  double hf_noise_boost;
  double activity_boost;
  double boost_variance_ceiling;
  int video_buffer_kb;          // decoder buffer in KB, 0 = automatic
  int sequence_length_limit;    // MB per sequence, 0 = no limit
  int min_gop_size;             // -1 = automatic
  int max_gop_size;             // -1 = automatic
  int closed_gops;
  int preserve_ip_spacing;
  int ip_distance;              // B frames between references + 1
  // Non-zero when the client set ip_distance itself. Its default, 1, is also
  // a value a client gives (no B frames), so only this marker lets a preset
  // that replaces it say so; the other fields' defaults are not valid
  // values of their own.
  int ip_distance_given;
  int parallelism;              // worker threads, 0 = calling thread only
  int pulldown_32;
  int svcd_scan_data;           // -1 = automatic
  int header_every_gop;
  int sequence_end_every_gop;
  int still_size;               // bytes per still, 0 = automatic
  int hires_vcd_still;
  int still_vbv_bytes;
  int force_interlacing;        // interlacing code to declare, -1 = the input's
  int input_interlacing;        // filled from MPEG2EncInVidParams
  int frame_size_as_display_size;
  int disable_alternate_scan;
  int dual_prime;
  int intra_dc_precision;       // 0..3 for 8..11 bits
  int ignore_constraints;
  int unit_coeff_elimination_threshold;
  int cbr;
  // How each macroblock's coding mode is chosen: 0 the least prediction
  // error, 1 the least cost D + lambda * R with the header and vector bits
  // the coder will write, 2 as 1 and, once quantised, a macroblock that
  // could be skipped drops its few coefficients when the skip costs less
  // (MODE_DECISION_*).
  int mode_decision;
  // Rate-distortion optimised quantisation of every block: 0 = off (the
  // plain quantiser), 1 = on. Costs encoding time; lowers the bits for the
  // same PSNR.
  int trellis_quant;
  // The trellis's weight of a bit per squared quantiser scale, by picture
  // type (I, P, B); higher values spend fewer bits. Outside (0, 4] the
  // default 0.18 is used.
  double trellis_strength_i;
  double trellis_strength_p;
  double trellis_strength_b;
  // Adaptive quantisation: 0 = off, 1 = each macroblock's quantiser scaled
  // by its source variance against the picture's (ADAPTIVE_QUANT_*), by
  // (variance ratio)^(strength / 6); strength outside (0, 4] means 0.5.
  int adaptive_quant;
  double adaptive_quant_strength;
  // Dead zones of the quantiser, in fractions of a quantiser step (0 to
  // 0.5; 0 = none, the plain quantiser): intra levels round up from
  // 1/2 + intra_dead_zone of a step instead of 1/2, non-intra levels
  // begin at 1 + non_intra_dead_zone steps instead of 1. Fewer small
  // levels for their bits. (Trellis quantisation chooses its own levels.)
  double intra_dead_zone;
  double non_intra_dead_zone;
  // 1 = pictures coded as progressive frames use the zig-zag scan, which
  // suits progressive detail better; interlaced coding keeps the alternate
  // scan. 0 = the alternate scan throughout (unless disable_alternate_scan).
  int progressive_zigzag;
  // Rate control and bit allocation. Their defaults keep the classic
  // behaviour; the program's presets change them.
  int implied_quant_floor;      // floor code the variable-rate MPEG-2 formats set when
                                // neither cbr nor quant_floor is given (8); 0 = none
  int rate_feedback_pictures;   // variable rate: pictures over which a deviation from
                                // the average target is repaid; 0 = the stream's window
  double i_quant_ratio;         // I-picture quantiser relative to P pictures (1.0 = same)
  double b_quant_ratio;         // B-picture quantiser relative to P pictures (1.0 = same)
  // Variable rate: the second pass keeps every picture's rate at or above
  // min(target / 3, peak / 5) so that no picture starves. 0 = that floor
  // for every picture alike; 1 = the floor scaled by the picture's share of
  // its GOP's complexity, so that easy B pictures are not pushed up to a
  // third of the average picture (which on easy content overshoots the
  // target and starves the references).
  int rate_floor_by_complexity;
  // A reference picture with more than this share of intra-coded blocks
  // starts a new GOP (a scene change) where the GOP may be split; outside
  // (0, 1) the classic 0.6. A real cut codes nearly every block intra,
  // while coding tools that make intra blocks cheaper push pictures of
  // fast but continuous motion past 0.6.
  double scene_change_intra_share;
  // Variable rate with stream_frames known: the decoder's buffer must hold
  // at least this many bits again when the picture after the stream's last
  // one is due, so that a stream coded after it, assuming a full buffer,
  // can follow it (segment encoding). The last pictures get smaller targets
  // to leave it. 0 = no constraint.
  int64_t vbv_end_fullness_bits;
  uint16_t custom_intra_matrix[64];     // raster order, used with hf_quant 6
  uint16_t custom_nonintra_matrix[64];  // raster order, used with hf_quant 6
};

// Whole-pel motion search: window scans of sub-sampled images, or the
// neighbourhood's vectors refined (with the scans where they all miss).
constexpr int MOTION_SEARCH_HIERARCHICAL = 0;
constexpr int MOTION_SEARCH_PREDICTIVE = 1;

// The share of intra-coded blocks above which a reference picture counts
// as a scene change (scene_change_intra_share's default).
constexpr double kClassicSceneChangeIntraShare = 0.6;

class MPEG2EncOptions : public MPEG2EncParams {
 public:
  // Every field at its default; the custom matrices all 0 (unusable until
  // the client fills them).
  MPEG2EncOptions();

  // Completes the options for the chosen format and the input, then checks
  // them. Returns true when errors were found (all of them are logged); the
  // client must then stop. Some conflicts end the process at once.
  bool SetFormatPresets(const MPEG2EncInVidParams &strm);

  // Frame numbers at which a closed GOP must begin.
  std::vector<int> chapter_points;

  // Steps of SetFormatPresets, each returning its number of errors: fill
  // what is still unset from the input, then test the completed options.
  int InferStreamDataParams(const MPEG2EncInVidParams &strm);
  int CheckBasicConstraints();
};

}  // namespace quarnkit

#endif
