/*
 * Reads an MPEG-1 or MPEG-2 program stream from front to back and reports where packs, packets and
 * time stamps break the syntax, the delivery timing or the format's rules. The main loop looks at
 * each start code and hands the unit to its parser, which consumes it. Packs set the clock and mux
 * rate that date the arrival of later packets; system headers set buffer bounds. Payload goes to a
 * video or audio parser for its stream, whose access units go on to that stream's buffer model.
 * Facts about the packs are collected on the way and judged at the end.
 */
#include "program_checker.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "audio_frames.h"
#include "format_rules.h"
#include "std_buffer.h"
#include "video_checker.h"

namespace quarncheck {

namespace {

// Ticks per second of the system clock. A 90 kHz time stamp is multiplied by 300 to reach it.
const double kClock = 27000000.0;

struct Timestamp {
  bool present = false;
  uint64_t ticks = 0;  // 90 kHz
  bool marker_ok = true;
};

// Reads five bytes, which the caller must have checked to be there. The 33-bit value is split 3,
// 15 and 15 with a marker bit after each part: 21 00 05 BF 21 gives 2 << 15 | 191 << 7 | 16 =
// 90000, one second.
Timestamp read_timestamp(const uint8_t *p) {
  Timestamp t;
  t.present = true;
  t.ticks = (uint64_t)((p[0] >> 1) & 7) << 30 | (uint64_t)p[1] << 22 | (uint64_t)(p[2] >> 1) << 15 |
            (uint64_t)p[3] << 7 | (p[4] >> 1);
  t.marker_ok = (p[0] & 1) && (p[2] & 1) && (p[4] & 1);
  return t;
}

// The audio kind of a stream: MPEG audio by its stream id, the others by
// their private stream 1 substream id (the low byte of the key).
AudioKind audio_kind_of(uint32_t key) {
  // Keys up to 0xFF are plain stream ids. Above that, 0xBD80 is AC3, 0xBD88 DTS and 0xBDA0 LPCM;
  // parse_pes lets no other ranges of substream ids through.
  if (key <= 0xFF) return AudioKind::Mpeg;
  const uint8_t sub = key & 0xFF;
  return sub >= 0xA0 ? AudioKind::Lpcm : sub >= 0x88 ? AudioKind::Dts : AudioKind::Ac3;
}

// One elementary stream of the program: its parser, its buffer and its
// time-stamp history.
struct Stream {
  std::string name;
  std::unique_ptr<VideoChecker> video;
  std::unique_ptr<AudioFramer> audio;
  std::unique_ptr<StdBuffer> buffer;
  // Payload bytes so far, without pack and packet headers. Positions given to the buffer model are
  // on this scale, not that of the file.
  uint64_t es_bytes = 0;
  uint64_t packets = 0;
  // Where the current packet's payload is, to name file positions.
  uint64_t packet_es_begin = 0, packet_file_offset = 0;
  bool have_pts = false, have_decode = false;
  // last_pts is the highest PTS so far, last_decode simply the latest decoding time, even when it
  // went backwards.
  uint64_t last_pts = 0, last_decode = 0;
  // The last buffer size given in a packet header, in bytes; 0 before the first.
  double declared_size = 0;
  bool audio_checked = false;
};

// Good for one run, as nothing resets its counters. The reader, options and report are held by
// reference and must outlive it.
class ProgramChecker {
 public:
  ProgramChecker(BlockReader &reader, const CheckOptions &options, Report &report)
      : reader_(reader), options_(options), report_(report) {}
  void run();

 private:
  // False means the header is cut short and nothing was consumed, so the caller has to resync.
  // True means the reader has moved on, also when the header had an unknown form.
  bool parse_pack(const uint8_t *d, size_t n);
  void parse_system_header(const uint8_t *d, size_t n);
  void parse_pes(const uint8_t *d, size_t n);
  void resync(const char *why);
  bool skip_zero_bytes();
  Stream &stream_for(uint32_t key, uint8_t stream_id, const uint8_t *payload, size_t size);
  double buffer_size_for(uint8_t stream_id) const;
  void finish();

  BlockReader &reader_;
  const CheckOptions &options_;
  Report &report_;
  // Declared before streams_ and so destroyed after it: the video checkers in there are given a
  // plain pointer to these rules.
  std::unique_ptr<FormatRules> rules_;
  ProgramFacts facts_;

  bool have_pack_ = false;
  uint64_t pack_offset_ = 0;
  uint64_t scr_ticks_ = 0;  // 27 MHz
  unsigned mux_rate_ = 0;
  // Distance between the last two pack headers. It counts everything in between, including zero
  // bytes after the packets.
  uint64_t last_pack_size_ = 0;
  bool pack_sizes_equal_ = true;
  bool pack_mpeg2_ = false;
  std::map<uint8_t, double> bounds_;  // system header buffer bounds, bytes
  // In units of 50 bytes/s like the mux rate; 0 until a system header is read, which turns the
  // comparison off.
  unsigned rate_bound_ = 0;
  bool rate_bound_reported_ = false;
  // Keyed by stream id, or by 0xBD00 plus the substream id for private stream 1. The Stream
  // objects stay at their address, as the map holds only pointers to them.
  std::map<uint32_t, std::unique_ptr<Stream>> streams_;
  bool end_code_ = false;
  uint64_t file_end_ = 0;
  // -1 marks that no pack was read, since an SCR of 0 is valid.
  double first_scr_ = -1, last_scr_ = 0;
};

// Zero bytes between packets are not part of the syntax, but a VCD's
// audio sectors end with 20 of them by its own rule.
bool ProgramChecker::skip_zero_bytes() {
  // Looks at no more than 64 bytes. Fewer than that means the end of the stream, and only there
  // may the run of zeros end without a start code; a longer run returns false and is left to
  // resync.
  const size_t n = reader_.ensure(64);
  const uint8_t *d = reader_.data();
  size_t zeros = 0;
  while (zeros < n && d[zeros] == 0) ++zeros;
  const bool to_end = zeros == n && n < 64;
  if (!to_end && (zeros < 2 || zeros >= n || d[zeros] != 1)) return false;
  // The last two zeros belong to the next start code. Before a VCD pack there are 20 + 2 = 22
  // zeros, and 20 are skipped. The caller has already ruled out a start code at this position, so
  // at least one byte is consumed and the main loop moves on.
  const size_t skipped = to_end ? zeros : zeros - 2;
  const bool vcd_pad = rules_->format() == Format::Vcd && skipped == 20;
  if (!vcd_pad)
    report_.add("stuffing", reader_.position(), "program stream",
                format_string("%zu zero bytes between packets", skipped));
  reader_.consume(skipped);
  return true;
}

// Always consumes at least one byte when there is one, so a pack header that was just rejected is
// not found again. The entry is added after the search because it gives the number of bytes
// skipped.
void ProgramChecker::resync(const char *why) {
  const uint64_t from = reader_.position();
  // Skip to the next pack start code.
  reader_.consume(1);
  for (;;) {
    size_t n = reader_.ensure(1 << 16);
    if (n < 4) {
      reader_.consume(n);
      break;
    }
    const uint8_t *d = reader_.data();
    size_t i = 0;
    bool found = false;
    while (i + 3 < n) {
      // Searches for the 01 of a start code, beginning two bytes in to leave room for its zeros
      // and stopping one byte early so that the code byte after it can be read.
      const uint8_t *one = static_cast<const uint8_t *>(memchr(d + i + 2, 1, n - i - 3));
      if (!one) {
        // Keeps the last three bytes, which may be the beginning of a start code that continues in
        // the next block.
        i = n - 3;
        break;
      }
      size_t j = one - d - 2;
      if (d[j] == 0 && d[j + 1] == 0 && d[j + 3] == 0xBA) {
        i = j;
        found = true;
        break;
      }
      i = j + 1;
    }
    reader_.consume(i);
    if (found) break;
  }
  report_.add("sync", from, "program stream",
              format_string("%s: %llu bytes skipped to the next pack", why,
                            (unsigned long long)(reader_.position() - from)));
}

// In bytes; 0 when no system header named the stream. A bound for the stream itself wins over the
// one for its whole class.
double ProgramChecker::buffer_size_for(uint8_t stream_id) const {
  auto it = bounds_.find(stream_id);
  if (it != bounds_.end()) return it->second;
  // 0xB8 stands for all audio streams, 0xB9 for all video streams.
  const uint8_t wildcard = (stream_id >= 0xC0 && stream_id <= 0xDF)   ? 0xB8
                           : (stream_id >= 0xE0 && stream_id <= 0xEF) ? 0xB9
                                                                      : 0;
  // A wildcard of 0 finds nothing, because parse_system_header stores no id below 0xB8. Private
  // stream 1 therefore has a size only if it is named itself.
  it = bounds_.find(wildcard);
  return it != bounds_.end() ? it->second : 0;
}

bool ProgramChecker::parse_pack(const uint8_t *d, size_t n) {
  const uint64_t offset = reader_.position();
  uint64_t ticks;
  unsigned mux;
  size_t length;
  bool markers;
  bool mpeg2;
  // The two top bits 01 mark an MPEG-2 pack, the four top bits 0010 an MPEG-1 one.
  if ((d[4] >> 6) == 1) {
    if (n < 14) return false;
    mpeg2 = true;
    uint64_t base = (uint64_t)((d[4] >> 3) & 7) << 30 | (uint64_t)(d[4] & 3) << 28 |
                    (uint64_t)d[5] << 20 | (uint64_t)(d[6] >> 3) << 15 |
                    (uint64_t)(d[6] & 3) << 13 | (uint64_t)d[7] << 5 | (d[8] >> 3);
    unsigned ext = (d[8] & 3) << 7 | d[9] >> 1;
    // The base counts at 90 kHz and the extension adds 0 to 299 ticks of 27 MHz.
    ticks = base * 300 + ext;
    mux = (unsigned)d[10] << 14 | (unsigned)d[11] << 6 | d[12] >> 2;
    markers = (d[4] & 4) && (d[6] & 4) && (d[8] & 4) && (d[9] & 1) && (d[12] & 3) == 3;
    // The low three bits of the last byte give up to 7 stuffing bytes, hence the 21 bytes the main
    // loop asks for.
    length = 14 + (d[13] & 7);
    if (ext >= 300)
      report_.add("syntax", offset, "pack", format_string("SCR extension %u is over 299", ext));
  } else if ((d[4] >> 4) == 2) {
    if (n < 12) return false;
    mpeg2 = false;
    // MPEG-1 has no extension; multiplying by 300 puts both forms on the same 27 MHz scale.
    ticks = ((uint64_t)((d[4] >> 1) & 7) << 30 | (uint64_t)d[5] << 22 |
             (uint64_t)(d[6] >> 1) << 15 | (uint64_t)d[7] << 7 | (d[8] >> 1)) * 300;
    mux = (unsigned)(d[9] & 0x7F) << 15 | (unsigned)d[10] << 7 | d[11] >> 1;
    markers = (d[4] & 1) && (d[6] & 1) && (d[8] & 1) && (d[9] & 0x80) && (d[11] & 1);
    length = 12;
  } else {
    // resync has already consumed bytes, so true is returned to keep the caller from doing it a
    // second time.
    resync("a pack header of neither MPEG-1 nor MPEG-2 form");
    return true;
  }
  if (length > n) return false;
  if (facts_.packs && mpeg2 != pack_mpeg2_)
    report_.add("syntax", offset, "pack", "MPEG-1 and MPEG-2 packs mixed");
  pack_mpeg2_ = mpeg2;
  facts_.mpeg2 = mpeg2;
  if (!markers) report_.add("syntax", offset, "pack", "pack header marker bit is 0");
  if (mux == 0) report_.add("syntax", offset, "pack", "program_mux_rate 0 is forbidden");
  const double seconds = ticks / kClock;
  if (have_pack_) {
    const uint64_t size = offset - pack_offset_;
    // The second pack gives the first distance, which has nothing to be compared with; from the
    // third pack on each distance is held against the one before. The last pack is never measured.
    if (facts_.packs > 1 && size != last_pack_size_) pack_sizes_equal_ = false;
    last_pack_size_ = size;
    const double previous = scr_ticks_ / kClock;
    if (ticks <= scr_ticks_) {
      report_.add("scr-order", offset, format_string("pack %llu", (unsigned long long)facts_.packs),
                  format_string("SCR %.6f s does not increase (previous pack %.6f s, %+.3f ms)",
                                seconds, previous, (seconds - previous) * 1000));
    } else if (mux_rate_ > 0) {
      // The previous pack's bytes must all be delivered at its mux rate
      // before this pack's SCR.
      const double needed = size / (mux_rate_ * 50.0);
      const double given = seconds - previous;
      if (given + 2.0 / 90000 < needed)
        report_.add("scr-rate", offset, format_string("pack %llu", (unsigned long long)facts_.packs),
                    format_string("SCR comes %.3f ms after the previous pack's, which needs "
                                  "%.3f ms for its %llu bytes at the mux rate of %u bytes/s",
                                  given * 1000, needed * 1000, (unsigned long long)size,
                                  mux_rate_ * 50));
    }
  }
  // Reported once for the whole stream, or every pack of it could repeat the entry.
  if (rate_bound_ && mux > rate_bound_ && !rate_bound_reported_) {
    rate_bound_reported_ = true;
    report_.add("rate-bound", offset, "pack",
                format_string("program_mux_rate %u is above the system header's rate_bound %u",
                              mux, rate_bound_));
  }
  // The state moves on only after all comparisons with the previous pack are done.
  have_pack_ = true;
  pack_offset_ = offset;
  scr_ticks_ = ticks;
  mux_rate_ = mux;
  facts_.mux_rate = std::max(facts_.mux_rate, mux);
  ++facts_.packs;
  if (first_scr_ < 0) first_scr_ = seconds;
  last_scr_ = seconds;
  reader_.consume(length);
  return true;
}

void ProgramChecker::parse_system_header(const uint8_t *d, size_t n) {
  const uint64_t offset = reader_.position();
  rate_bound_ = (unsigned)(d[6] & 0x7F) << 15 | (unsigned)d[7] << 7 | d[8] >> 1;
  // The stream entries start after the start code, length and six bytes of fixed fields, and take
  // three bytes each.
  for (size_t i = 12; i + 3 <= n; i += 3) {
    const uint8_t sid = d[i];
    if (sid < 0xB8) {
      report_.add("syntax", offset, "system header",
                  format_string("stream_id 0x%02X in the system header", sid));
      break;
    }
    if ((d[i + 1] >> 6) != 3)
      report_.add("syntax", offset, "system header", "buffer bound without its '11' bits");
    const unsigned scale = (d[i + 1] >> 5) & 1, size = (d[i + 1] & 0x1F) << 8 | d[i + 2];
    // The scale bit selects units of 1024 or 128 bytes: E0 E8 after the stream id means 232 * 1024
    // = 237568 bytes. A buffer that already exists keeps its size; the new bound is used for
    // streams created later and for judging sizes in packet headers.
    bounds_[sid] = size * (scale ? 1024.0 : 128.0);
  }
  reader_.consume(n);
}

// Creates the stream at its first packet. The payload must start at the substream id for private
// stream 1, since the LPCM format is read from the header behind it.
Stream &ProgramChecker::stream_for(uint32_t key, uint8_t sid, const uint8_t *payload,
                                   size_t size) {
  auto it = streams_.find(key);
  if (it != streams_.end()) return *it->second;
  auto s = std::make_unique<Stream>();
  s->name = key > 0xFF ? format_string("stream 0xBD/0x%02X", key & 0xFF)
                       : format_string("stream 0x%02X", key);
  s->buffer = std::make_unique<StdBuffer>(report_, s->name, options_.buffers);
  s->buffer->set_size(buffer_size_for(sid));
  StdBuffer *buffer = s->buffer.get();
  // The callbacks below keep plain pointers to the stream and its buffer. They stay valid when s
  // is moved into the map, because only the owning pointer moves.
  Stream *raw = s.get();
  if (sid >= 0xE0 && sid <= 0xEF) {
    s->video = std::make_unique<VideoChecker>(report_, s->name, options_.pictures, rules_.get());
    s->video->set_header_sink(options_.headers);
    s->video->set_access_unit_listener([buffer](const AccessUnit &au) { buffer->access_unit(au); });
    s->video->set_file_offset_map([raw](uint64_t es) {
      // Turns a payload position into a file position within the current packet: with the packet's
      // payload beginning at 10000 and at file offset 50000, 10100 maps to 50100. Positions from
      // earlier packets all map to the start of this payload.
      return es >= raw->packet_es_begin ? raw->packet_file_offset + (es - raw->packet_es_begin)
                                        : raw->packet_file_offset;
    });
  } else {
    const AudioKind kind = audio_kind_of(key);
    s->audio = std::make_unique<AudioFramer>(kind, report_, s->name);
    s->audio->set_listener([buffer](const AccessUnit &au) { buffer->access_unit(au); });
    if (kind == AudioKind::Lpcm && size >= 6) {
      // DVD LPCM: sample size, rate and channels in the sixth header byte.
      static const unsigned kBits[4] = {16, 20, 24, 0};
      const uint8_t info = payload[5];
      const unsigned rate = (info & 0x30) == 0x10 ? 96000 : 48000;
      const unsigned channels = (info & 7) + 1;
      // Bytes per second, then the sample rate. A format byte of 01 means 16 bits, 48000 Hz and 2
      // channels: 48000 * 2 * 16 / 8 = 192000.
      s->audio->set_lpcm_format(rate * channels * kBits[info >> 6] / 8, rate);
    }
  }
  return *(streams_[key] = std::move(s));
}

void ProgramChecker::parse_pes(const uint8_t *d, size_t n) {
  const uint64_t offset = reader_.position();
  const uint8_t sid = d[3];
  // Consumed first so that each early return below leaves the reader at the next packet. The
  // offset is taken before this, and d is still read afterwards, so consuming must leave these
  // bytes in place.
  reader_.consume(n);
  // Noted before the return below, which drops private stream 2.
  if (sid == 0xBF) facts_.navigation_packs = true;
  if (sid == 0xBC || sid == 0xBE || sid == 0xBF || sid == 0xF0 || sid == 0xF1 || sid == 0xF2 ||
      sid == 0xF8 || sid == 0xFF)
    return;
  const bool known = (sid >= 0xC0 && sid <= 0xEF) || sid == 0xBD;
  if (!known) return;
  size_t p = 6;
  Timestamp pts, dts;
  double pstd = 0;
  const std::string where = format_string("stream 0x%02X", sid);
  // An MPEG-2 header begins with the bits 10. None of the things an MPEG-1 header can begin with
  // does: stuffing is FF, a buffer size 01, time stamps 0010 or 0011, and no time stamp 0F.
  if (n > 8 && (d[6] >> 6) == 2) {
    const unsigned flags = d[7], header_length = d[8];
    size_t q = 9;
    const size_t payload = 9 + header_length;
    if (payload > n) {
      report_.add("syntax", offset, where, "PES header longer than its packet");
      return;
    }
    const unsigned pts_dts = flags >> 6;
    if (pts_dts == 1) report_.add("syntax", offset, where, "PTS_DTS_flags '01' is forbidden");
    if (pts_dts >= 2 && q + 5 <= payload) pts = read_timestamp(d + q), q += 5;
    if (pts_dts == 3 && q + 5 <= payload) dts = read_timestamp(d + q), q += 5;
    // These optional fields are only stepped over, to reach the buffer size in the extension and
    // to see whether all of them fit the declared length.
    if (flags & 0x20) q += 6;
    if (flags & 0x10) q += 3;
    if (flags & 0x08) q += 1;
    if (flags & 0x04) q += 1;
    if (flags & 0x02) q += 2;
    if ((flags & 0x01) && q < payload) {
      const unsigned ext = d[q++];
      if (ext & 0x80) q += 16;
      if ((ext & 0x40) && q < payload) q += 1 + d[q];
      if (ext & 0x20) q += 2;
      if ((ext & 0x10) && q + 2 <= payload) {
        pstd = ((d[q] & 0x1F) << 8 | d[q + 1]) * ((d[q] & 0x20) ? 1024.0 : 128.0);
        q += 2;
      }
    }
    if (q > payload) report_.add("syntax", offset, where, "PES header fields overrun its length");
    // The payload begins where the header length says, not at q, which also passes over stuffing
    // bytes.
    p = payload;
  } else {
    // MPEG-1 gives no header length, so the parts are taken in their fixed order: stuffing, buffer
    // size, time stamps or a single 0F.
    size_t stuffing = 0;
    while (p < n && d[p] == 0xFF) ++p, ++stuffing;
    if (stuffing > 16) report_.add("syntax", offset, where, "more than 16 stuffing bytes");
    if (p + 2 <= n && (d[p] >> 6) == 1) {
      pstd = ((d[p] & 0x1F) << 8 | d[p + 1]) * ((d[p] & 0x20) ? 1024.0 : 128.0);
      p += 2;
    }
    if (p < n && (d[p] >> 4) == 2 && p + 5 <= n) {
      pts = read_timestamp(d + p);
      p += 5;
    } else if (p < n && (d[p] >> 4) == 3 && p + 10 <= n) {
      pts = read_timestamp(d + p);
      dts = read_timestamp(d + p + 5);
      p += 10;
    } else if (p < n && d[p] == 0x0F) {
      p += 1;
    } else {
      report_.add("syntax", offset, where, "MPEG-1 packet header not understood");
      return;
    }
  }
  if ((pts.present && !pts.marker_ok) || (dts.present && !dts.marker_ok))
    report_.add("syntax", offset, where, "time stamp marker bit is 0");

  const uint8_t *payload = d + p;
  size_t size = n - p;
  uint32_t key = sid;
  const uint8_t *stream_header = payload;  // private stream 1: from the substream id
  const size_t stream_header_size = size;
  if (sid == 0xBD) {
    if (size == 0) return;
    const uint8_t sub = payload[0];
    if (sub >= 0x20 && sub <= 0x3F) return;  // subpictures: no access units to time
    // Only the ranges that audio_kind_of can name go on, so no parser is created for other private
    // data.
    if (!((sub >= 0x80 && sub <= 0x8F) || (sub >= 0xA0 && sub <= 0xA7))) return;
    key = 0xBD00 | sub;
    // Substream id, frame count and first access unit pointer; LPCM adds
    // three bytes of its format.
    const size_t skip = sub >= 0xA0 ? 7 : 4;
    if (size < skip) return;
    payload += skip;
    size -= skip;
  }
  Stream &s = stream_for(key, sid, stream_header, stream_header_size);
  ++s.packets;
  if (pstd > 0) {
    const double bound = buffer_size_for(sid);
    // Compared with the last declared size, so a stream repeating the same large size in each
    // packet is reported only once.
    if (bound > 0 && pstd > bound && s.declared_size != pstd)
      report_.add("pstd-bound", offset, s.name,
                  format_string("buffer size %.0f bytes above the system header's bound %.0f",
                                pstd, bound));
    s.declared_size = pstd;
    s.buffer->set_size(pstd);
  }

  // Time stamps: decoding times increase, presentation times come at
  // least every 0.7 s.
  if (pts.present) {
    // Without a DTS a picture or frame is decoded at its PTS.
    const uint64_t decode = dts.present ? dts.ticks : pts.ticks;
    if (dts.present && dts.ticks > pts.ticks)
      report_.add("timestamps", offset, s.name,
                  format_string("DTS %.4f s after PTS %.4f s", dts.ticks / 90000.0,
                                pts.ticks / 90000.0));
    if (s.have_decode && decode <= s.last_decode)
      report_.add("timestamps", offset, s.name,
                  format_string("decoding time %.4f s does not increase (previous %.4f s)",
                                decode / 90000.0, s.last_decode / 90000.0));
    // 63000 ticks of 90 kHz are 0.7 s.
    if (s.have_pts && pts.ticks > s.last_pts + 63000)
      report_.add("pts-gap", offset, s.name,
                  format_string("%.3f s between presentation time stamps, more than 0.7 s",
                                (pts.ticks - s.last_pts) / 90000.0));
    // Pictures are sent in decoding order, so a PTS may go back. Keeping the highest avoids false
    // gaps: after 9000, 18000 and 12000 the next one is measured from 18000.
    if (!s.have_pts || pts.ticks > s.last_pts) s.last_pts = pts.ticks;
    s.have_pts = s.have_decode = true;
    s.last_decode = decode;
  }

  // Without an SCR there is no arrival time, so the payload cannot be given to the buffer model.
  if (!have_pack_) {
    report_.add("syntax", offset, s.name, "packet before the first pack header");
    return;
  }
  // The packet counts as arrived with its last byte, the distance from the pack header divided by
  // the mux rate. A packet ending 2048 bytes into the pack at 1260000 bytes/s arrives 1.625 ms
  // after the SCR. With a mux rate of 0 it arrives at the SCR.
  const double arrival = scr_ticks_ / kClock +
                         (mux_rate_ ? (double)(offset + n - pack_offset_) / (mux_rate_ * 50.0) : 0);
  // Set before the parser is fed, since the file offset map reads both values.
  s.packet_es_begin = s.es_bytes;
  s.packet_file_offset = offset + p;
  // The buffer learns of the packet before the parser sees its bytes, because access units found
  // in them are passed to the same buffer. Settling to the arrival time comes after both.
  s.buffer->packet(s.es_bytes, s.es_bytes + size, arrival, offset, pts.present,
                   pts.ticks / 90000.0, dts.present, dts.ticks / 90000.0);
  s.es_bytes += size;
  if (s.video) {
    s.video->feed(payload, size);
  } else {
    s.audio->set_file_offset(offset);
    s.audio->feed(payload, size);
    // The first frame stands for the whole stream. It may be complete only after several packets,
    // so this is tried again until there is one.
    if (!s.audio_checked && s.audio->frames() > 0 && rules_) {
      s.audio_checked = true;
      const AudioFrameInfo &f = s.audio->first_frame();
      rules_->check_audio(audio_kind_name(audio_kind_of(key)), f.layer, f.rate, f.bit_rate,
                          report_, offset, s.name);
    }
  }
  s.buffer->settle(arrival);
  if (options_.buffers) options_.buffers->on_delivery(arrival, n);
}

void ProgramChecker::run() {
  // Packs and their first video are read once to guess the format.
  if (options_.guess_format) {
    ProgramFacts probe;
    // Looks ahead up to 1 MiB without consuming anything, so the main loop below starts again from
    // the first byte.
    reader_.ensure(1 << 20);
    const uint8_t *d = reader_.data();
    const size_t n = reader_.available();
    probe.mpeg2 = n > 4 && (d[4] >> 6) == 1;
    // The distance to the second pack start code is the pack size.
    for (size_t i = 4; i + 4 <= n; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xBA) {
        probe.pack_size = i;
        break;
      }
    // The rules must exist before the loop, as the zero-byte check and each new video checker use
    // them.
    rules_ = std::make_unique<FormatRules>(guess_format(&probe, nullptr));
  } else {
    rules_ = std::make_unique<FormatRules>(options_.format);
  }
  report_.set_figure("format", format_name(rules_->format()));

  for (;;) {
    size_t n = reader_.ensure(6);
    if (n < 4) {
      if (n) resync("bytes after the last packet");
      break;
    }
    const uint8_t *d = reader_.data();
    if (d[0] != 0 || d[1] != 0 || d[2] != 1) {
      // False consumes nothing, so resync still starts at the same byte.
      if (skip_zero_bytes()) continue;
      resync("no start code where a packet should begin");
      continue;
    }
    const uint8_t code = d[3];
    if (code == 0xBA) {
      n = reader_.ensure(14 + 7);
      if (!parse_pack(reader_.data(), n)) {
        resync("pack header cut short");
      }
      continue;
    }
    if (code == 0xB9) {
      // Reading goes on after an end code; any packs behind it are checked as well.
      end_code_ = true;
      reader_.consume(4);
      continue;
    }
    if (code < 0xBB) {
      // The temporary string lives until the call returns, so passing its c_str() is enough.
      resync(format_string("start code 0x%02X where a packet should begin", code).c_str());
      continue;
    }
    if (n < 6) {
      resync("packet cut short");
      continue;
    }
    // The length field does not count the six bytes up to its own end.
    const size_t length = 6 + ((size_t)d[4] << 8 | d[5]);
    n = reader_.ensure(length);
    // Only the end of the stream can cause this. The partial packet is not parsed, as the parsers
    // take the full length for granted.
    if (n < length) {
      report_.add("sync", reader_.position(), "program stream",
                  format_string("the last packet is cut short: %zu of its %zu bytes", n, length));
      reader_.consume(n);
      break;
    }
    if (code == 0xBB)
      parse_system_header(reader_.data(), length);
    else
      parse_pes(reader_.data(), length);
  }
  file_end_ = reader_.position();
  finish();
}

void ProgramChecker::finish() {
  // Must be set before check_program at the end, where 0 stands for packs of differing sizes.
  facts_.pack_size = pack_sizes_equal_ ? last_pack_size_ : 0;
  // DVD titles are cut from streams at any pack: they carry no end code.
  if (!end_code_ && rules_->format() != Format::Dvd)
    report_.add("syntax", file_end_, "program stream", "no program end code");
  for (auto &[key, s] : streams_) {
    if (s->video) {
      // The parser is finished before the buffer, since the access units it reports go there.
      s->video->finish();
      s->video->summarise(s->name);
    }
    s->buffer->finish();
    report_.set_figure(s->name + ".buffer",
                       format_string("peak %.0f of %.0f bytes, %llu packets, %llu bytes",
                                     s->buffer->peak(), s->buffer->size(),
                                     (unsigned long long)s->packets,
                                     (unsigned long long)s->es_bytes));
    if (s->audio && s->audio->frames()) {
      const AudioFrameInfo &f = s->audio->first_frame();
      report_.set_figure(s->name + ".audio",
                         format_string("%llu frames, %u Hz, %u bit/s",
                                       (unsigned long long)s->audio->frames(), f.rate, f.bit_rate));
    }
  }
  std::string packs = format_string("%llu", (unsigned long long)facts_.packs);
  if (facts_.pack_size) packs += format_string(" of %llu bytes", (unsigned long long)facts_.pack_size);
  report_.set_figure("program.packs", packs);
  report_.set_figure("program.mux_rate", format_string("%u bytes/s", facts_.mux_rate * 50));
  // The time from the first SCR to the last, so the delivery of the last pack itself is not
  // included.
  report_.set_figure("program.duration",
                     format_string("%.3f s", first_scr_ >= 0 ? last_scr_ - first_scr_ : 0.0));
  if (rules_) rules_->check_program(facts_, report_);
}

}  // namespace

void check_program_stream(BlockReader &reader, const CheckOptions &options, Report &report) {
  ProgramChecker(reader, options, report).run();
}

}  // namespace quarncheck
