// The encoder's shared, read-only-after-Init description of the stream being
// produced, derived once from the completed options.
#ifndef QUARN_ENCODERPARAMS_H
#define QUARN_ENCODERPARAMS_H

#include <cstdint>
#include <deque>

namespace quarnkit {

class MPEG2EncOptions;

// Search radii and f_codes for one position in a B-group. Record 0 serves I
// and P pictures (forward fields only); record i, 1 <= i < M, the B picture
// at position i.
struct MotionRanges {
  int forward_hor_f_code;
  int forward_vert_f_code;
  int forward_hor_radius;
  int forward_vert_radius;
  int backward_hor_f_code;
  int backward_vert_f_code;
  int backward_hor_radius;
  int backward_vert_radius;
};

class EncoderParams {
 public:
  explicit EncoderParams(const MPEG2EncOptions &options);
  ~EncoderParams();
  EncoderParams(const EncoderParams &) = delete;
  EncoderParams &operator=(const EncoderParams &) = delete;

  // Derives every field from the completed options (see SetFormatPresets),
  // running the range, profile and level checks; ends the process on a
  // parameter set the stream syntax or the level cannot carry.
  void Init(const MPEG2EncOptions &options);
  void InitEncodingControls(const MPEG2EncOptions &options);
  void InitQuantMatrices(const MPEG2EncOptions &options);
  void RangeChecks();
  void ProfileAndLevelChecks();
  // Upper bounds of a level (ISO/IEC 13818-2 clause 8).
  struct LevelLimits {
    int hor_f_code;
    int vert_f_code;
    int width;
    int height;
    int frame_rate_code;  // highest frame-rate code
    int sample_rate;      // luminance samples per second
    int bit_rate;         // Mbit/s
    int vbv_buffer;       // units of 16384 bits
  };
  // The limits of a level by level code; nullptr for codes that are no level.
  static const LevelLimits *LimitsOfLevel(int level);
  // The largest VBV buffer of a level (ISO/IEC 13818-2 Table 8-13), in
  // units of 16384 bits, by level code; 0 for codes that are no level.
  static int LevelVbvUnits(int level);
  // A requested buffer at most this many KB beyond the level's is taken for
  // the level's without a warning: the disc formats' 230 KB counts the
  // multiplexer's few KB of slack on top of Main level's 224 KB.
  static constexpr int kBufferSlackKb = 6;

  // A stream without a quantiser floor, average target or stills arrives
  // at bit_rate without a pause and codes each picture's vbv_delay.
  bool ConstantBitRate() const { return quant_floor == 0 && target_bitrate <= 0 && still_size == 0; }
  // bit_rate as the sequence header carries it, in units of 400 bit/s,
  // rounded up so the announced rate is never below the real one.
  unsigned BitRateUnits() const;

  // profile_and_level_indication values (ISO/IEC 13818-2 Tables 8-2, 8-3).
  static constexpr int HP = 1;
  static constexpr int SPAT = 2;
  static constexpr int SNR = 3;
  static constexpr int MP = 4;
  static constexpr int SP = 5;
  static constexpr int HL = 4;
  static constexpr int H14 = 6;
  static constexpr int ML = 8;
  static constexpr int LL = 10;

  // Image buffers are this much wider and taller than the coded picture, so
  // that motion search may read past the right and bottom edges.
  static constexpr int MARGIN = 8;

  // Zero until Init.
  unsigned int horizontal_size{}, vertical_size{};
  int aspect_ratio_code{};
  int frame_rate_code{};
  int dctsatlim{};
  double frame_rate{};
  double bit_rate{};
  double target_bitrate{};
  int stream_frames{};
  double stream_complexity{};
  bool header_every_gop{};
  bool sequence_end_every_gop{};
  bool svcd_scan_data{};
  int vbv_buffer_size{};  // units of 16384 bits
  double vbv_buffer_bits{};
  int still_size{};
  int hires_vcd_still{};
  bool constrained_parameters_flag{};
  bool load_intra_matrix{}, load_non_intra_matrix{};
  int profile{};
  int level{};
  bool ignore_constraints{};
  bool dual_prime{};
  int mode_decision{};  // MODE_DECISION_*
  bool progressive_sequence{};
  int video_format{};
  int colour_primaries{}, transfer_characteristics{}, matrix_coefficients{};
  int display_horizontal_size{}, display_vertical_size{};
  bool mpeg1{};
  bool field_pictures{};
  bool pulldown_32{};
  bool top_field_first{};
  int frame_pred_frame_dct_tab[3]{};
  int qscale_tab[3]{};
  int intravlc_tab[3]{};
  int altscan_tab[3]{};
  int intra_dc_precision{};
  int coded_width{}, coded_height{};
  int buffer_width{}, buffer_height{};
  int coded_chroma_width{}, coded_chroma_height{};
  int buffer_chroma_width{}, buffer_chroma_height{};
  int luma_buffer_size{};
  int chroma_buffer_size{};
  int mb_width{}, mb_height{};
  int picture_buffer_width{};
  int picture_buffer_height{}, picture_coded_height{};
  int picture_mb_height{};
  int picture_chroma_width{};
  int sub44_offset{};
  int sub22_offset{};
  int mb_per_picture{};
  MotionRanges *motion_ranges{};  // M records, owned
  uint16_t *intra_q_matrix{};     // 64 entries, raster order, owned
  uint16_t *non_intra_q_matrix{};
  double decode_frame_rate{};
  int video_buffer_size{};  // bits
  int N_max{}, N_min{};
  int M{};
  int M_min{};
  bool closed_gops{};
  int reduction_4x4{}, reduction_2x2{};
  int motion_search{};
  int field_search_skip_cost{};  // 0 = always search the fields
  bool interlaced_frame_scans{true};
  int sequence_length_limit{};
  double nonvideo_bitrate{};
  double quant_floor{};
  double activity_boost{};
  double boost_variance_ceiling{};
  int encoding_parallelism{};
  int unit_coeff_elimination_threshold{};
  int trellis_quant{};
  double trellis_strength[4]{};  // by picture type
  int adaptive_quant{};
  double adaptive_quant_strength{0.5};
  double intra_dead_zone{};      // fractions of a quantiser step, 0 = none
  double non_intra_dead_zone{};
  double coding_tolerance{};
  int rate_feedback_pictures{};
  bool rate_floor_by_complexity{};
  double scene_change_intra_share{0.6};
  double vbv_end_fullness_bits{};  // 0 = none
  double quant_ratio[4]{1.0, 1.0, 1.0, 1.0};  // by picture type, relative to P
  // Frame numbers where a closed GOP must start, consumed from the front.
  std::deque<int> chapter_points;

 private:
  void InitMotionRanges(int search_radius);
  void ReleaseBuffers();
};

}  // namespace quarnkit

#endif
