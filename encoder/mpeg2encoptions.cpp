// Option defaults, the output-format presets, inference from the input and
// the basic consistency checks of the options.
#include "mpeg2encoptions.h"

#include <cstdint>
#include <cstring>

#include "mpegconsts.h"
#include "adaptive_quant.h"
#include "quarn_logging.h"
#include "trellis_quant.h"
#include "y4m_ratio.h"

namespace quarnkit {

namespace {

// VCD video is fixed at this rate (ISO/IEC 11172 constrained parameters,
// 1.15 Mbit/s), with a 46 KB (40 KB VBV + slack) decoder buffer.
constexpr int kVcdBitrate = 1151929;
constexpr int kVcdBufferKb = 46;
// The SVCD specification caps audio plus video at this many bit/s.
constexpr int kSvcdTotalBitrate = 2788800;
// Longest B-group that temporal_reference can number.
constexpr int kMaxIpDistance = 1024;
// Largest data rate of ATSC's high data rate mode.
constexpr int kAtscMaxBitrate = 38800000;

double frame_rate_of(int code) {
  if (!mpeg_valid_framerate_code(static_cast<mpeg_framerate_code_t>(code)))
    return 0.0;
  return y4m_ratio_dbl(mpeg_framerate(static_cast<mpeg_framerate_code_t>(code)));
}

// The norm an input's frame rate implies: 24 and 25 fps material is PAL
// (film is transferred at 25 fps there), 23.976 and 29.97 fps NTSC.
int norm_of_frame_rate(int frame_rate_code) {
  switch (frame_rate_code) {
    case 2:
    case 3: return 'p';
    case 1:
    case 4: return 'n';
    default: return 0;
  }
}

// NTSC GOPs are 18 frames (0.6 s at 29.97 fps), the others 15.
int preset_max_gop(int norm) { return norm == 'n' ? 18 : 15; }

bool is_dvd(int format) { return format == MPEG_FORMAT_DVD_NAV || format == MPEG_FORMAT_DVD; }

// The frame sizes a DVD-Video title may have: 625-line (PAL) and 525-line
// (NTSC) ones. Players and authoring tools take any other size for one of
// these.
struct DvdFrameSize {
  int width, height;
  bool ntsc;
};
constexpr DvdFrameSize kDvdFrameSizes[] = {
    {720, 576, false}, {704, 576, false}, {352, 576, false}, {352, 288, false},
    {720, 480, true},  {704, 480, true},  {352, 480, true},  {352, 240, true},
};

const DvdFrameSize *dvd_frame_size(int width, int height) {
  for (const DvdFrameSize &size : kDvdFrameSizes)
    if (size.width == width && size.height == height)
      return &size;
  return nullptr;
}

// A DVD title's norm is that of its frame size; for a size DVD does not
// know, the norm of the options.
bool dvd_is_ntsc(int width, int height, int norm) {
  const DvdFrameSize *size = dvd_frame_size(width, height);
  return size ? size->ntsc : norm == 'n';
}

// DVD-Video ends a GOP within 15 frames (PAL) or 18 (NTSC): 30 or 36 fields.
int dvd_max_gop_fields(bool ntsc) { return ntsc ? 36 : 30; }

// The most fields a GOP of this many coded frames displays. With 3:2
// pulldown the frames show three and two fields in turn, 2.5 on average,
// and an odd count starting on a three-field frame shows half a field more.
int64_t gop_fields(int frames, bool pulldown) {
  return pulldown ? (int64_t{5} * frames + 1) / 2 : int64_t{2} * frames;
}

// The longest GOP, in coded frames, whose fields DVD-Video allows: 15 or 18
// frames, and with 3:2 pulldown 12 (30 fields) or 14 (35 fields).
int dvd_max_gop_frames(bool ntsc, bool pulldown) {
  const int fields = dvd_max_gop_fields(ntsc);
  return pulldown ? 2 * fields / 5 : fields / 2;
}

// Variable-rate MPEG-2 formats never quantise finer than scale code 8: below
// that the extra bits buy no visible quality.
void apply_quantiser_rule(MPEG2EncOptions &o) {
  if (o.cbr == 0 && o.quant_floor == 0)
    o.quant_floor = o.implied_quant_floor;
}

int clamp_to_int(int64_t value) {
  if (value < INT32_MIN)
    return INT32_MIN;
  return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

void set_if_unset(int &field, int value) {
  if (field == 0)
    field = value;
}

void vcd_still_preset(MPEG2EncOptions &o) {
  const bool normal = o.horizontal_size == 352 && (o.vertical_size == 240 || o.vertical_size == 288);
  const bool high = o.horizontal_size == 704 && (o.vertical_size == 480 || o.vertical_size == 576);
  if (normal) {
    set_if_unset(o.still_size, 30720);
    if (o.still_size < 20480 || o.still_size > 43008)
      quarn_error_exit1("VCD normal-resolution stills must be >= 20KB and <= 42KB each");
    o.still_vbv_bytes = 47104;
    o.video_buffer_kb = kVcdBufferKb;
    o.hires_vcd_still = 0;
  } else if (high) {
    set_if_unset(o.still_size, 128000);
    if (o.still_size < 47104 || o.still_size > 225280)
      quarn_error_exit1("VCD high-resolution stills must be >= 46KB and <= 220KB each");
    o.still_vbv_bytes = o.still_size;
    o.video_buffer_kb = 224;
    o.hires_vcd_still = 1;
  } else {
    quarn_error("VCD normal resolution stills must be 352x288 (PAL) or 352x240 (NTSC)");
    quarn_error_exit1("VCD high resolution stills must be 704x576 (PAL) or 704x480 (NTSC)");
  }
}

void svcd_still_preset(MPEG2EncOptions &o) {
  if (o.horizontal_size == 480 && (o.vertical_size == 480 || o.vertical_size == 576)) {
    quarn_info("SVCD normal-resolution stills selected.");
    set_if_unset(o.still_size, 92160);
  } else if (o.horizontal_size == 704 && (o.vertical_size == 480 || o.vertical_size == 576)) {
    quarn_info("SVCD high-resolution stills selected.");
    set_if_unset(o.still_size, 128000);
  } else {
    quarn_error("SVCD normal resolution stills must be 480x576 (PAL) or 480x480 (NTSC)");
    quarn_error_exit1("SVCD high resolution stills must be 704x576 (PAL) or 704x480 (NTSC)");
  }
  if (o.still_size < 30720 || o.still_size > 204800)
    quarn_error_exit1("SVCD resolution stills must be >= 30KB and <= 200KB each");
}

void stills_gop_preset(MPEG2EncOptions &o) {
  o.header_every_gop = 1;
  o.sequence_end_every_gop = 1;
  o.min_gop_size = 1;
  o.max_gop_size = 1;
}

// The options a format preset may replace, named as the client's flags.
// `unset` is the default that means "not given"; `shown_offset` turns the
// field into the client's value (ip_distance is given as a B-frame count).
struct ReplaceableOption {
  const char *name;
  const char *unit;
  int MPEG2EncParams::*field;
  int unset;
  int shown_offset;
};
const ReplaceableOption kReplaceableOptions[] = {
    {"bit rate (-b)", " bit/s", &MPEG2EncParams::bitrate, 0, 0},
    {"non-video bit rate (-n)", " kbit/s", &MPEG2EncParams::nonvideo_bitrate, 0, 0},
    {"video buffer size (-V)", " KB", &MPEG2EncParams::video_buffer_kb, 0, 0},
    {"quantiser floor (-q)", "", &MPEG2EncParams::quant_floor, 0, 0},
    {"minimum GOP length (-g)", " frames", &MPEG2EncParams::min_gop_size, -1, 0},
    {"maximum GOP length (-G)", " frames", &MPEG2EncParams::max_gop_size, -1, 0},
    {"B-frame count (-B)", "", &MPEG2EncParams::ip_distance, 1, -1},
};

bool client_gave(const MPEG2EncParams &client, const ReplaceableOption &option) {
  if (option.field == &MPEG2EncParams::ip_distance && client.ip_distance_given)
    return true;
  return client.*option.field != option.unset;
}

// A preset that fixes a value the client chose says so: the client would
// otherwise believe its option took effect.
void warn_replaced_options(const MPEG2EncParams &client, const MPEG2EncOptions &preset) {
  for (const ReplaceableOption &option : kReplaceableOptions) {
    const int given = client.*option.field;
    const int used = preset.*option.field;
    if (client_gave(client, option) && used != given)
      quarn_warn("%s output replaces the given %s of %d%s with %d%s",
                 mpeg_format_code_defintion(preset.format), option.name,
                 given + option.shown_offset, option.unit, used + option.shown_offset, option.unit);
  }
}

// `norm` is the client's norm or, when it gave none, the one the input's
// frame rate implies, so that NTSC input gets NTSC GOP lengths.
void apply_format_preset(MPEG2EncOptions &o, int norm) {
  switch (o.format) {
    case MPEG_FORMAT_MPEG1:
      set_if_unset(o.video_buffer_kb, kVcdBufferKb);
      set_if_unset(o.bitrate, kVcdBitrate);
      set_if_unset(o.search_radius, 16);
      break;

    case MPEG_FORMAT_VCD:
      o.mpeg = 1;
      o.bitrate = kVcdBitrate;
      o.video_buffer_kb = kVcdBufferKb;
      o.preserve_ip_spacing = 1;
      o.ip_distance = 3;
      o.min_gop_size = 9;
      o.max_gop_size = preset_max_gop(norm);
      [[fallthrough]];
    case MPEG_FORMAT_VCD_NSR:
      o.mpeg = 1;
      o.svcd_scan_data = 0;
      o.header_every_gop = 1;
      set_if_unset(o.bitrate, kVcdBitrate);
      // The buffer scales with the rate so that it holds the same time span.
      set_if_unset(o.video_buffer_kb,
                   static_cast<int>(static_cast<int64_t>(o.bitrate) * kVcdBufferKb / kVcdBitrate));
      set_if_unset(o.sequence_length_limit, 700);
      set_if_unset(o.nonvideo_bitrate, 230);
      break;

    case MPEG_FORMAT_MPEG2:
      o.mpeg = 2;
      apply_quantiser_rule(o);
      set_if_unset(o.video_buffer_kb, 230);
      break;

    case MPEG_FORMAT_SVCD: {
      set_if_unset(o.nonvideo_bitrate, 288);
      const int64_t budget = kSvcdTotalBitrate - int64_t{1000} * o.nonvideo_bitrate;
      if (o.bitrate == 0 || o.bitrate > budget)
        o.bitrate = clamp_to_int(budget);
      o.max_gop_size = preset_max_gop(norm);
      o.video_buffer_kb = 230;
    }
      [[fallthrough]];
    case MPEG_FORMAT_SVCD_NSR:
      o.mpeg = 2;
      apply_quantiser_rule(o);
      if (o.svcd_scan_data == -1)
        o.svcd_scan_data = 1;
      set_if_unset(o.video_buffer_kb, 230);
      if (o.min_gop_size == -1)
        o.min_gop_size = 9;
      o.header_every_gop = 1;
      set_if_unset(o.sequence_length_limit, 700);
      set_if_unset(o.nonvideo_bitrate, 230);
      break;

    case MPEG_FORMAT_VCD_STILL:
      o.mpeg = 1;
      o.quant_floor = 0;
      o.bitrate = 8000000;
      vcd_still_preset(o);
      stills_gop_preset(o);
      break;

    case MPEG_FORMAT_SVCD_STILL:
      o.mpeg = 2;
      o.quant_floor = 0;
      o.bitrate = 2500000;
      o.video_buffer_kb = 230;
      o.still_vbv_bytes = 225280;
      o.hires_vcd_still = 0;
      svcd_still_preset(o);
      stills_gop_preset(o);
      break;

    case MPEG_FORMAT_DVD_NAV:
    case MPEG_FORMAT_DVD:
      o.mpeg = 2;
      set_if_unset(o.bitrate, 7500000);
      set_if_unset(o.video_buffer_kb, 230);
      apply_quantiser_rule(o);
      o.header_every_gop = 1;
      break;

    case MPEG_FORMAT_ATSC720p:
    case MPEG_FORMAT_ATSC1080i:
      set_if_unset(o.search_radius, 32);
      [[fallthrough]];
    case MPEG_FORMAT_ATSC480i:
    case MPEG_FORMAT_ATSC480p:
      o.mpeg = 2;
      set_if_unset(o.video_buffer_kb, 488);
      set_if_unset(o.bitrate, 19400000);
      apply_quantiser_rule(o);
      break;

    default:
      break;
  }
}

// MPEG-1 pel aspect codes (ISO/IEC 11172-2 pel_aspect_ratio): 8 and 12 are
// the CCIR 601 625- and 525-line 4:3 shapes, 3 and 6 their 16:9 shapes.
int infer_mpeg1_aspect_code(char norm, unsigned int aspect_code) {
  switch (aspect_code) {
    case 1: return 1;
    case 2:
      if (norm == 'p' || norm == 's')
        return 8;
      return norm == 'n' ? 12 : 0;
    case 3:
      if (norm == 'p' || norm == 's')
        return 3;
      return norm == 'n' ? 6 : 0;
    default: return 0;
  }
}

bool is_svcd_kind(int format) {
  return format == MPEG_FORMAT_SVCD || format == MPEG_FORMAT_SVCD_NSR ||
         format == MPEG_FORMAT_SVCD_STILL;
}

bool is_atsc(int format) { return format >= MPEG_FORMAT_ATSC480i && format <= MPEG_FORMAT_ATSC1080i; }

// What DVD-Video allows of the frame size, the frame rate and the GOP
// length; authoring tools and players take the stream for something else or
// refuse it otherwise. Warnings only: the stream itself is valid MPEG-2.
void warn_dvd_rules(const MPEG2EncOptions &o) {
  const DvdFrameSize *size = dvd_frame_size(o.horizontal_size, o.vertical_size);
  if (size == nullptr)
    quarn_warn("DVD requires 720x576, 704x576, 352x576 or 352x288 (PAL) or 720x480, 704x480, "
               "352x480 or 352x240 (NTSC) input images, not %dx%d!",
               o.horizontal_size, o.vertical_size);

  // With pulldown the code is already the display rate; the client gave
  // the film rate under it.
  const bool pulldown_rate = o.pulldown_32 && (o.frame_rate == 4 || o.frame_rate == 5);
  const double input_rate = frame_rate_of(pulldown_rate ? o.frame_rate - 3 : o.frame_rate);
  if (size != nullptr && !size->ntsc && o.frame_rate != 3)
    quarn_warn("DVD %dx%d only supports 25 frames/sec, not %2.3f", size->width, size->height,
               input_rate);
  if (size != nullptr && size->ntsc && o.frame_rate != 4)
    quarn_warn("DVD %dx%d only supports 29.97 frames/sec (23.976 with 3:2 pulldown), not %2.3f",
               size->width, size->height, input_rate);

  const bool ntsc = dvd_is_ntsc(o.horizontal_size, o.vertical_size, o.norm);
  const char *norm = ntsc ? "NTSC" : "PAL";
  const int max_fields = dvd_max_gop_fields(ntsc);
  const int64_t fields = gop_fields(o.max_gop_size, o.pulldown_32 != 0);
  if (fields <= max_fields)
    return;
  if (o.pulldown_32)
    quarn_warn("DVD allows at most %d fields per GOP (%s): %d frames (-G) with 3:2 pulldown "
               "take up to %lld",
               max_fields, norm, o.max_gop_size, static_cast<long long>(fields));
  else
    quarn_warn("DVD allows at most %d frames per GOP (%s), not %d (-G)", max_fields / 2, norm,
               o.max_gop_size);
}

}  // namespace

MPEG2EncOptions::MPEG2EncOptions() {
  horizontal_size = 0;
  vertical_size = 0;
  display_horizontal_size = 0;
  display_vertical_size = 0;
  level = 0;
  format = MPEG_FORMAT_MPEG1;
  bitrate = 0;
  target_bitrate = 0;
  nonvideo_bitrate = 0;
  stream_frames = 0;
  stream_complexity = 0.0;
  quant_floor = 0;
  search_radius = 0;
  mpeg = 1;
  aspect_ratio = 0;
  frame_rate = 0;
  field_encoding = -1;
  norm = 0;
  reduction_4x4 = 2;
  reduction_2x2 = 3;
  motion_search = 0;
  field_search_skip_cost = 0;
  interlaced_frame_scans = 1;
  hf_quant = 0;
  hf_noise_boost = 0.0;
  activity_boost = 0.0;
  boost_variance_ceiling = 100.0;
  video_buffer_kb = 0;
  sequence_length_limit = 0;
  min_gop_size = -1;
  max_gop_size = -1;
  closed_gops = 0;
  preserve_ip_spacing = 0;
  ip_distance = 1;
  ip_distance_given = 0;
  parallelism = 0;
  pulldown_32 = 0;
  svcd_scan_data = -1;
  header_every_gop = 0;
  sequence_end_every_gop = 0;
  still_size = 0;
  hires_vcd_still = 0;
  still_vbv_bytes = 0;
  force_interlacing = -1;
  input_interlacing = -1;
  frame_size_as_display_size = 1;
  disable_alternate_scan = 0;
  dual_prime = 0;
  intra_dc_precision = 1;
  ignore_constraints = 0;
  unit_coeff_elimination_threshold = 0;
  cbr = 0;
  mode_decision = MODE_DECISION_VARIANCE;
  trellis_quant = 0;
  trellis_strength_i = kDefaultTrellisStrength;
  trellis_strength_p = kDefaultTrellisStrength;
  trellis_strength_b = kDefaultTrellisStrength;
  adaptive_quant = 0;
  adaptive_quant_strength = kDefaultAdaptiveQuantStrength;
  intra_dead_zone = 0.0;
  non_intra_dead_zone = 0.0;
  progressive_zigzag = 0;
  implied_quant_floor = 8;
  rate_feedback_pictures = 0;
  i_quant_ratio = 1.0;
  b_quant_ratio = 1.0;
  rate_floor_by_complexity = 0;
  scene_change_intra_share = kClassicSceneChangeIntraShare;
  vbv_end_fullness_bits = 0;
  std::memset(custom_intra_matrix, 0, sizeof custom_intra_matrix);
  std::memset(custom_nonintra_matrix, 0, sizeof custom_nonintra_matrix);
}

bool MPEG2EncOptions::SetFormatPresets(const MPEG2EncInVidParams &strm) {
  int errors = 0;
  horizontal_size = strm.horizontal_size;
  vertical_size = strm.vertical_size;

  quarn_info("Selecting %s output profile", mpeg_format_code_defintion(format));
  const int preset_norm = norm != 0 ? norm : norm_of_frame_rate(strm.frame_rate_code);
  const MPEG2EncParams client = *this;
  apply_format_preset(*this, preset_norm);
  warn_replaced_options(client, *this);

  if (cbr && bitrate == 0) {
    quarn_error("--cbr used but no bitrate set with -b or -f!");
    ++errors;
  }

  if (mpeg == 1) {
    if (min_gop_size == -1)
      min_gop_size = 12;
    if (max_gop_size == -1)
      max_gop_size = 12;
  } else {
    if (max_gop_size == -1)
      max_gop_size = preset_max_gop(preset_norm);
    // 18 frames with 3:2 pulldown display 45 fields, past what DVD allows.
    if (client.max_gop_size == -1 && is_dvd(format) && pulldown_32)
      max_gop_size =
          dvd_max_gop_frames(dvd_is_ntsc(horizontal_size, vertical_size, preset_norm), true);
    if (min_gop_size == -1)
      min_gop_size = max_gop_size / 2;
  }

  if (svcd_scan_data == -1)
    svcd_scan_data = 0;
  if (search_radius == 0)
    search_radius = 16;

  errors += InferStreamDataParams(strm);
  errors += CheckBasicConstraints();
  return errors != 0;
}

int MPEG2EncOptions::InferStreamDataParams(const MPEG2EncInVidParams &strm) {
  int errors = 0;
  const bool input_rate_valid = strm.frame_rate_code >= 1 && strm.frame_rate_code <= 8;

  if (frame_rate == 0) {
    if (!input_rate_valid) {
      quarn_error("Input stream with unknown frame-rate and no frame-rate specified with -a!");
      ++errors;
    } else {
      frame_rate = strm.frame_rate_code;
    }
  }

  if (norm == 0 && norm_of_frame_rate(strm.frame_rate_code) == 'p') {
    quarn_info("Assuming norm PAL");
    norm = 'p';
  }
  if (norm == 0 && norm_of_frame_rate(strm.frame_rate_code) == 'n') {
    quarn_info("Assuming norm NTSC");
    norm = 'n';
  }

  if (frame_rate != 0 && frame_rate != strm.frame_rate_code && input_rate_valid) {
    quarn_warn("Specified display frame-rate %3.2f will over-ride", frame_rate_of(frame_rate));
    quarn_warn("(different!) frame-rate %3.2f of the input stream",
               frame_rate_of(strm.frame_rate_code));
  }

  if (aspect_ratio == 0)
    aspect_ratio = strm.aspect_ratio_code;
  if (aspect_ratio == 0) {
    quarn_warn("No aspect ratio specifed and no guess possible: assuming 4:3 display aspect!");
    aspect_ratio = 2;
  }
  if (mpeg == 1)
    aspect_ratio = infer_mpeg1_aspect_code(static_cast<char>(norm),
                                           static_cast<unsigned int>(aspect_ratio));

  input_interlacing = strm.interlacing_code;
  if (input_interlacing == -1) {
    quarn_warn("Unknown input interlacing; assuming progressive.");
    input_interlacing = 0;
  }

  const bool interlaced_input = input_interlacing == 1 || input_interlacing == 2;
  if (field_encoding == -1) {
    if (input_interlacing == 0) {
      field_encoding = 0;
      quarn_info("Progressive input - selecting progressive encoding.");
    } else if (interlaced_input) {
      field_encoding = 1;
      quarn_info("Interlaced input - selecting interlaced encoding.");
    } else {
      quarn_warn("Unknown input interlacing; assuming progressive.");
      field_encoding = 0;
    }
  } else if (interlaced_input && field_encoding == 0) {
    quarn_warn("Progressive encoding selected with interlaced input!");
    quarn_warn("  (This will damage the chroma channels.)");
  } else if (input_interlacing == 0 && field_encoding != 0) {
    quarn_warn("Interlaced encoding selected with progressive input!");
    quarn_warn("  (This will damage the chroma channels.)");
  }
  return errors;
}

int MPEG2EncOptions::CheckBasicConstraints() {
  int errors = 0;

  if (pulldown_32) {
    if (mpeg == 1)
      quarn_error_exit1("MPEG-1 cannot encode 3:2 pulldown (for transcoding to VCD set 24fps)!");
    if (frame_rate == 1 || frame_rate == 2) {
      // 3:2 pulldown is signalled at the display rate: 23.976 -> 29.97, 24 -> 30.
      frame_rate += 3;
      quarn_warn("3:2 movie pulldown with frame rate set to decode rate not display rate");
      quarn_warn("3:2 Setting frame rate code to display rate = %d (%2.3f fps)", frame_rate,
                 frame_rate_of(frame_rate));
    } else if (frame_rate != 4 && frame_rate != 5) {
      quarn_error("3:2 movie pulldown not sensible for %2.3f fps dispay rate",
                  frame_rate_of(frame_rate));
      ++errors;
    }
    if (field_encoding == 2) {
      quarn_error("3:2 pulldown only possible for frame pictures (-I 1 or -I 0)");
      ++errors;
    }
  }

  if (mpeg == 1 && field_encoding != 0) {
    quarn_error("Interlaced encoding (-I != 0) is not supported by MPEG-1.");
    ++errors;
  }

  if (!mpeg_valid_aspect_code(mpeg, static_cast<mpeg_aspect_code_t>(aspect_ratio))) {
    quarn_error("For MPEG-%d, aspect ratio code  %d is illegal", mpeg, aspect_ratio);
    ++errors;
  }

  if (min_gop_size > max_gop_size) {
    quarn_error("Min GOP size must be <= Max GOP size");
    ++errors;
  }
  // A GOP of no frames cannot be built, and GOP planning divides by the
  // minimum length.
  if (min_gop_size < 1) {
    quarn_error("Min GOP size must be at least 1");
    ++errors;
  }

  if (stream_frames != 0 &&
      uint64_t{static_cast<uint32_t>(stream_frames)} < 4 * uint64_t{static_cast<uint32_t>(max_gop_size)}) {
    quarn_error("-L must be at at least 4 GOP lengths (4 * -G)");
    ++errors;
  }

  if (preserve_ip_spacing) {
    if (ip_distance == 0)
      quarn_error_exit1("Preserving I/P frame spacing is impossible for still encoding");
    if (ip_distance > 0 && (min_gop_size % ip_distance != 0 || max_gop_size % ip_distance != 0)) {
      quarn_error("Preserving I/P frame spacing is impossible if min and max GOP sizes are");
      quarn_error_exit1("Not both divisible by %d", ip_distance);
    }
  }
  // B-groups of no frames cannot be built, and the pictures of a longer
  // B-group than 1024 would share temporal_reference values (counted
  // modulo 1024).
  if (ip_distance < 1 || ip_distance > kMaxIpDistance) {
    quarn_error("I/P frame distance must be between 1 and %d", kMaxIpDistance);
    ++errors;
  }
  if (search_radius < 0) {
    quarn_error("Search radius must not be negative");
    ++errors;
  }
  if (bitrate < 0) {
    if (format == MPEG_FORMAT_SVCD)
      quarn_error("SVCD non-video streams of %d kbit/s leave no bit rate for video",
                  nonvideo_bitrate);
    else
      quarn_error("Bit rate must not be negative");
    ++errors;
  }

  if (is_svcd_kind(format)) {
    if (aspect_ratio != 2 && aspect_ratio != 3)
      quarn_error_exit1("SVCD only supports 4:3 and 16:9 aspect ratios");
    if (svcd_scan_data) {
      quarn_warn("Generating dummy SVCD scan-data offsets to be filled in by \"vcdimager\"");
      quarn_warn("If you're not using vcdimager you may wish to turn this off using -d");
    }
  }
  if (is_dvd(format))
    warn_dvd_rules(*this);
  if (format == MPEG_FORMAT_ATSC480i && frame_rate != 4 && frame_rate != 5)
    quarn_warn("ATSC 480p only supports 29.97 and 30 frames/sec");
  if (format == MPEG_FORMAT_ATSC480i || format == MPEG_FORMAT_ATSC480p) {
    if (!((horizontal_size == 704 || horizontal_size == 640) && vertical_size == 480))
      quarn_warn("ATSC 480i/480p requires 640x480 or 704x480 input images!");
    if (horizontal_size == 704 && aspect_ratio != 2 && aspect_ratio != 3)
      quarn_warn("ATSC 480i/480p 704x480 only supports aspect ratio codes 2 and 3 (4:3 and 16:9)");
    if (horizontal_size == 640 && aspect_ratio != 1 && aspect_ratio != 2)
      quarn_warn("ATSC 480i/480p 640x480 only supports aspect ratio codes 1 and 2 (square pixel and 4:3)");
  }
  if (format == MPEG_FORMAT_ATSC720p) {
    if (horizontal_size != 1280 || vertical_size != 720)
      quarn_warn("ATSC 720p requires 1280x720 input images!");
    if (aspect_ratio != 1 && aspect_ratio != 3)
      quarn_warn("ATSC 720p only supports aspect ratio codes 1 and 3 (square pixel and 16:9)");
  }
  if (format == MPEG_FORMAT_ATSC1080i) {
    if (horizontal_size != 1920 || vertical_size != 1088)
      quarn_warn("ATSC 1080i requires  1920x1088 input images!");
    if (aspect_ratio != 1 && aspect_ratio != 3)
      quarn_warn("ATSC 1080i only supports aspect ratio codes 1 and 3 (square pixel and 16:9)");
    if (frame_rate > 5)
      quarn_warn("ATSC 1080i only supports frame rates up to 30 frame/sec/");
  }

  if (is_atsc(format)) {
    if (bitrate > kAtscMaxBitrate)
      quarn_warn("ATSC specifies a maximum high data rate mode bitrate of 38.8Mbps");
    if (frame_rate == 3 || frame_rate == 6)
      quarn_warn("ATSC does not support 25 or 50 frame/sec video");
  }
  return errors;
}

}  // namespace quarnkit
