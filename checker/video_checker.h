// Checks one MPEG-1/MPEG-2 video elementary stream fed in pieces: the
// syntax of its headers, its slices, fields and groups of pictures, the
// VBV model and the peak bit rate over any one-second window.
#ifndef QUARN_CHECK_VIDEO_CHECKER_H
#define QUARN_CHECK_VIDEO_CHECKER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "check_report.h"
#include "picture_record.h"
#include "start_code_scanner.h"
#include "vbv_model.h"
#include "video_headers.h"

namespace quarncheck {

class FormatRules;

// An access unit found in a stream: its bytes [start, end) of the
// stream, the position its time stamp refers to, and how long until the
// next one is decoded (0 if the next one's stamp must tell).
struct AccessUnit {
  uint64_t start = 0, end = 0, stamp_offset = 0;
  double duration = 0;
};
using AccessUnitListener = std::function<void(const AccessUnit &)>;

class VideoChecker : private StartCodeSink {
 public:
  // `where` names the stream in messages ("video" or "stream 0xE0").
  VideoChecker(Report &report, std::string where, PictureSink *pictures = nullptr,
               const FormatRules *rules = nullptr);

  void feed(const uint8_t *data, size_t size) {
    scanner_.feed(data, size);
    vbv_.seen(scanner_.position() * 8);
  }
  void finish();

  void set_access_unit_listener(AccessUnitListener listener) { au_listener_ = std::move(listener); }
  // Maps a position in this stream to one in the file (for messages).
  void set_header_sink(HeaderSink *sink) { header_sink_ = sink; }
  void set_file_offset_map(std::function<uint64_t(uint64_t)> map) { to_file_ = std::move(map); }

  bool saw_sequence() const { return sequences_ > 0; }
  bool mpeg2() const { return mpeg2_; }
  const SequenceHeader &sequence() const { return sequence_; }
  const SequenceExtension &sequence_extension() const { return extension_; }
  double frame_rate() const { return frame_rate_; }
  double bit_rate() const;      // declared, bit/s
  double buffer_bits() const;   // declared VBV size
  uint64_t pictures() const { return picture_count_; }
  double peak_window_rate() const { return peak_rate_; }
  // Puts the stream's figures into the report under `prefix`.
  void summarise(const std::string &prefix) const;

 private:
  void on_unit(const StartCodeUnit &unit) override;
  void on_sequence(const StartCodeUnit &unit);
  void on_extension(const StartCodeUnit &unit);
  void on_gop(const StartCodeUnit &unit);
  void on_picture(const StartCodeUnit &unit);
  void on_slice(const StartCodeUnit &unit);
  void close_picture(uint64_t end);
  void close_gop();
  void violation(const char *kind, uint64_t es_offset, const std::string &what);
  std::string picture_name() const;
  unsigned macroblock_rows() const;

  Report &report_;
  std::string where_;
  PictureSink *picture_sink_;
  const FormatRules *rules_;
  StartCodeScanner scanner_;
  VbvModel vbv_;
  AccessUnitListener au_listener_;
  HeaderSink *header_sink_ = nullptr;
  void header_line(uint64_t es_offset, const std::string &line) {
    if (header_sink_) header_sink_->on_header(to_file_(es_offset), where_, line);
  }
  std::function<uint64_t(uint64_t)> to_file_;

  bool have_sequence_ = false, mpeg2_ = false;  // in a sequence, and of which kind
  uint64_t sequences_ = 0;                       // sequence headers read
  bool expect_sequence_extension_ = false;
  SequenceHeader sequence_;
  SequenceExtension extension_;
  double frame_rate_ = 0;
  uint8_t last_code_ = 0xFF;
  bool any_unit_ = false;

  // The access unit being gathered: headers, then a picture and its slices.
  bool au_open_ = false;
  uint64_t au_start_ = 0;
  bool in_picture_ = false;
  PictureRecord current_;
  uint64_t current_pic_offset_ = 0;
  PictureHeader header_;
  PictureCodingExtension coding_;
  bool have_coding_extension_ = false;
  unsigned slices_ = 0;
  unsigned last_row_ = 0;
  double quantiser_sum_ = 0;
  std::vector<bool> rows_seen_;
  uint64_t picture_count_ = 0;
  double next_decode_time_ = 0;
  unsigned last_reference_fields_ = 0;

  // Field pairing.
  bool waiting_second_field_ = false;
  unsigned first_field_structure_ = 0, first_field_type_ = 0, first_field_reference_ = 0;

  // The group of pictures being read.
  bool in_gop_ = false;
  bool gop_expect_intra_ = false;
  char gop_pending_time_code_[16] = "";
  uint64_t gop_offset_ = 0;
  unsigned gop_fields_ = 0, gop_pictures_ = 0;
  std::vector<bool> gop_references_;
  unsigned max_gop_fields_ = 0, max_gop_pictures_ = 0;
  uint64_t gop_count_ = 0;

  // Peak rate over one second of decoding times.
  std::deque<std::pair<double, uint64_t>> window_;
  uint64_t window_bits_ = 0;
  double peak_rate_ = 0;
  bool peak_reported_ = false;
  uint64_t type_count_[5] = {0, 0, 0, 0, 0};
  uint64_t total_picture_bits_ = 0;
};

}  // namespace quarncheck

#endif
