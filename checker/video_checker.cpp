/*
 * Checks the syntax, structure and timing of an MPEG-1 or MPEG-2 video stream, one start code unit
 * at a time. on_unit takes the units in stream order and hands each to the handler for its code. A
 * picture stays open from its header until the next sequence, group, picture or end code;
 * close_picture then judges it as a whole, sets the decoding time of the next one and queues it
 * for the VBV model. Groups of pictures are judged in the same way by close_gop. finish must run
 * before summarise, because it closes the last picture and group and empties the VBV queue.
 */
#include "video_checker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format_rules.h"
#include "mpegconsts.h"

namespace quarncheck {

static const char kTypeLetters[] = "?IPBD";

// The table covers types 0 to 4; the bound keeps larger values from a damaged header from reading
// past it.
static char type_letter(unsigned coding_type) {
  return coding_type <= 4 ? kTypeLetters[coding_type] : '?';
}

// vbv_ gets the member where_, as the parameter has been moved from by then, so where_ must be
// declared before vbv_ in the class. to_file_ starts as the identity: offsets in the stream are
// reported unchanged until another mapping is set.
VideoChecker::VideoChecker(Report &report, std::string where, PictureSink *pictures,
                           const FormatRules *rules)
    : report_(report), where_(std::move(where)), picture_sink_(pictures), rules_(rules),
      scanner_(*this), vbv_(report, pictures, where_),
      to_file_([](uint64_t offset) { return offset; }) {}

// The sequence header holds the low 18 bits and the MPEG-2 extension the bits above, in units of
// 400 bit/s: a value of 15000 gives 6,000,000 bit/s. Until the extension of a new sequence is
// read, mpeg2_ is false and only the low part counts.
double VideoChecker::bit_rate() const {
  uint64_t value = sequence_.bit_rate_value;
  if (mpeg2_) value |= (uint64_t)extension_.bit_rate_ext << 18;
  return value * 400.0;
}

// Works as bit_rate() does, with 10 low bits and units of 16384 bits: a value of 112 gives
// 1,835,008 bits.
double VideoChecker::buffer_bits() const {
  uint64_t value = sequence_.vbv_buffer_size;
  if (mpeg2_) value |= (uint64_t)extension_.vbv_ext << 10;
  return value * 16384.0;
}

// Takes an offset in the video stream and maps it to the file itself, so callers must not pass one
// already mapped, such as current_.offset. The place named is the open picture, or the stream when
// no picture is open.
void VideoChecker::violation(const char *kind, uint64_t es_offset, const std::string &what) {
  report_.add(kind, to_file_(es_offset), in_picture_ ? picture_name() : where_, what);
}

std::string VideoChecker::picture_name() const {
  return format_string("%s picture %llu (%c)", where_.c_str(),
                       (unsigned long long)current_.index, current_.type);
}

// An interlaced sequence rounds the height up to 32 lines, so that each field has whole macroblock
// rows: 1080 lines give 2 * (1111 / 32) = 68 rows for a frame and 34 for a field. A progressive
// sequence or MPEG-1 rounds to 16 lines.
unsigned VideoChecker::macroblock_rows() const {
  unsigned height = sequence_.height | (mpeg2_ ? extension_.height_ext << 12 : 0);
  if (mpeg2_ && !extension_.progressive_sequence) {
    unsigned rows = 2 * ((height + 31) / 32);
    return coding_.picture_structure == 3 ? rows : rows / 2;
  }
  return (height + 15) / 16;
}

void VideoChecker::on_unit(const StartCodeUnit &unit) {
  const uint8_t code = unit.code;
  const bool starts_access_unit = code == 0xB3 || code == 0xB8 || code == 0x00 || code == 0xB7;
  // Reported for the first unit only, as any_unit_ is set from here on.
  if (!any_unit_ && code != 0xB3) {
    any_unit_ = true;
    report_.add("syntax", to_file_(unit.offset), where_,
                format_string("the stream starts with start code 0x%02X, not a sequence header",
                              code));
  }
  any_unit_ = true;
  if (expect_sequence_extension_ && code != 0xB5) {
    expect_sequence_extension_ = false;
    // mpeg2_ can only still be true here if a repeated header left it so. After a new sequence's
    // header it is false, and a missing extension simply means MPEG-1.
    if (mpeg2_ && code != 0xB7) violation("syntax", unit.offset, "sequence header without its sequence extension");
  }
  // This must come before the handlers run: on_gop and on_sequence close the group, and the last
  // picture has to be counted in it first. It also clears au_open_, so that the test below starts
  // a new access unit at this same code.
  if (starts_access_unit && in_picture_) close_picture(unit.offset);
  // The first header after a picture starts the next access unit, so sequence and group headers
  // count as bits of the picture they precede. With a sequence header at byte 1000 and the picture
  // header at 1150, the unit starts at 1000. An end code belongs to no access unit.
  if (starts_access_unit && !au_open_ && code != 0xB7) {
    au_open_ = true;
    au_start_ = unit.offset;
  }
  if (code >= 0x01 && code <= 0xAF) {
    on_slice(unit);
  } else {
    switch (code) {
      case 0xB3: on_sequence(unit); break;
      case 0xB5: on_extension(unit); break;
      case 0xB8: on_gop(unit); break;
      case 0x00: on_picture(unit); break;
      case 0xB7:
        // The group is closed while waiting_second_field_ is still set, so close_gop can tell that
        // it was cut between two fields.
        close_gop();
        if (waiting_second_field_)
          violation("fields", unit.offset, "sequence ends after a first field without its second");
        waiting_second_field_ = false;
        // The next sequence header then counts as new, not as a repeat, and may change size, rate
        // or buffer.
        have_sequence_ = false;
        break;
      case 0xB2: break;  // user data
      case 0xB0: case 0xB1: case 0xB6:
        violation("syntax", unit.offset, format_string("reserved start code 0x%02X", code));
        break;
      case 0xB4: violation("syntax", unit.offset, "sequence error code"); break;
      default:
        if (code >= 0xB9)
          violation("syntax", unit.offset,
                    format_string("system start code 0x%02X in a video stream", code));
    }
  }
  last_code_ = code;
}

void VideoChecker::on_sequence(const StartCodeUnit &unit) {
  SequenceHeader h = parse_sequence_header(unit.body, unit.size);
  close_gop();
  // A header cut short leaves the previous sequence's values in force, although the group before
  // it is already closed.
  if (h.truncated) {
    violation("syntax", unit.offset, "sequence header cut short");
    return;
  }
  // After a sequence end code have_sequence_ is false, so only headers within one sequence are
  // compared.
  const bool repeat = have_sequence_;
  if (repeat && (h.width != sequence_.width || h.height != sequence_.height ||
                 h.aspect_code != sequence_.aspect_code ||
                 h.frame_rate_code != sequence_.frame_rate_code ||
                 h.bit_rate_value != sequence_.bit_rate_value ||
                 h.vbv_buffer_size != sequence_.vbv_buffer_size))
    violation("syntax", unit.offset,
              "a repeated sequence header changes the sequence's size, aspect, rate or buffer "
              "without a sequence end code");
  if (h.width == 0) violation("syntax", unit.offset, "horizontal_size 0 is forbidden");
  if (h.height == 0) violation("syntax", unit.offset, "vertical_size 0 is forbidden");
  if (h.aspect_code == 0) violation("syntax", unit.offset, "aspect_ratio_information 0 is forbidden");
  if (h.frame_rate_code == 0)
    violation("syntax", unit.offset, "frame_rate_code 0 is forbidden");
  else if (h.frame_rate_code > 8)
    violation("syntax", unit.offset,
              format_string("frame_rate_code %u is reserved", h.frame_rate_code));
  if (h.bit_rate_value == 0) violation("syntax", unit.offset, "bit_rate_value 0 is forbidden");
  if (!h.marker_ok) violation("syntax", unit.offset, "sequence header marker bit is 0");
  header_line(unit.offset,
              format_string("sequence header: %ux%u, aspect code %u, frame_rate_code %u, "
                            "bit_rate %u (x400), vbv_buffer_size %u (x16384)%s",
                            h.width, h.height, h.aspect_code, h.frame_rate_code, h.bit_rate_value,
                            h.vbv_buffer_size, h.constrained ? ", constrained" : ""));
  sequence_ = h;
  have_sequence_ = true;
  ++sequences_;
  if (!repeat) mpeg2_ = false;  // until a sequence extension follows
  // Only a sequence extension that follows this header is accepted; on_unit withdraws the
  // expectation at the next code other than an extension.
  expect_sequence_extension_ = true;
  if (h.frame_rate_code >= 1 && h.frame_rate_code <= 8) {
    // Each header sets the base rate afresh, so the extension's factor, applied later in
    // on_extension, does not build up over repeated headers.
    y4m_ratio_t r = mpeg_framerate(h.frame_rate_code);
    frame_rate_ = (double)r.n / r.d;
  }
}

void VideoChecker::on_extension(const StartCodeUnit &unit) {
  const unsigned kind = extension_kind(unit.body, unit.size);
  if (kind == kSequenceExtension) {
    // Besides being out of place, a stray extension would multiply frame_rate_ a second time, so
    // it is left before anything is stored.
    if (!expect_sequence_extension_) {
      violation("syntax", unit.offset, "sequence extension not after a sequence header");
      return;
    }
    expect_sequence_extension_ = false;
    SequenceExtension e = parse_sequence_extension(unit.body, unit.size);
    mpeg2_ = true;
    extension_ = e;
    header_line(unit.offset,
                format_string("sequence extension: profile_and_level 0x%02X, %s, chroma_format %u, "
                              "low_delay %d, frame rate extension %u/%u",
                              e.profile_and_level, e.progressive_sequence ? "progressive" : "interlaced",
                              e.chroma_format, e.low_delay, e.frame_rate_ext_n, e.frame_rate_ext_d));
    if (e.chroma_format == 0) violation("syntax", unit.offset, "chroma_format 0 is reserved");
    if (!e.marker_ok) violation("syntax", unit.offset, "sequence extension marker bit is 0");
    // The coded numbers are one less than the factors: 25 frames/s with n = 1 and d = 0 becomes 25
    // * 2 / 1 = 50.
    if (frame_rate_ > 0) frame_rate_ *= (e.frame_rate_ext_n + 1.0) / (e.frame_rate_ext_d + 1.0);
    return;
  }
  if (kind == kPictureCodingExtension) {
    // One such extension is taken per picture. A second one is reported and does not replace the
    // first, whose values later checks use.
    if (!in_picture_ || have_coding_extension_) {
      violation("syntax", unit.offset, "picture coding extension not after a picture header");
      return;
    }
    have_coding_extension_ = true;
    coding_ = parse_picture_coding_extension(unit.body, unit.size);
    // The values allowed are 1 to 9, and 15 for a direction the picture does not use.
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t)
        if (coding_.f_code[s][t] == 0 || (coding_.f_code[s][t] > 9 && coding_.f_code[s][t] != 15))
          violation("syntax", unit.offset,
                    format_string("f_code[%d][%d] %u is forbidden", s, t, coding_.f_code[s][t]));
    if (coding_.picture_structure == 0)
      violation("syntax", unit.offset, "picture_structure 0 is reserved");
    if (extension_.progressive_sequence &&
        (coding_.picture_structure != 3 || !coding_.progressive_frame))
      violation("syntax", unit.offset,
                "a field or interlaced picture in a progressive sequence");
    if (coding_.repeat_first_field && coding_.picture_structure != 3)
      violation("syntax", unit.offset, "repeat_first_field set in a field picture");
    if (coding_.repeat_first_field && !coding_.progressive_frame &&
        !extension_.progressive_sequence)
      violation("syntax", unit.offset, "repeat_first_field set on an interlaced frame");
    // The reserved structure 0 is carried on as a frame (3), as close_picture also treats it when
    // it counts fields.
    current_.structure = coding_.picture_structure ? coding_.picture_structure : 3;
    header_line(unit.offset,
                format_string("picture coding extension: f_code %X%X%X%X, intra_dc_precision %u, "
                              "structure %u, top_field_first %d, frame_pred_frame_dct %d, "
                              "q_scale_type %d, repeat_first_field %d, progressive_frame %d",
                              coding_.f_code[0][0], coding_.f_code[0][1], coding_.f_code[1][0],
                              coding_.f_code[1][1], coding_.intra_dc_precision,
                              coding_.picture_structure, coding_.top_field_first,
                              coding_.frame_pred_frame_dct, coding_.q_scale_type,
                              coding_.repeat_first_field, coding_.progressive_frame));
    current_.top_field_first = coding_.top_field_first;
    current_.repeat_first_field = coding_.repeat_first_field;
    current_.progressive_frame = coding_.progressive_frame;
  }
}

// Judges the open group once and does nothing if none is open, so every caller may call it freely.
// The temporal references must form an unbroken run from 0: for 3 pictures, 0, 1, 2 in any order
// gives n = 3 and passes, while 0, 1, 3 stops at n = 2 and is reported.
void VideoChecker::close_gop() {
  if (!in_gop_) return;
  in_gop_ = false;
  // A group cut off between the two fields of a frame is left unjudged: it gets no reference
  // check, no part in the longest group and no rules check.
  if (waiting_second_field_) return;
  unsigned n = 0;
  while (n < gop_references_.size() && gop_references_[n]) ++n;
  bool complete = n == gop_pictures_;
  // No reference may lie beyond the run either.
  for (size_t i = n; i < gop_references_.size(); ++i) complete = complete && !gop_references_[i];
  if (!complete)
    report_.add("temporal-reference", to_file_(gop_offset_),
                format_string("%s group of pictures %llu", where_.c_str(),
                              (unsigned long long)gop_count_),
                format_string("its %u pictures' temporal references are not 0 to %u: pictures "
                              "missing, repeated or out of order",
                              gop_pictures_, gop_pictures_ ? gop_pictures_ - 1 : 0));
  max_gop_fields_ = std::max(max_gop_fields_, gop_fields_);
  max_gop_pictures_ = std::max(max_gop_pictures_, gop_pictures_);
  if (rules_)
    rules_->check_gop(*this, report_, to_file_(gop_offset_),
                      format_string("%s group of pictures %llu", where_.c_str(),
                                    (unsigned long long)gop_count_),
                      gop_pictures_, gop_fields_);
}

void VideoChecker::on_gop(const StartCodeUnit &unit) {
  close_gop();
  GopHeader g = parse_gop_header(unit.body, unit.size);
  ++gop_count_;
  in_gop_ = true;
  gop_offset_ = unit.offset;
  // Pictures are counted as frames, so two paired fields add one, while fields are counted by
  // display duration, repeats included.
  gop_fields_ = gop_pictures_ = 0;
  gop_references_.assign(64, false);
  gop_expect_intra_ = true;
  // The group is already open at this point, so its pictures are still counted and judged when its
  // header is cut short.
  if (g.truncated) {
    violation("syntax", unit.offset, "group of pictures header cut short");
    return;
  }
  header_line(unit.offset, format_string("group of pictures %llu: time code %02u:%02u:%02u%c%02u%s%s",
                                         (unsigned long long)gop_count_, g.hours, g.minutes,
                                         g.seconds, g.drop_frame ? ';' : ':', g.pictures,
                                         g.closed ? ", closed" : "", g.broken_link ? ", broken link" : ""));
  if (!g.marker_ok) violation("syntax", unit.offset, "time code marker bit is 0");
  // The remainders keep each number to two digits, so the text is always 11 characters, even for
  // values out of range. It waits here for the next picture header, which takes it over.
  snprintf(gop_pending_time_code_, sizeof gop_pending_time_code_, "%02u:%02u:%02u%c%02u",
           g.hours % 100, g.minutes % 100, g.seconds % 100, g.drop_frame ? ';' : ':',
           g.pictures % 100);
  if (g.hours > 23 || g.minutes > 59 || g.seconds > 59 || g.pictures > 59)
    violation("syntax", unit.offset,
              format_string("time code %02u:%02u:%02u:%02u out of range", g.hours, g.minutes,
                            g.seconds, g.pictures));
  // Only the stream's first group sets these figures; the count runs on across sequences.
  if (gop_count_ == 1) {
    report_.set_figure(where_ + ".first_time_code",
                       format_string("%02u:%02u:%02u:%02u%s", g.hours, g.minutes, g.seconds,
                                     g.pictures, g.drop_frame ? " drop" : ""));
    report_.set_figure(where_ + ".first_gop", format_string("%s%s", g.closed ? "closed" : "open",
                                                           g.broken_link ? ", broken link" : ""));
  }
}

void VideoChecker::on_picture(const StartCodeUnit &unit) {
  if (!have_sequence_) {
    violation("syntax", unit.offset, "picture before any sequence header");
    // The access unit is given up, so the headers before this picture are not counted as bits of a
    // later one.
    au_open_ = false;
    return;
  }
  if (expect_sequence_extension_) expect_sequence_extension_ = false;
  // The rate and buffer are taken at the first picture because only then has any sequence
  // extension been read. The model is set up once: later sequence headers do not change it.
  if (picture_count_ == 0 && !vbv_.configured() && bit_rate() > 0 && buffer_bits() > 0) {
    vbv_.configure(bit_rate(), buffer_bits());
    if (!mpeg2_ && sequence_.aspect_code == 15)
      violation("syntax", unit.offset, "pel_aspect_ratio 15 is reserved");
    if (mpeg2_ && sequence_.aspect_code > 4)
      violation("syntax", unit.offset,
                format_string("aspect_ratio_information %u is reserved", sequence_.aspect_code));
    if (rules_) rules_->check_video_sequence(*this, report_, to_file_(unit.offset), where_);
  }
  header_ = parse_picture_header(unit.body, unit.size);
  // From here violations name this picture, so current_ must be filled in before the first of them
  // is raised below.
  in_picture_ = true;
  have_coding_extension_ = false;
  // Cleared so that a picture without its own coding extension does not inherit the last one's
  // structure or repeat flag.
  coding_ = PictureCodingExtension();
  slices_ = 0;
  last_row_ = 0;
  quantiser_sum_ = 0;
  current_ = PictureRecord();
  current_.index = picture_count_;
  current_.offset = to_file_(unit.offset);
  // Two positions are kept: the access unit's start, which includes any headers in front, and the
  // picture start code, from which vbv_delay is counted.
  current_.start_bits = au_start_ * 8;
  current_.header_bits = unit.offset * 8;
  current_.type = type_letter(header_.coding_type);
  current_.temporal_reference = header_.temporal_reference;
  current_.vbv_delay = header_.vbv_delay;
  // Worked out by close_picture when the previous picture ended, so that picture must be closed
  // before this one is set up.
  current_.decode_time = next_decode_time_;
  if (gop_pending_time_code_[0]) {
    memcpy(current_.time_code, gop_pending_time_code_, sizeof current_.time_code);
    // Cleared so that only the first picture after a group header carries its time code.
    gop_pending_time_code_[0] = 0;
  }
  current_pic_offset_ = unit.offset;
  header_line(unit.offset, format_string("picture header %llu: %c, temporal_reference %u, "
                                         "vbv_delay %u",
                                         (unsigned long long)current_.index, current_.type,
                                         current_.temporal_reference, current_.vbv_delay));
  if (header_.truncated) violation("syntax", unit.offset, "picture header cut short");
  const unsigned t = header_.coding_type;
  if (t == 0) violation("syntax", unit.offset, "picture_coding_type 0 is forbidden");
  else if (t > 4 || (t == 4 && mpeg2_))
    violation("syntax", unit.offset, format_string("picture_coding_type %u is reserved", t));
  // These codes matter only in MPEG-1; MPEG-2 carries its own f_codes in the picture coding
  // extension.
  if (!mpeg2_ && (t == 2 || t == 3) && header_.forward_f_code == 0)
    violation("syntax", unit.offset, "forward_f_code 0 is forbidden");
  if (!mpeg2_ && t == 3 && header_.backward_f_code == 0)
    violation("syntax", unit.offset, "backward_f_code 0 is forbidden");
  if (gop_expect_intra_) {
    gop_expect_intra_ = false;
    if (t != 1)
      violation("syntax", unit.offset,
                format_string("the first picture of a group of pictures is %c, not I",
                              type_letter(t)));
  }
}

void VideoChecker::on_slice(const StartCodeUnit &unit) {
  if (!in_picture_) {
    if (have_sequence_) violation("syntax", unit.offset, "slice outside a picture");
    return;
  }
  // Tested at the first slice only, so it is reported once a picture. close_picture makes the same
  // report for a picture that has no slices at all.
  if (slices_ == 0 && mpeg2_ && !have_coding_extension_)
    violation("syntax", unit.offset, "MPEG-2 picture without a picture coding extension");
  const unsigned row = unit.code;
  // Equal rows are allowed, as a row may be split into several slices.
  if (row < last_row_)
    violation("slices", unit.offset,
              format_string("slice of row %u after one of row %u", row, last_row_));
  last_row_ = row;
  // Slice codes run from 1 to 0xAF (175), so 176 entries can be indexed by the row directly; entry
  // 0 stays unused.
  if (rows_seen_.size() < 176) rows_seen_.assign(176, false);
  if (slices_ == 0) std::fill(rows_seen_.begin(), rows_seen_.end(), false);
  rows_seen_[row] = true;
  ++slices_;
  if (unit.size >= 1) {
    // The code is the top five bits of the slice's first byte: 0x43 gives 8. MPEG-2 turns it into
    // a scale by the picture's q_scale_type, so the coding extension has to be read before the
    // slices.
    const unsigned code = unit.body[0] >> 3;
    if (code == 0) violation("syntax", unit.offset, "slice quantiser_scale_code 0 is forbidden");
    quantiser_sum_ += mpeg2_ ? quantiser_scale(code, coding_.q_scale_type) : code;
  }
}

// Finishes the open picture, whose data ends at byte end. The order matters: slices are judged
// first, then the fields it shows are worked out, since the group counts and the decoding time of
// the next picture depend on them. Last, the complete record goes to the listener and the VBV
// model.
void VideoChecker::close_picture(uint64_t end) {
  // With this cleared, violation() would name only the stream, so the reports below pass
  // picture_name() and the mapped offset themselves.
  in_picture_ = false;
  au_open_ = false;
  current_.end_bits = end * 8;
  if (slices_ == 0) {
    // MPEG-1 is left out because one of its slices may run over many rows, so a row without its
    // own slice is normal. Above 2800 lines, which is 175 rows of 16, the start code alone no
    // longer gives the row.
    report_.add("slices", current_.offset, picture_name(), "picture without slices");
  } else if (mpeg2_ && sequence_.height <= 2800) {
    const unsigned rows = macroblock_rows();
    unsigned missing = 0;
    for (unsigned r = 1; r <= rows && r < rows_seen_.size(); ++r) missing += !rows_seen_[r];
    if (missing)
      report_.add("slices", current_.offset, picture_name(),
                  format_string("%u of its %u macroblock rows have no slice", missing, rows));
    if (last_row_ > rows)
      report_.add("slices", current_.offset, picture_name(),
                  format_string("slice of row %u below the picture's %u rows", last_row_, rows));
  }
  current_.quantiser = slices_ ? quantiser_sum_ / slices_ : 0;
  if (header_sink_)
    header_sink_->on_header(current_.offset, where_,
                            format_string("picture %llu: %llu bytes, %u slices, mean "
                                          "quantiser_scale %.2f",
                                          (unsigned long long)current_.index,
                                          (unsigned long long)(current_.bits() / 8), slices_,
                                          current_.quantiser));
  if (mpeg2_ && !have_coding_extension_ && slices_ == 0)
    report_.add("syntax", current_.offset, picture_name(),
                "MPEG-2 picture without a picture coding extension");

  // Display duration in fields.
  unsigned fields = 2;
  const bool field_picture = mpeg2_ && coding_.picture_structure != 3 && coding_.picture_structure;
  if (field_picture) {
    fields = 1;
  } else if (mpeg2_ && coding_.repeat_first_field) {
    // A progressive sequence repeats whole frames: the picture is shown three times (6 fields)
    // with top_field_first set, or twice (4 fields) without. Otherwise one field is repeated,
    // which makes 3.
    fields = extension_.progressive_sequence ? (coding_.top_field_first ? 6 : 4) : 3;
  }
  current_.fields = fields;

  // Field pairing: a first field is followed by the other parity's field of
  // the same frame, I or P after I, P after P, B after B.
  const unsigned t = header_.coding_type;
  bool counts_as_frame = true;
  if (field_picture) {
    if (!waiting_second_field_) {
      waiting_second_field_ = true;
      first_field_structure_ = coding_.picture_structure;
      first_field_type_ = t;
      first_field_reference_ = header_.temporal_reference;
    } else {
      // The wait ends even if the fields do not match, so one bad pair is reported once and the
      // next field starts a new pair.
      waiting_second_field_ = false;
      // The frame was already counted at its first field.
      counts_as_frame = false;
      bool types_pair = first_field_type_ == 1 ? (t == 1 || t == 2) : t == first_field_type_;
      if (coding_.picture_structure == first_field_structure_ ||
          header_.temporal_reference != first_field_reference_ || !types_pair)
        report_.add("fields", current_.offset, picture_name(),
                    format_string("second field does not pair with the first (%s %c field, "
                                  "temporal reference %u, after a %s %c field, %u)",
                                  coding_.picture_structure == 1 ? "top" : "bottom",
                                  type_letter(t), header_.temporal_reference,
                                  first_field_structure_ == 1 ? "top" : "bottom",
                                  type_letter(first_field_type_), first_field_reference_));
    }
  } else if (waiting_second_field_) {
    waiting_second_field_ = false;
    report_.add("fields", current_.offset, picture_name(),
                "a frame picture where the second field of the previous picture belongs");
  }

  if (in_gop_) {
    gop_fields_ += fields;
    if (counts_as_frame) {
      ++gop_pictures_;
      const unsigned tr = header_.temporal_reference;
      if (tr < 1024) {
        // A group may hold more than the 64 references allowed for at its start, so the list grows
        // to fit.
        if (gop_references_.size() <= tr) gop_references_.resize(tr + 1, false);
        if (gop_references_[tr]) gop_references_.push_back(true);  // a repeat spoils the count
        gop_references_[tr] = true;
      }
    }
  }

  // Decoding times: a B picture (or any picture without reordering) is
  // followed after its own display time, an I or P picture after that of
  // the previous I or P picture, which is displayed while it decodes.
  double field_time = frame_rate_ > 0 ? 0.5 / frame_rate_ : 0.02;
  unsigned interval_fields = fields;
  // B pictures, and all pictures of a low_delay MPEG-2 sequence, are shown as soon as they are
  // decoded, so their own duration sets the interval.
  const bool reordered = !(mpeg2_ && extension_.low_delay) && t != 3;
  if (reordered) {
    // The first reference picture has no predecessor on display: the next
    // picture follows one frame (or field) period later, as decoders and
    // multiplexers time it, whatever its own repeated fields.
    interval_fields = last_reference_fields_ ? last_reference_fields_ : field_picture ? 1 : 2;
    last_reference_fields_ = fields;
  }
  next_decode_time_ = current_.decode_time + interval_fields * field_time;

  if (t >= 1 && t <= 4) ++type_count_[t];
  total_picture_bits_ += current_.bits();
  ++picture_count_;

  // Peak rate over the pictures decoded within one second.
  window_.emplace_back(current_.decode_time, current_.bits());
  window_bits_ += current_.bits();
  // A picture exactly one second old leaves the window, so at 25 frames/s it holds 25 pictures,
  // not 26. The small tolerance absorbs rounding in the summed decoding times.
  while (!window_.empty() && window_.front().first <= current_.decode_time - 1.0 + 1e-9) {
    window_bits_ -= window_.front().second;
    window_.pop_front();
  }
  if (window_bits_ > peak_rate_) peak_rate_ = (double)window_bits_;
  // In one second the decoder can use at most what a full buffer held plus what arrived at the
  // declared rate: with 6,000,000 bit/s and 1,835,008 bits, 7,835,008 bits. Only the first excess
  // is reported.
  if (!peak_reported_ && bit_rate() > 0 && window_bits_ > bit_rate() + buffer_bits()) {
    peak_reported_ = true;
    report_.add("peak-rate", current_.offset, picture_name(),
                format_string("%.0f bits decoded in the second up to this picture: more than "
                              "the declared rate %.0f bit/s and the %.0f-bit buffer allow",
                              (double)window_bits_, bit_rate(), buffer_bits()));
  }

  // The listener gets byte positions in the video stream, not in the file, and the time in seconds
  // until the next picture decodes.
  if (au_listener_)
    au_listener_({current_.start_bits / 8, end, current_pic_offset_, interval_fields * field_time});
  // A configured model queues the picture and passes it to the sink itself once judged, with its
  // buffer levels filled in. Without a model the line below sends it directly, so the sink gets
  // each picture once either way.
  vbv_.add(current_);
  if (!vbv_.configured() && picture_sink_) picture_sink_->on_picture(current_);
}

// Ends the check in a fixed order: the last picture must be closed before its group, which counts
// it, and before the VBV model is emptied, which judges it against the stream's total bits.
void VideoChecker::finish() {
  scanner_.finish();
  const uint64_t end = scanner_.position();
  if (in_picture_) close_picture(end);
  close_gop();
  vbv_.finish(end * 8);
  if (waiting_second_field_)
    report_.add("fields", to_file_(end), where_, "the stream ends after a first field");
  if (any_unit_ && last_code_ != 0xB7)
    report_.add("syntax", to_file_(end), where_, "the stream does not end with a sequence end code");
  if (!any_unit_)
    report_.add("syntax", to_file_(0), where_, "no start code in the stream");
}

void VideoChecker::summarise(const std::string &p) const {
  // Nothing is set for a stream that gave neither a sequence nor a picture. The picture count is
  // needed too, because a sequence end code clears have_sequence_.
  if (!have_sequence_ && picture_count_ == 0) return;
  // The sequence header holds the low 12 bits of each size, and the MPEG-2 extension adds those
  // above.
  unsigned width = sequence_.width | (mpeg2_ ? extension_.width_ext << 12 : 0);
  unsigned height = sequence_.height | (mpeg2_ ? extension_.height_ext << 12 : 0);
  report_.set_figure(p + ".format", format_string("%s %ux%u, %.3f frames/s, aspect code %u",
                                                  mpeg2_ ? "MPEG-2" : "MPEG-1", width, height,
                                                  frame_rate_, sequence_.aspect_code));
  report_.set_figure(p + ".declared", format_string("%.0f bit/s, VBV %.0f bits", bit_rate(),
                                                    buffer_bits()));
  if (mpeg2_)
    report_.set_figure(p + ".profile_level", format_string("0x%02X%s", extension_.profile_and_level,
                                                           extension_.progressive_sequence
                                                               ? ", progressive sequence"
                                                               : ""));
  report_.set_figure(p + ".pictures",
                     format_string("%llu (I %llu, P %llu, B %llu)", (unsigned long long)picture_count_,
                                   (unsigned long long)type_count_[1],
                                   (unsigned long long)type_count_[2],
                                   (unsigned long long)type_count_[3]));
  report_.set_figure(p + ".headers",
                     format_string("%llu sequence headers, %llu groups of pictures",
                                   (unsigned long long)sequences_, (unsigned long long)gop_count_));
  // The most bits decoded within any one second, which close_picture tracks; it may lie above the
  // declared rate, as the buffer can cover a burst.
  report_.set_figure(p + ".peak_1s_bits", format_string("%.0f", peak_rate_));
  report_.set_figure(p + ".vbv_peak_fullness", format_string("%.0f", vbv_.peak_fullness()));
  report_.set_figure(p + ".longest_gop", format_string("%u pictures, %u fields", max_gop_pictures_,
                                                        max_gop_fields_));
}

}  // namespace quarncheck
