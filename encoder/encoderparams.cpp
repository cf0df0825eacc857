// Derivation of the encoding parameters from the completed options.
#include "encoderparams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "motionsearch.h"
#include "mpeg2encoptions.h"
#include "mpegconsts.h"
#include "quarn_logging.h"
#include "ratectl.h"
#include "ratectl_buffer.h"
#include "adaptive_quant.h"
#include "quant_dead_zone.h"
#include "trellis_quant.h"
#include "y4m_ratio.h"

namespace quarnkit {

namespace {

// The smallest f_code whose motion vector range covers the search radius.
int f_code(int radius) {
  if (radius <= 7)
    return 1;
  if (radius <= 15)
    return 2;
  if (radius <= 31)
    return 3;
  if (radius <= 63)
    return 4;
  return 5;
}

// round_search_radius for products that may exceed an int on absurd sizes;
// anything that large ends in the widest f_code either way.
int rounded_radius(int64_t radius) {
  constexpr int64_t kLargest = 1 << 20;
  if (radius < 0)
    radius = 0;
  return round_search_radius(static_cast<int>(radius > kLargest ? kLargest : radius));
}

int clamp_to_int(int64_t value) {
  if (value < INT32_MIN)
    return INT32_MIN;
  return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

bool is_dvd_or_svcd(int format) {
  switch (format) {
    case MPEG_FORMAT_SVCD:
    case MPEG_FORMAT_SVCD_NSR:
    case MPEG_FORMAT_SVCD_STILL:
    case MPEG_FORMAT_DVD_NAV:
    case MPEG_FORMAT_DVD: return true;
    default: return false;
  }
}

bool is_still(int format) {
  return format == MPEG_FORMAT_VCD_STILL || format == MPEG_FORMAT_SVCD_STILL;
}

bool is_atsc(int format) {
  return format >= MPEG_FORMAT_ATSC480i && format <= MPEG_FORMAT_ATSC1080i;
}

bool progressive_sequence_for(const MPEG2EncOptions &o, bool mpeg1) {
  switch (o.format) {
    case MPEG_FORMAT_SVCD:
    case MPEG_FORMAT_SVCD_NSR:
    case MPEG_FORMAT_SVCD_STILL:
    case MPEG_FORMAT_DVD_NAV:
    case MPEG_FORMAT_DVD: return false;
    case MPEG_FORMAT_ATSC480p:
    case MPEG_FORMAT_ATSC720p: return true;
    case MPEG_FORMAT_ATSC480i:
    case MPEG_FORMAT_ATSC1080i:
      // ATSC carries film (23.976 and 24 fps) in these formats as
      // progressive sequences; at 29.97 and 30 fps they are interlaced.
      return o.frame_rate == 1 || o.frame_rate == 2;
    default: return mpeg1 || (o.field_encoding == 0 && o.pulldown_32 == 0);
  }
}

// The generic and ATSC formats leave the level to the client; the disc
// formats are Main level by their specifications.
int level_for(const MPEG2EncOptions &o) {
  int format_level = EncoderParams::ML;
  if (o.format == MPEG_FORMAT_ATSC720p || o.format == MPEG_FORMAT_ATSC1080i)
    format_level = EncoderParams::HL;
  if (o.level == 0) {
    // ATSC carries 480-line video at Main or High level. Main level ends at
    // 15 Mbit/s and 30 frames/s, below the ATSC preset rate of 19.4 Mbit/s
    // and the 60 frames/s of 480p.
    if ((o.format == MPEG_FORMAT_ATSC480i || o.format == MPEG_FORMAT_ATSC480p) &&
        (o.bitrate > 15000000 || o.frame_rate > 5)) {
      quarn_info("ATSC 480i/480p beyond Main level limits - using High level");
      return EncoderParams::HL;
    }
    return format_level;
  }
  if (o.format == MPEG_FORMAT_MPEG1 || o.format == MPEG_FORMAT_MPEG2 || is_atsc(o.format))
    return o.level;
  if (o.mpeg != 1 && o.level != format_level)
    quarn_warn("Requested level %d ignored: %s streams are Main level", o.level,
               mpeg_format_code_defintion(o.format));
  return format_level;
}

// The declared MPEG-2 buffer: the client's size in 2 KB units, at most the
// level's.
int mpeg2_vbv_units(int video_buffer_kb, int level) {
  const int wanted = video_buffer_kb / 2;
  const int limit = EncoderParams::LevelVbvUnits(level);
  if (limit == 0 || wanted <= limit)
    return wanted;
  if (video_buffer_kb > 2 * limit + EncoderParams::kBufferSlackKb)
    quarn_warn("Video buffer of %d KB exceeds the level's %d KB: using %d KB", video_buffer_kb, 2 * limit,
               2 * limit);
  return limit;
}

struct ColourDescription {
  int video_format;
  int primaries;  // colour_primaries, transfer_characteristics and
                  // matrix_coefficients codes alike (ISO/IEC 13818-2 Tables 6-7..6-9)
  const char *name;
};

ColourDescription colour_description_for(int format, int norm) {
  switch (format) {
    case MPEG_FORMAT_ATSC480i:
    case MPEG_FORMAT_ATSC480p: return {0, 6, "ATSC SMPTE 170M"};
    case MPEG_FORMAT_ATSC720p:
    case MPEG_FORMAT_ATSC1080i: return {0, 1, "ATSC ITU-R BT.709"};
    default: break;
  }
  switch (norm) {
    case 'p': return {1, 5, "PAL B/G"};
    case 's': return {3, 5, "PAL B/G"};
    case 'n': return {2, 6, "NTSC"};
    default: return {5, 2, "unspecified"};
  }
}

}  // namespace

EncoderParams::EncoderParams(const MPEG2EncOptions &) {}

unsigned EncoderParams::BitRateUnits() const { return static_cast<unsigned>(std::ceil(bit_rate / 400.0)); }

EncoderParams::~EncoderParams() { ReleaseBuffers(); }

void EncoderParams::ReleaseBuffers() {
  std::free(motion_ranges);
  std::free(intra_q_matrix);
  std::free(non_intra_q_matrix);
  motion_ranges = nullptr;
  intra_q_matrix = nullptr;
  non_intra_q_matrix = nullptr;
}

void EncoderParams::Init(const MPEG2EncOptions &options) {
  ReleaseBuffers();

  N_min = options.min_gop_size;
  N_max = options.max_gop_size;
  closed_gops = options.closed_gops != 0;
  quarn_info("GOP SIZE RANGE %d TO %d %s", N_min, N_max, closed_gops ? "(all GOPs closed)" : "");

  M = options.ip_distance;
  M_min = options.preserve_ip_spacing ? M : 1;
  if (M > N_max)
    M = N_max;
  // The GOP structure divides by both, and temporal_reference numbers at
  // most 1024 pictures; SetFormatPresets reports these as errors, this
  // catches options that did not go through it.
  if (M < 1 || M > 1024 || N_min < 1)
    quarn_error_exit1("GOP sizes must be at least 1 and the I/P frame distance 1 to 1024");

  mpeg1 = options.mpeg == 1;
  field_pictures = options.field_encoding == 2;
  dual_prime = options.dual_prime == 1 && M == 1;
  mode_decision = options.mode_decision;
  pulldown_32 = options.pulldown_32 != 0;
  aspect_ratio_code = options.aspect_ratio;
  frame_rate_code = options.frame_rate;

  progressive_sequence = progressive_sequence_for(options, mpeg1);
  dctsatlim = mpeg1 ? 255 : 2047;

  if (options.bitrate == 0)
    quarn_error_exit1("Generic format - must specify bit-rate!");

  profile = MP;
  level = level_for(options);

  still_size = 0;
  if (is_still(options.format)) {
    vbv_buffer_size = options.still_vbv_bytes / 2048;
    hires_vcd_still = options.hires_vcd_still;
    still_size = options.still_size;
    bit_rate = options.bitrate;
  } else {
    bit_rate = options.bitrate > 10000 ? options.bitrate : 10000;
    if (mpeg1)
      // 20 units (40 KB) at the VCD rate, in proportion at other rates.
      vbv_buffer_size = clamp_to_int(int64_t{options.bitrate} * 20 / 1151929);
    else
      vbv_buffer_size = mpeg2_vbv_units(options.video_buffer_kb, level);
  }

  target_bitrate = options.target_bitrate;
  if (target_bitrate > bit_rate) {
    target_bitrate = bit_rate;
    quarn_warn("Target bit rate may not exceed specified (max) bit-rate: reducing to %.0fKbps",
               target_bitrate / 1000.0);
  }

  stream_complexity = options.stream_complexity;
  stream_frames = options.stream_frames;
  vbv_buffer_bits = vbv_buffer_size * 16384.0;

  if (options.quant_floor != 0) {
    quant_floor = RateCtl::InvScaleQuant(mpeg1 ? 0 : 1, options.quant_floor);
    quarn_info("Quant  code = %.0f quantizer-scale = %d", quant_floor, options.quant_floor);
  } else {
    quant_floor = 0.0;
  }

  // The rate control plans with the client's buffer, but never with more
  // than the sequence header declares: a decoder has no more than that.
  int64_t planned = std::min(int64_t{options.video_buffer_kb} * 8192, int64_t{vbv_buffer_size} * 16384);
  // A constant-rate stream's vbv_delay reaches 0xFFFE ticks of 90 kHz: the
  // buffer cannot be fuller than the rate fills in that time.
  if (ConstantBitRate())
    planned = std::min(planned, static_cast<int64_t>(BitRateUnits() * 400.0 * ConstantRateBuffer::kLargestDelay /
                                                     ConstantRateBuffer::kClock));
  video_buffer_size = clamp_to_int(planned);
  header_every_gop = options.header_every_gop != 0;
  sequence_end_every_gop = options.sequence_end_every_gop != 0;
  svcd_scan_data = options.svcd_scan_data != 0;
  ignore_constraints = options.ignore_constraints != 0;
  sequence_length_limit = options.sequence_length_limit;
  nonvideo_bitrate = options.nonvideo_bitrate * 1000.0;

  constrained_parameters_flag = mpeg1 && !is_still(options.format);

  const ColourDescription colour = colour_description_for(options.format, options.norm);
  video_format = colour.video_format;
  colour_primaries = colour.primaries;
  transfer_characteristics = colour.primaries;
  matrix_coefficients = colour.primaries;
  quarn_info("Setting colour/gamma parameters to \"%s\"", colour.name);

  horizontal_size = static_cast<unsigned int>(options.horizontal_size);
  vertical_size = static_cast<unsigned int>(options.vertical_size);
  if (is_dvd_or_svcd(options.format)) {
    if (options.frame_size_as_display_size) {
      display_horizontal_size = options.horizontal_size;
      display_vertical_size = options.vertical_size;
    } else {
      // The 4:3 picture of a 720-pel line is 540 pels of square-pel width.
      display_horizontal_size = aspect_ratio_code == 2 ? 540 : 720;
      display_vertical_size = options.vertical_size;
    }
  } else if (options.format == MPEG_FORMAT_ATSC1080i) {
    // 1080 lines coded as 68 macroblock rows; the last 8 are not shown.
    display_horizontal_size = options.horizontal_size;
    display_vertical_size = 1080;
  } else {
    display_horizontal_size =
        options.display_horizontal_size > 0 ? options.display_horizontal_size : options.horizontal_size;
    display_vertical_size =
        options.display_vertical_size > 0 ? options.display_vertical_size : options.vertical_size;
  }

  intra_dc_precision = options.intra_dc_precision;

  if (progressive_sequence) {
    top_field_first = false;
  } else {
    int interlacing = options.input_interlacing;
    if (options.force_interlacing != -1) {
      interlacing = options.force_interlacing;
      quarn_info("Forcing playback video to be: %s", mpeg_interlace_code_definition(interlacing));
    }
    top_field_first = interlacing == 0 || interlacing == 1;
  }

  const int frame_pred = mpeg1 || options.field_encoding == 0;
  for (int &entry : frame_pred_frame_dct_tab)
    entry = frame_pred;
  quarn_info("Progressive format frames = %d", frame_pred);
  for (int &entry : qscale_tab)
    entry = !mpeg1;
  quarn_info("q_scale_type  = %d", qscale_tab[0]);
  for (int &entry : intravlc_tab)
    entry = !mpeg1;
  for (int i = 0; i < 3; ++i)
    altscan_tab[i] = !(mpeg1 || options.disable_alternate_scan ||
                       (options.progressive_zigzag != 0 && frame_pred_frame_dct_tab[i] != 0));

  InitMotionRanges(options.search_radius);
  RangeChecks();

  frame_rate = y4m_ratio_dbl(mpeg_framerate(static_cast<mpeg_framerate_code_t>(frame_rate_code)));
  if (options.pulldown_32) {
    decode_frame_rate = frame_rate * 4.0 / 5.0;
    quarn_info("3:2 Pulldown selected frame decode rate = %3.3f fps", decode_frame_rate);
  } else {
    decode_frame_rate = frame_rate;
  }

  if (!mpeg1) {
    ProfileAndLevelChecks();
  } else if (constrained_parameters_flag) {
    // The constrained parameter set of ISO/IEC 11172-2 (2.4.3.2), f_codes
    // apart: at most 768 x 576, 396 macroblocks, 9900 macroblocks/s, 30
    // pictures/s, 1856000 bit/s and a 20-unit (40 KB) VBV buffer.
    const unsigned int mbs = ((horizontal_size + 15) / 16) * ((vertical_size + 15) / 16);
    if (horizontal_size > 768 || vertical_size > 576 || mbs > 396 || mbs * frame_rate > 9900 ||
        frame_rate > 30) {
      quarn_info("size - setting constrained_parameters_flag = 0");
      constrained_parameters_flag = false;
    } else if (bit_rate > 1856000) {
      quarn_info("bit rate - setting constrained_parameters_flag = 0");
      constrained_parameters_flag = false;
    } else if (vbv_buffer_size > 20) {
      quarn_info("vbv buffer size - setting constrained_parameters_flag = 0");
      constrained_parameters_flag = false;
    }
  }
  if (mpeg1 && constrained_parameters_flag) {
    for (int i = 0; i < M && constrained_parameters_flag; ++i) {
      const MotionRanges &r = motion_ranges[i];
      const char *reason = nullptr;
      if (r.forward_hor_f_code > 4)
        reason = "Hor. motion search forces constrained_parameters_flag = 0";
      else if (r.forward_vert_f_code > 4)
        reason = "Ver. motion search forces constrained_parameters_flag = 0";
      else if (i > 0 && r.backward_hor_f_code > 4)
        reason = "Hor. motion search setting constrained_parameters_flag = 0";
      else if (i > 0 && r.backward_vert_f_code > 4)
        reason = "Ver. motion search setting constrained_parameters_flag = 0";
      if (reason != nullptr) {
        quarn_info("%s", reason);
        constrained_parameters_flag = false;
      }
    }
  }

  if (mpeg1) {
    if (!progressive_sequence) {
      quarn_warn("mpeg1 specified - setting progressive_sequence = 1");
      progressive_sequence = true;
    }
    if (intra_dc_precision != 0) {
      quarn_info("mpeg1 - setting intra_dc_precision = 0");
      intra_dc_precision = 0;
    }
    for (int i = 0; i < 3; ++i) {
      if (qscale_tab[i]) {
        quarn_info("mpeg1 - setting qscale_tab[%d] = 0", i);
        qscale_tab[i] = 0;
      }
      if (intravlc_tab[i]) {
        quarn_info("mpeg1 - setting intravlc_tab[%d] = 0", i);
        intravlc_tab[i] = 0;
      }
      if (altscan_tab[i]) {
        quarn_info("mpeg1 - setting altscan_tab[%d] = 0", i);
        altscan_tab[i] = 0;
      }
    }
  }

  if (!mpeg1 && constrained_parameters_flag) {
    quarn_info("not mpeg1 - setting constrained_parameters_flag = 0");
    constrained_parameters_flag = false;
  }

  // A frame of an odd number of macroblock rows has no two fields of whole
  // macroblock rows.
  if ((!progressive_sequence || field_pictures) && ((vertical_size + 15) / 16) % 2 != 0) {
    quarn_warn("Frame height won't split into two equal field pictures...");
    quarn_warn("forcing encoding as progressive video");
    progressive_sequence = true;
    pulldown_32 = false;
    field_pictures = false;
  }

  if (progressive_sequence && field_pictures) {
    quarn_info("prog sequence - forcing progressive frame encoding");
    field_pictures = false;
  }
  if (progressive_sequence && top_field_first) {
    quarn_info("prog sequence setting top_field_first = 0");
    top_field_first = false;
  }
  // Every picture of a progressive sequence is a progressive frame, and
  // progressive frames use frame prediction and frame DCT only (ISO/IEC
  // 13818-2 picture coding extension); the pictures take progressive_frame
  // from these flags.
  if (progressive_sequence && !frame_pred_frame_dct_tab[0]) {
    quarn_info("prog sequence - forcing progressive frame prediction");
    for (int &entry : frame_pred_frame_dct_tab)
      entry = 1;
  }

  // With f_code f a vector component spans -2^(f+2) to 2^(f+2) - 1/2 pels;
  // a search beyond 2^(f+2) - 1 whole pels finds vectors that cannot be coded.
  const auto clamp_radius = [](int &radius, int code, const char *message) {
    const unsigned int limit = (1u << (code + 2)) - 1;
    if (static_cast<unsigned int>(radius) > limit) {
      radius = static_cast<int>(limit);
      quarn_info(message, radius);
    }
  };
  for (int i = 0; i < M; ++i) {
    MotionRanges &r = motion_ranges[i];
    clamp_radius(r.forward_hor_radius, r.forward_hor_f_code,
                 "reducing forward horizontal search width to %d");
    clamp_radius(r.forward_vert_radius, r.forward_vert_f_code,
                 "reducing forward vertical search width to %d");
    if (i > 0) {
      clamp_radius(r.backward_hor_radius, r.backward_hor_f_code,
                   "reducing backward horizontal search width to %d");
      clamp_radius(r.backward_vert_radius, r.backward_vert_f_code,
                   "reducing backward vertical search width to %d");
    }
  }

  InitQuantMatrices(options);
  InitEncodingControls(options);

  chapter_points.insert(chapter_points.end(), options.chapter_points.begin(),
                        options.chapter_points.end());
}

void EncoderParams::InitMotionRanges(int search_radius) {
  int64_t radius = search_radius;
  // Radius times the B-group length is the reach of a P picture's search;
  // keep it within 127 pels.
  if (radius * M > 127) {
    radius = 127 / M;
    quarn_warn("Search radius reduced to %d", static_cast<int>(radius));
  }
  // Vertical search in proportion to the frame's shape.
  const uint64_t vertical_radius =
      horizontal_size == 0 ? 0
                           : static_cast<uint64_t>(static_cast<uint32_t>(radius)) * vertical_size /
                                 horizontal_size;

  motion_ranges = static_cast<MotionRanges *>(std::calloc(static_cast<size_t>(M), sizeof(MotionRanges)));
  if (motion_ranges == nullptr)
    quarn_error_exit1("malloc failed");

  const int64_t hor = radius;
  const int64_t vert = static_cast<int64_t>(vertical_radius > INT32_MAX ? INT32_MAX : vertical_radius);
  for (int i = 0; i < M; ++i) {
    MotionRanges &r = motion_ranges[i];
    if (i == 0) {
      r.forward_hor_radius = rounded_radius(hor * M);
      r.forward_vert_radius = rounded_radius(vert * M);
    } else {
      r.forward_hor_radius = rounded_radius(hor * i);
      r.forward_vert_radius = rounded_radius(vert * i);
      r.backward_hor_radius = rounded_radius(hor * (M - i));
      r.backward_vert_radius = rounded_radius(vert * (M - i));
    }
    r.forward_hor_f_code = f_code(r.forward_hor_radius);
    r.forward_vert_f_code = f_code(r.forward_vert_radius);
    r.backward_hor_f_code = f_code(r.backward_hor_radius);
    r.backward_vert_f_code = f_code(r.backward_vert_radius);
    // MPEG-1 has one f_code per direction for both components.
    if (mpeg1) {
      r.forward_vert_radius = r.forward_hor_radius;
      r.forward_vert_f_code = r.forward_hor_f_code;
      r.backward_vert_radius = r.backward_hor_radius;
      r.backward_vert_f_code = r.backward_hor_f_code;
    }
  }
}

void EncoderParams::InitEncodingControls(const MPEG2EncOptions &options) {
  coding_tolerance = 0.1;
  activity_boost = options.activity_boost + 1.0;
  boost_variance_ceiling = options.boost_variance_ceiling;
  rate_feedback_pictures = options.rate_feedback_pictures > 0 ? options.rate_feedback_pictures : 0;
  rate_floor_by_complexity = options.rate_floor_by_complexity != 0;
  const double cut_share = options.scene_change_intra_share;
  scene_change_intra_share = cut_share > 0.0 && cut_share < 1.0 ? cut_share : kClassicSceneChangeIntraShare;
  vbv_end_fullness_bits = options.vbv_end_fullness_bits > 0 ? static_cast<double>(options.vbv_end_fullness_bits) : 0.0;
  // Ratios outside a sane range would starve or flood a picture type.
  auto ratio = [](double r) { return r >= 0.25 && r <= 4.0 ? r : 1.0; };
  quant_ratio[1] = ratio(options.i_quant_ratio);  // I pictures
  quant_ratio[2] = 1.0;                           // P pictures, the reference
  quant_ratio[3] = ratio(options.b_quant_ratio);  // B pictures

  // The despatcher runs 0 to 15 workers.
  encoding_parallelism = options.parallelism > 15 ? 15 : options.parallelism < 0 ? 0 : options.parallelism;

  reduction_4x4 = options.reduction_4x4;
  reduction_2x2 = options.reduction_2x2;
  motion_search = options.motion_search;
  field_search_skip_cost = std::max(options.field_search_skip_cost, 0);
  interlaced_frame_scans = options.interlaced_frame_scans != 0;
  unit_coeff_elimination_threshold = options.unit_coeff_elimination_threshold;
  trellis_quant = options.trellis_quant;
  trellis_strength[1] = checked_trellis_strength(options.trellis_strength_i);
  trellis_strength[2] = checked_trellis_strength(options.trellis_strength_p);
  trellis_strength[3] = checked_trellis_strength(options.trellis_strength_b);
  adaptive_quant = options.adaptive_quant;
  adaptive_quant_strength = checked_adaptive_quant_strength(options.adaptive_quant_strength);
  intra_dead_zone = checked_dead_zone(options.intra_dead_zone);
  non_intra_dead_zone = checked_dead_zone(options.non_intra_dead_zone);

  mb_width = static_cast<int>((horizontal_size + 15) / 16);
  // Interlaced frames are coded in whole macroblock rows of each field.
  mb_height = progressive_sequence ? static_cast<int>((vertical_size + 15) / 16)
                                   : static_cast<int>(2 * ((vertical_size + 31) / 32));
  picture_mb_height = field_pictures ? mb_height / 2 : mb_height;

  coded_width = 16 * mb_width;
  coded_height = 16 * mb_height;
  buffer_width = coded_width + MARGIN;
  buffer_height = coded_height + MARGIN;
  buffer_chroma_width = buffer_width / 2;
  buffer_chroma_height = buffer_height / 2;
  coded_chroma_width = coded_width / 2;
  coded_chroma_height = coded_height / 2;

  if (field_pictures) {
    picture_buffer_height = buffer_height / 2;
    picture_coded_height = coded_height / 2;
    picture_buffer_width = 2 * buffer_width;
    picture_chroma_width = 2 * buffer_chroma_width;
  } else {
    picture_buffer_height = buffer_height;
    picture_coded_height = coded_height;
    picture_buffer_width = buffer_width;
    picture_chroma_width = buffer_chroma_width;
  }

  // The 2x2 and 4x4 subsampled images of motion search follow the full one.
  sub22_offset = buffer_width * buffer_height;
  sub44_offset = sub22_offset + (buffer_width / 2) * (buffer_height / 2);
  luma_buffer_size = sub44_offset + (buffer_width / 4) * (buffer_height / 4);
  chroma_buffer_size = buffer_chroma_width * buffer_chroma_height;

  mb_per_picture = mb_width * picture_mb_height;
}

}  // namespace quarnkit
