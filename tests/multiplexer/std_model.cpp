#include "std_model.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "ps_checker.h"

namespace {

const int64_t kClock = 27000000;          // SCR ticks per second
const int64_t kMaxPtsGap = 63000 * 300;  // 0.7 s between presentation stamps

std::string Format(const char *fmt, long long a, long long b = 0, long long c = 0,
                   long long d = 0) {
  char buf[256];
  snprintf(buf, sizeof buf, fmt, a, b, c, d);
  return buf;
}

// Where one packet's payload lies in its stream and when its bytes arrive:
// the byte at file offset p has arrived at scr + (p + 1 - pack_at) / rate.
struct PayloadPiece {
  uint64_t stream_pos;  // of its first byte within the stream's payload
  uint32_t len;
  size_t file_at;       // of its first byte
  size_t pack_at;
  int64_t scr;
  uint64_t rate;        // bytes per second
};

struct PacketStamp {
  uint64_t stream_pos, len;
  bool has_pts, has_dts;
  int64_t pts, dts;  // 27 MHz
};

struct StreamTrace {
  std::vector<uint8_t> payload;
  std::vector<PayloadPiece> pieces;
  std::vector<PacketStamp> stamps;
  std::vector<int64_t> pts_seen;
  uint32_t pes_buffer = 0;  // latest buffer field in a packet header
};

int64_t ArrivalOf(const PayloadPiece &pc, uint64_t stream_pos) {
  uint64_t file_pos = pc.file_at + (stream_pos - pc.stream_pos);
  return pc.scr + static_cast<int64_t>((file_pos + 1 - pc.pack_at) * kClock / pc.rate);
}

// When the byte at stream_pos has arrived.
int64_t ArrivalTime(const StreamTrace &t, uint64_t stream_pos) {
  auto it = std::upper_bound(t.pieces.begin(), t.pieces.end(), stream_pos,
                             [](uint64_t pos, const PayloadPiece &pc) { return pos < pc.stream_pos; });
  return ArrivalOf(*(it - 1), stream_pos);
}

// How many payload bytes have arrived by `time` (strictly before it if
// `before`). Bytes arrive in stream order.
uint64_t ArrivedBy(const StreamTrace &t, int64_t time, bool before) {
  auto arrived = [&](const PayloadPiece &pc, uint64_t pos) {
    int64_t at = ArrivalOf(pc, pos);
    return before ? at < time : at <= time;
  };
  auto it = std::partition_point(t.pieces.begin(), t.pieces.end(), [&](const PayloadPiece &pc) {
    return pc.len == 0 || arrived(pc, pc.stream_pos);
  });
  if (it == t.pieces.begin())
    return 0;
  const PayloadPiece &pc = *(it - 1);
  uint64_t lo = 0, hi = pc.len;
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (arrived(pc, pc.stream_pos + mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return pc.stream_pos + lo;
}

struct Unit {
  uint64_t begin, end;  // within the stream's payload
  int64_t dts = 0;      // 27 MHz
  bool stamped = false;
};

// The stamp of the packet in which a unit's marker byte (picture start
// code, audio sync) lies, if that packet carries one and no earlier unit
// claimed it.
void ApplyStamps(const StreamTrace &t, const std::vector<uint64_t> &markers, std::vector<Unit> &units,
                 bool video) {
  size_t k = 0;
  uint64_t claimed = UINT64_MAX;
  for (size_t u = 0; u < units.size(); ++u) {
    while (k < t.stamps.size() && t.stamps[k].stream_pos + t.stamps[k].len <= markers[u]) ++k;
    if (k == t.stamps.size())
      break;
    const PacketStamp &s = t.stamps[k];
    if (s.stream_pos <= markers[u] && s.has_pts && claimed != k) {
      units[u].dts = video && s.has_dts ? s.dts : s.pts;
      units[u].stamped = true;
      claimed = k;
    }
  }
}

// --- video ---------------------------------------------------------------

struct PictureInfo {
  int type = 0;
  int fields = 2;  // shown for
};

const double kFrameRates[16] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001,
                                60, 0, 0, 0, 0, 0, 0, 0};

std::vector<Unit> VideoUnits(const StreamTrace &t, std::string &error) {
  const std::vector<uint8_t> &b = t.payload;
  std::vector<Unit> units;
  std::vector<uint64_t> markers;
  std::vector<PictureInfo> pics;
  double rate = 0;
  uint64_t header_at = UINT64_MAX;  // first sequence or group header since the last picture
  for (uint64_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
      continue;
    uint8_t code = b[i + 3];
    if (code == 0xB3 && i + 7 < b.size() && rate == 0)
      rate = kFrameRates[b[i + 7] & 15];
    if ((code == 0xB3 || code == 0xB8) && header_at == UINT64_MAX)
      header_at = i;
    if (code == 0x00 && i + 5 < b.size()) {
      uint64_t begin = units.empty() ? 0 : (header_at != UINT64_MAX ? header_at : i);
      if (!units.empty())
        units.back().end = begin;
      Unit u;
      u.begin = begin;
      u.end = b.size();
      units.push_back(u);
      markers.push_back(i);
      PictureInfo p;
      p.type = (b[i + 5] >> 3) & 7;
      pics.push_back(p);
      header_at = UINT64_MAX;
    }
    if (code == 0xB5 && i + 8 < b.size() && (b[i + 4] >> 4) == 8 && !pics.empty()) {
      // picture coding extension: picture_structure, repeat_first_field
      int structure = b[i + 6] & 3;
      bool rff = (b[i + 7] >> 1) & 1;
      pics.back().fields = structure != 3 ? 1 : (rff ? 3 : 2);
    }
    i += 2;
  }
  if (rate == 0) {
    error = "video without a usable sequence header";
    return {};
  }
  ApplyStamps(t, markers, units, true);
  // An unstamped picture is decoded one display period of the picture that
  // sets the decoder's pace after the one before: a B picture's own, or the
  // reference picture's before it (shown while the B pictures are decoded).
  const double field_ticks = kClock / (2 * rate);
  int ref_fields = 2;
  for (size_t n = 0; n < units.size(); ++n) {
    if (n > 0 && !units[n].stamped) {
      int fields = pics[n - 1].type == 3 ? pics[n - 1].fields : ref_fields;
      units[n].dts = units[n - 1].dts + static_cast<int64_t>(fields * field_ticks + 0.5);
    }
    if (pics[n].type != 3)
      ref_fields = pics[n].fields;
    if (n == 0 && !units[0].stamped) {
      error = "first picture without a time stamp";
      return {};
    }
  }
  return units;
}

// --- MPEG audio ------------------------------------------------------------

// kbit/s by [MPEG-1?][layer 1..3][index]
const int kMpaKbps[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
const int kMpaHz[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000},
                          {44100, 48000, 32000}};

// Frame bytes and samples of the header at b, false if it is none.
bool MpaFrame(const uint8_t *b, uint32_t &bytes, uint32_t &samples, int &hz) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
    return false;
  int version = (b[1] >> 3) & 3, layer = 4 - ((b[1] >> 1) & 3);
  int index = b[2] >> 4, freq = (b[2] >> 2) & 3, pad = (b[2] >> 1) & 1;
  if (version == 1 || layer == 4 || index == 0 || index == 15 || freq == 3)
    return false;
  bool mpeg1 = version == 3;
  int kbps = kMpaKbps[mpeg1][layer - 1][index];
  hz = kMpaHz[version][freq];
  if (layer == 1) {
    bytes = (12 * kbps * 1000 / hz + pad) * 4;
    samples = 384;
  } else {
    bool half = layer == 3 && !mpeg1;
    bytes = (half ? 72 : 144) * kbps * 1000 / hz + pad;
    samples = half ? 576 : 1152;
  }
  return true;
}

std::vector<Unit> AudioUnits(const StreamTrace &t, std::string &error) {
  const std::vector<uint8_t> &b = t.payload;
  std::vector<Unit> units;
  std::vector<uint64_t> markers;
  std::vector<int64_t> durations;
  uint64_t i = 0;
  while (i + 4 <= b.size()) {
    uint32_t bytes, samples;
    int hz;
    if (!MpaFrame(&b[i], bytes, samples, hz)) {
      ++i;  // damaged or padding: look for the next sync
      continue;
    }
    if (i + bytes > b.size())
      break;  // an incomplete last frame is never decoded
    Unit u;
    u.begin = i;
    u.end = i + bytes;
    units.push_back(u);
    markers.push_back(i);
    durations.push_back(static_cast<int64_t>(samples) * kClock / hz);
    i += bytes;
  }
  ApplyStamps(t, markers, units, false);
  for (size_t n = 0; n < units.size(); ++n) {
    if (units[n].stamped)
      continue;
    if (n == 0) {
      error = "first audio frame without a time stamp";
      return {};
    }
    units[n].dts = units[n - 1].dts + durations[n - 1];
  }
  return units;
}

// --- the model -------------------------------------------------------------

uint32_t DeclaredBuffer(uint8_t id, const StreamTrace &t,
                        const std::map<uint8_t, uint32_t> &sys_bounds) {
  if (t.pes_buffer != 0)
    return t.pes_buffer;
  auto it = sys_bounds.find(id);
  if (it != sys_bounds.end())
    return it->second;
  // System header entries for all audio (0xB8) or all video (0xB9) streams.
  it = sys_bounds.find(id >= 0xE0 ? 0xB9 : 0xB8);
  return it != sys_bounds.end() ? it->second : 0;
}

void CheckStream(uint8_t id, const StreamTrace &t, uint32_t buffer, StdReport &rep) {
  std::string error;
  std::vector<Unit> units = id >= 0xE0 ? VideoUnits(t, error) : AudioUnits(t, error);
  char name[16];
  snprintf(name, sizeof name, "stream %02X: ", id);
  if (!error.empty()) {
    rep.violations.push_back(name + error);
    return;
  }
  StdStreamReport sr;
  sr.id = id;
  sr.buffer_bytes = buffer;
  sr.access_units = units.size();
  sr.min_slack = INT64_MAX;
  if (buffer == 0)
    rep.violations.push_back(std::string(name) + "no buffer size declared");
  // The first few of each kind: one fault usually breaks many units.
  enum { ORDER, LATE, FULL, GAP };
  size_t reported[4] = {0, 0, 0, 0};
  auto report = [&](int kind, const std::string &what) {
    if (reported[kind]++ < 3)
      rep.violations.push_back(name + what);
  };
  uint64_t removed = 0;
  size_t next_piece = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    const Unit &u = units[n];
    if (n > 0 && u.dts <= units[n - 1].dts)
      report(ORDER, Format("unit %lld decoded at %lld, not after the one before (%lld)", n, u.dts,
                    units[n - 1].dts));
    if (u.end > u.begin) {
      int64_t complete = ArrivalTime(t, u.end - 1);
      sr.min_slack = std::min(sr.min_slack, u.dts - complete);
      if (complete > u.dts)
        report(LATE, Format("unit %lld complete at %lld, after its decoding time %lld", n, complete,
                      u.dts));
    }
    // The buffer holds most just before a removal, or as a packet ends.
    for (; next_piece < t.pieces.size(); ++next_piece) {
      const PayloadPiece &pc = t.pieces[next_piece];
      if (pc.len == 0)
        continue;
      int64_t end = ArrivalOf(pc, pc.stream_pos + pc.len - 1);
      if (end >= u.dts)
        break;
      uint64_t fill = pc.stream_pos + pc.len - removed;
      sr.peak_fill = std::max<uint32_t>(sr.peak_fill, static_cast<uint32_t>(fill));
      if (buffer != 0 && fill > buffer)
        report(FULL, Format("buffer holds %lld bytes at %lld, over its %lld", static_cast<long long>(fill),
                      end, buffer));
    }
    uint64_t fill = ArrivedBy(t, u.dts, true) - removed;
    sr.peak_fill = std::max<uint32_t>(sr.peak_fill, static_cast<uint32_t>(fill));
    if (buffer != 0 && fill > buffer)
      report(FULL, Format("buffer holds %lld bytes before unit %lld leaves at %lld, over its %lld",
                    static_cast<long long>(fill), n, u.dts, buffer));
    removed = std::max(removed, u.end);
  }
  std::vector<int64_t> pts = t.pts_seen;
  std::sort(pts.begin(), pts.end());
  for (size_t k = 1; k < pts.size(); ++k)
    if (pts[k] - pts[k - 1] > kMaxPtsGap)
      report(GAP, Format("presentation stamps %lld and %lld more than 0.7 s apart", pts[k - 1], pts[k]));
  if (sr.min_slack == INT64_MAX)
    sr.min_slack = 0;
  rep.streams.push_back(sr);
}

bool Modelled(uint8_t id) { return id >= 0xC0 && id <= 0xEF; }

}  // namespace

StdReport CheckStd(const std::vector<uint8_t> &file, size_t sector_size, int mpeg) {
  StdReport rep;
  std::vector<uint8_t> body = file;
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB9};
  if (sector_size != 0 && body.size() % sector_size == 4 &&
      std::equal(kEnd, kEnd + 4, body.end() - 4))
    body.resize(body.size() - 4);
  CheckedSegment seg = CheckSegment(body, sector_size, mpeg);
  if (!seg.error.empty()) {
    rep.parse_error = seg.error;
    return rep;
  }
  std::map<uint8_t, StreamTrace> traces;
  std::map<uint8_t, uint32_t> sys_bounds;
  bool have_pack = false;
  size_t pack_at = 0;
  int64_t scr = 0;
  uint64_t rate = 0;
  const int64_t scr_resolution = mpeg == 1 ? 300 : 1;
  // Packs whose SCR comes before the bytes of the pack before could have
  // arrived at its stated rate: the clock runs faster than the rate says.
  long long early_packs = 0, first_early = 0, worst_early_ppm = 0;
  for (const CheckedSector &s : seg.sectors) {
    if (s.has_pack) {
      if (have_pack) {
        if (s.scr <= scr)
          rep.violations.push_back(Format("pack at byte %lld: SCR %lld not after the one before (%lld)",
                                          static_cast<long long>(s.offset), s.scr, scr));
        // The bytes since the last pack arrive at its rate before this one.
        int64_t due = scr + static_cast<int64_t>((s.offset - pack_at) * kClock / rate);
        if (s.scr < due - scr_resolution) {
          if (early_packs++ == 0)
            first_early = s.offset;
          worst_early_ppm = std::max<long long>(worst_early_ppm, (due - s.scr) * 1000000 / (due - scr));
        }
      }
      have_pack = true;
      pack_at = s.offset;
      scr = s.scr;
      rate = static_cast<uint64_t>(s.mux_rate) * 50;
      if (rate == 0) {
        rep.parse_error = Format("pack at byte %lld states a mux rate of 0",
                                 static_cast<long long>(s.offset));
        return rep;
      }
    }
    for (size_t k = 0; k < s.sys_ids.size(); ++k)
      sys_bounds[s.sys_ids[k]] = s.sys_buffer_bytes[k];
    for (const CheckedPacket &p : s.packets) {
      if (!Modelled(p.id))
        continue;
      if (!have_pack) {
        rep.parse_error = "packet before the first pack header";
        return rep;
      }
      StreamTrace &t = traces[p.id];
      if (p.has_std)
        t.pes_buffer = static_cast<uint32_t>(p.std_size) * (p.std_scale ? 1024 : 128);
      uint64_t pos = t.payload.size();
      t.pieces.push_back({pos, static_cast<uint32_t>(p.payload.size()), p.payload_offset, pack_at,
                          scr, rate});
      PacketStamp st{pos, p.payload.size(), p.has_pts, p.has_dts, p.pts * 300, p.dts * 300};
      t.stamps.push_back(st);
      if (p.has_pts)
        t.pts_seen.push_back(p.pts * 300);
      t.payload.insert(t.payload.end(), p.payload.begin(), p.payload.end());
    }
  }
  if (early_packs != 0)
    rep.violations.push_back(Format("SCR of %lld packs (the first at byte %lld) ahead of the mux "
                                    "rate stated before them, by up to %lld ppm",
                                    early_packs, first_early, worst_early_ppm));
  for (auto &kv : traces)
    CheckStream(kv.first, kv.second, DeclaredBuffer(kv.first, kv.second, sys_bounds), rep);
  return rep;
}

int DetectMpeg(const std::vector<uint8_t> &file) {
  if (file.size() < 5 || file[0] != 0 || file[1] != 0 || file[2] != 1 || file[3] != 0xBA)
    return 0;
  if ((file[4] & 0xC0) == 0x40)
    return 2;
  return (file[4] & 0xF0) == 0x20 ? 1 : 0;
}

size_t DetectSectorSize(const std::vector<uint8_t> &file) {
  for (size_t i = 4; i + 3 < file.size(); ++i)
    if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0xBA)
      return i;
  return 0;
}
