/*
 * Cuts a program stream segment into equal sectors and parses each one strictly: an optional pack
 * header, an optional system header, then packets, end codes and zero fill. CheckSegment stops at
 * the first sector that does not parse and returns the sectors before it along with the error
 * text, so look at error before relying on the sectors. StreamPayload then joins the packet
 * payloads of one stream id. All offsets count from the start of the segment.
 */
#include "ps_checker.h"

#include <cstdio>

namespace {

// Joins the 33 bits stored as 3, 8, 7, 8 and 7 bits over five bytes. The bytes 21 00 01 1C 21 give
// (0x1C << 7) + 16 = 3600, or 40 ms at 90 kHz. ok covers only the three marker bits; the prefix in
// the top four bits of b[0] is left to the caller.
int64_t Timestamp(const uint8_t *b, bool &ok) {
  ok = (b[0] & 1) && (b[2] & 1) && (b[4] & 1);
  return (static_cast<int64_t>((b[0] >> 1) & 7) << 30) | (static_cast<int64_t>(b[1]) << 22) |
         (static_cast<int64_t>(b[2] >> 1) << 15) | (static_cast<int64_t>(b[3]) << 7) |
         (b[4] >> 1);
}

// The length test comes first, so p[3] can be read after a true result.
bool IsStart(const uint8_t *p, const uint8_t *end) {
  return end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

std::string Err(const char *what, size_t at) {
  char buf[128];
  snprintf(buf, sizeof buf, "%s at byte %zu", what, at);
  return buf;
}

// On failure error is set and s may be half filled. A sector of nothing but zeros passes, with no
// pack and zero_tail equal to its size.
bool ParseSector(const uint8_t *seg, size_t off, size_t size, int mpeg, CheckedSector &s,
                 std::string &error) {
  const uint8_t *p = seg + off;
  const uint8_t *end = p + size;
  s.offset = off;
  auto at = [&](const uint8_t *q) { return static_cast<size_t>(q - seg); };
  if (IsStart(p, end) && p[3] == 0xBA) {
    s.has_pack = true;
    if (mpeg == 2) {
      if ((p[4] & 0xC0) != 0x40 || !(p[4] & 4) || !(p[6] & 4) || !(p[8] & 4) || !(p[9] & 1) ||
          (p[12] & 3) != 3) {
        error = Err("bad MPEG-2 pack header", at(p));
        return false;
      }
      // The 33-bit base is split around marker bits into pieces of 3, 2, 8, 5, 2, 8 and 5 bits.
      int64_t base = (static_cast<int64_t>((p[4] >> 3) & 7) << 30) |
                     (static_cast<int64_t>(p[4] & 3) << 28) | (static_cast<int64_t>(p[5]) << 20) |
                     (static_cast<int64_t>(p[6] >> 3) << 15) |
                     (static_cast<int64_t>(p[6] & 3) << 13) | (static_cast<int64_t>(p[7]) << 5) |
                     (p[8] >> 3);
      int ext = ((p[8] & 3) << 7) | (p[9] >> 1);
      // The base counts at 90 kHz and the extension adds 27 MHz ticks: base 1 with extension 5
      // gives 305.
      s.scr = base * 300 + ext;
      s.mux_rate = (static_cast<uint32_t>(p[10]) << 14) | (p[11] << 6) | (p[12] >> 2);
      // The low three bits of the last fixed byte count the stuffing bytes that follow.
      p += 14 + (p[13] & 7);
    } else {
      bool ok;
      if ((p[4] & 0xF0) != 0x20 || !(p[9] & 0x80) || !(p[11] & 1)) {
        error = Err("bad MPEG-1 pack header", at(p));
        return false;
      }
      // MPEG-1 has no extension, so the factor 300 alone brings its SCR to the same 27 MHz scale.
      s.scr = Timestamp(p + 4, ok) * 300;
      if (!ok) {
        error = Err("bad SCR markers", at(p));
        return false;
      }
      s.mux_rate = (static_cast<uint32_t>(p[9] & 0x7F) << 15) | (p[10] << 7) | (p[11] >> 1);
      p += 12;
    }
  }
  if (IsStart(p, end) && p[3] == 0xBB) {
    s.has_sys = true;
    size_t len = (p[4] << 8) | p[5];
    // Six bytes of start code and length and six of fixed fields come before the entries of three
    // bytes each. A length of 12 therefore means two entries.
    const uint8_t *q = p + 12;
    const uint8_t *sys_end = p + 6 + len;
    if (sys_end > end || (len - 6) % 3 != 0) {
      error = Err("bad system header length", at(p));
      return false;
    }
    for (; q < sys_end; q += 3) {
      if ((q[1] & 0xC0) != 0xC0) {
        error = Err("bad system header stream entry", at(q));
        return false;
      }
      s.sys_ids.push_back(q[0]);
      uint32_t bound = ((q[1] & 0x1F) << 8) | q[2];
      // The scale bit picks the unit: a bound of 46 is 47104 bytes with it set, and 32 is 4096
      // bytes without it.
      s.sys_buffer_bytes.push_back(bound * ((q[1] & 0x20) ? 1024 : 128));
    }
    p = sys_end;
  }
  while (p < end) {
    if (IsStart(p, end) && p[3] == 0xB9) {
      s.end_code = true;
      p += 4;
      continue;
    }
    // Codes below 0xBC, such as a second pack header, do not match and end as unparseable bytes.
    if (IsStart(p, end) && p[3] >= 0xBC && end - p >= 6) {
      CheckedPacket pk;
      pk.id = p[3];
      pk.offset = at(p);
      size_t len = (p[4] << 8) | p[5];
      const uint8_t *pend = p + 6 + len;
      if (pend > end) {
        error = Err("packet runs past the sector", at(p));
        return false;
      }
      const uint8_t *h = p + 6;
      // Padding (BE) and private stream 2 (BF) have their payload directly after the length field.
      if (pk.id == 0xBE || pk.id == 0xBF) {
        // no header fields
      } else if (mpeg == 1) {
        while (h < pend && *h == 0xFF) ++h;
        if (h < pend && (*h & 0xC0) == 0x40) {
          pk.has_std = true;
          pk.std_scale = (*h >> 5) & 1;
          pk.std_size = ((*h & 0x1F) << 8) | h[1];
          h += 2;
        }
        bool ok = true;
        if ((*h & 0xF0) == 0x20) {
          pk.has_pts = true;
          pk.pts = Timestamp(h, ok);
          h += 5;
        } else if ((*h & 0xF0) == 0x30) {
          pk.has_pts = pk.has_dts = true;
          pk.pts = Timestamp(h, ok);
          bool ok2;
          pk.dts = Timestamp(h + 5, ok2);
          // h still points at the PTS here, so h[5] is the first DTS byte, whose prefix must be
          // 0001.
          ok = ok && ok2 && (h[5] & 0xF0) == 0x10;
          h += 10;
        } else if (*h == 0x0F) {
          ++h;
        } else {
          error = Err("bad MPEG-1 packet header", at(h));
          return false;
        }
        if (!ok) {
          error = Err("bad time stamp markers", at(h));
          return false;
        }
      } else {
        if ((h[0] & 0xC0) != 0x80) {
          error = Err("bad MPEG-2 PES header", at(h));
          return false;
        }
        int flags = h[1];
        size_t hlen = h[2];
        const uint8_t *q = h + 3;
        const uint8_t *hend = q + hlen;
        bool ok = true;
        if ((flags >> 6) == 2) {
          pk.has_pts = true;
          pk.pts = Timestamp(q, ok);
          ok = ok && (q[0] & 0xF0) == 0x20;
          q += 5;
        } else if ((flags >> 6) == 3) {
          pk.has_pts = pk.has_dts = true;
          bool ok2;
          pk.pts = Timestamp(q, ok);
          pk.dts = Timestamp(q + 5, ok2);
          ok = ok && ok2 && (q[0] & 0xF0) == 0x30 && (q[5] & 0xF0) == 0x10;
          q += 10;
        }
        // These flags announce fields that are not parsed here. Refusing them keeps q from reading
        // such a field as the extension or as stuffing.
        if (flags & 0x3E) {
          error = Err("unexpected PES header flags", at(h));
          return false;
        }
        if (flags & 1) {
          if (*q & 0x10) {
            pk.has_std = true;
            pk.std_scale = (q[1] >> 5) & 1;
            pk.std_size = ((q[1] & 0x1F) << 8) | q[2];
            if ((q[1] & 0xC0) != 0x40) ok = false;
            q += 3;
          } else {
            ++q;
          }
        }
        // What remains of the declared header length must be stuffing bytes of FF.
        while (q < hend) {
          if (*q++ != 0xFF) ok = false;
        }
        if (!ok || hend > pend) {
          error = Err("bad MPEG-2 PES header fields", at(h));
          return false;
        }
        h = hend;
      }
      pk.payload_offset = at(h);
      pk.payload.assign(h, pend);
      s.packets.push_back(std::move(pk));
      p = pend;
      continue;
    }
    // Only zero bytes may follow the last packet.
    while (p < end && *p == 0) {
      ++p;
      ++s.zero_tail;
    }
    // Zeros followed by anything else end up here, so fill between two packets is an error.
    if (p != end) {
      error = Err("unparseable bytes in sector", at(p));
      return false;
    }
  }
  return true;
}

}  // namespace

CheckedSegment CheckSegment(const std::vector<uint8_t> &seg, size_t sector_size, int mpeg) {
  CheckedSegment out;
  // sector_size must not be 0. An empty segment passes with no sectors and no error.
  if (seg.size() % sector_size != 0) {
    out.error = "segment size is not a whole number of sectors";
    return out;
  }
  for (size_t off = 0; off < seg.size(); off += sector_size) {
    CheckedSector s;
    if (!ParseSector(seg.data(), off, sector_size, mpeg, s, out.error))
      return out;
    out.sectors.push_back(std::move(s));
  }
  return out;
}

// Takes everything after the packet header, including any substream header that private stream
// packets begin with.
std::vector<uint8_t> StreamPayload(const CheckedSegment &seg, uint8_t id) {
  std::vector<uint8_t> out;
  for (const CheckedSector &s : seg.sectors)
    for (const CheckedPacket &p : s.packets)
      if (p.id == id) out.insert(out.end(), p.payload.begin(), p.payload.end());
  return out;
}
