/*
 * Builds program stream sectors of a fixed size for MPEG-1 and MPEG-2. CreatePack and
 * CreateSysHeader encode headers into structs held by the caller; CreateSector copies them in,
 * adds a packet header, has the stream fill in the payload, makes up any shortfall and writes the
 * sector out. PacketPayload and the static size functions predict the same header sizes without
 * writing anything, so a change of layout has to be made on both sides. The sector is assembled in
 * one shared buffer, so one object can build only one sector at a time.
 */
#include "systems.h"

#include "quarn_assert.h"
#include "quarn_logging.h"

#include <cstring>

namespace quarnkit {

PS_Stream::PS_Stream(unsigned int mpeg, unsigned int sector_sz, OutputStream &out)
    : output(out), mpeg_version(mpeg), sector_size(sector_sz),
      sector_buf(new uint8_t[sector_sz]) {}

PS_Stream::~PS_Stream() { delete[] sector_buf; }

// PTS, DTS and MPEG-1 SCR: 4-bit prefix, 33 bits of the 90 kHz clock split
// 3/15/15 with a marker bit after each part (ISO/IEC 11172-1 2.4.3.2).
void PS_Stream::BufferDtsPtsMpeg1ScrTimecode(int64_t timecode, uint8_t marker, uint8_t *&buffer) {
  // Division by 300 turns 27 MHz ticks into 90 kHz ones, and the mask makes the count wrap after
  // about 26.5 hours. A timecode of 27000000 gives 90000, which with marker 2 is written as 21 00
  // 05 BF 21 (hex).
  uint64_t v = static_cast<uint64_t>(timecode / 300) & 0x1FFFFFFFFull;
  *buffer++ = static_cast<uint8_t>((marker << 4) | ((v >> 29) & 0x0E) | 1);
  *buffer++ = static_cast<uint8_t>(v >> 22);
  *buffer++ = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  *buffer++ = static_cast<uint8_t>(v >> 7);
  *buffer++ = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

// MPEG-2 SCR: '01', 33-bit base with markers, 9-bit 27 MHz extension and a
// final marker (ISO/IEC 13818-1 Table 2-33).
void PS_Stream::BufferMpeg2ScrTimecode(int64_t timecode, uint8_t *&buffer) {
  uint64_t base = static_cast<uint64_t>(timecode / 300) & 0x1FFFFFFFFull;
  // The remainder that the 90 kHz base cannot express: a timecode of 1000 is base 3 and extension
  // 100.
  uint32_t ext = static_cast<uint32_t>(timecode % 300);
  *buffer++ = static_cast<uint8_t>(0x40 | ((base >> 27) & 0x38) | 0x04 | ((base >> 28) & 0x03));
  *buffer++ = static_cast<uint8_t>(base >> 20);
  *buffer++ = static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
  *buffer++ = static_cast<uint8_t>(base >> 5);
  *buffer++ = static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
  *buffer++ = static_cast<uint8_t>(((ext << 1) & 0xFE) | 1);
}

// The rate is a 22-bit field in units of 50 bytes per second. The two formats place its bits and
// markers differently, so the branches cannot share that code.
void PS_Stream::CreatePack(Pack_struc *pack, int64_t scr, unsigned int mux_rate) {
  uint8_t *p = pack->hdr_bytes;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x01;
  *p++ = PACK_START;
  if (mpeg_version == 2) {
    BufferMpeg2ScrTimecode(scr, p);
    *p++ = static_cast<uint8_t>(mux_rate >> 14);
    *p++ = static_cast<uint8_t>(mux_rate >> 6);
    *p++ = static_cast<uint8_t>((mux_rate << 2) | 3);
    *p++ = 0xF8;  // reserved bits, pack_stuffing_length 0
  } else {
    BufferDtsPtsMpeg1ScrTimecode(scr, 2, p);
    *p++ = static_cast<uint8_t>(0x80 | (mux_rate >> 15));
    *p++ = static_cast<uint8_t>(mux_rate >> 7);
    *p++ = static_cast<uint8_t>((mux_rate << 1) | 1);
  }
  // Comes to 14 bytes for MPEG-2 and 12 for MPEG-1, which PackHeaderBytes must match.
  pack->hdr_len = static_cast<uint32_t>(p - pack->hdr_bytes);
  pack->pack_scr = scr;
}

namespace {

struct SysHeaderEntry {
  uint8_t id;
  unsigned int scale, size_code, bytes;
};

// Sub-streams of private stream 1 (AC3, DTS, LPCM, subpictures) share its
// stream id, which a system header names once: with the largest buffer any
// of them declares in its packets.
std::vector<SysHeaderEntry> DistinctEntries(const std::vector<MuxStream *> &streams) {
  std::vector<SysHeaderEntry> entries;
  for (MuxStream *s : streams) {
    SysHeaderEntry e{static_cast<uint8_t>(s->strm_id), s->BufferScale(), s->BufferSizeCode(),
                     s->BufferSize()};
    bool merged = false;
    for (SysHeaderEntry &have : entries) {
      if (have.id != e.id)
        continue;
      // Sizes are compared in bytes because codes of different scales do not compare: code 58 in
      // 128-byte units is 7424 bytes, code 32 in 1024-byte units is 32768. The whole entry is
      // replaced so that scale and code stay a pair.
      if (e.bytes > have.bytes)
        have = e;
      merged = true;
      break;
    }
    if (!merged)
      entries.push_back(e);
  }
  return entries;
}

// Start code 4, length 2, then six bytes of rate, bounds and flags.
const unsigned int kSysHeaderFixedBytes = 12;
const unsigned int kSysHeaderEntryBytes = 3;

}  // namespace

unsigned int PS_Stream::PackHeaderBytes(unsigned int mpeg) { return mpeg == 2 ? 14 : 12; }

unsigned int PS_Stream::SysHeaderBytes(const std::vector<MuxStream *> &streams) {
  return kSysHeaderFixedBytes +
         kSysHeaderEntryBytes * static_cast<unsigned int>(DistinctEntries(streams).size());
}

// Must agree with what BufferPacketHeader writes. MPEG-1 without stamps still needs one byte, the
// 0x0F. In MPEG-2 the minimum covers stamps and buffer fields together: both stamps and buffers
// make 13, so the header is 22 bytes unless the minimum is higher.
unsigned int PS_Stream::PacketHeaderBytes(unsigned int mpeg, bool buffers, bool PTSstamp,
                                          bool DTSstamp, unsigned int min_pes_header_len) {
  unsigned int stamps = (PTSstamp ? 5 : 0) + (DTSstamp ? 5 : 0);
  if (mpeg == 1)
    return 6 + (buffers ? 2 : 0) + (stamps != 0 ? stamps : 1);
  unsigned int data = stamps + (buffers ? 3 : 0);
  return 9 + (data > min_pes_header_len ? data : min_pes_header_len);
}

void PS_Stream::CreateSysHeader(Sys_header_struc *sys_header, unsigned int rate_bound, bool fixed,
                                int CSPS, bool audio_lock, bool video_lock,
                                std::vector<MuxStream *> &streams) {
  std::vector<SysHeaderEntry> entries = DistinctEntries(streams);
  // Set-up limits the streams of a multiplex far below what the image holds.
  if (kSysHeaderFixedBytes + kSysHeaderEntryBytes * entries.size() > sizeof sys_header->hdr_bytes)
    quarn_error_exit1("INTERNAL: a system header cannot list %u streams",
                      static_cast<unsigned int>(entries.size()));
  unsigned int video_bound = 0, audio_bound = 0;
  // Counts merged entries, so several sub-streams of private stream 1 add just one to the audio
  // bound. 0xB9 is the id that stands for all video streams.
  for (const SysHeaderEntry &e : entries) {
    if ((e.id >= 0xE0 && e.id <= 0xEF) || e.id == 0xB9)
      ++video_bound;
    if ((e.id >= 0xC0 && e.id <= 0xDF) || e.id == PRIVATE_STR_1)
      ++audio_bound;
  }
  uint8_t *p = sys_header->hdr_bytes;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x01;
  *p++ = SYS_HEADER_START;
  // The length is filled in at the end, once the entries have been written.
  uint8_t *len_field = p;
  p += 2;
  *p++ = static_cast<uint8_t>(0x80 | (rate_bound >> 15));
  *p++ = static_cast<uint8_t>(rate_bound >> 7);
  *p++ = static_cast<uint8_t>((rate_bound << 1) | 1);
  *p++ = static_cast<uint8_t>((audio_bound << 2) | (fixed ? 2 : 0) | (CSPS ? 1 : 0));
  *p++ = static_cast<uint8_t>((audio_lock ? 0x80 : 0) | (video_lock ? 0x40 : 0) | 0x20 |
                              video_bound);
  *p++ = 0xFF;  // packet rate restriction flag and reserved bits
  for (const SysHeaderEntry &e : entries) {
    *p++ = e.id;
    *p++ = static_cast<uint8_t>(0xC0 | (e.scale << 5) | (e.size_code >> 8));
    *p++ = static_cast<uint8_t>(e.size_code & 0xFF);
  }
  unsigned int total = static_cast<unsigned int>(p - sys_header->hdr_bytes);
  // The length leaves out the start code and the length field itself: two entries make 18 bytes in
  // total and a length of 12.
  len_field[0] = static_cast<uint8_t>((total - 6) >> 8);
  len_field[1] = static_cast<uint8_t>((total - 6) & 0xFF);
  sys_header->hdr_len = total;
}

// The pack header has to come before the system header. Either may be null; with both null,
// header_end is simply buf.
void PS_Stream::BufferSectorHeader(uint8_t *buf, Pack_struc *pack, Sys_header_struc *sys_header,
                                   uint8_t *&header_end) {
  uint8_t *p = buf;
  if (pack != nullptr) {
    memcpy(p, pack->hdr_bytes, pack->hdr_len);
    p += pack->hdr_len;
  }
  if (sys_header != nullptr) {
    memcpy(p, sys_header->hdr_bytes, sys_header->hdr_len);
    p += sys_header->hdr_len;
  }
  header_end = p;
}

void PS_Stream::BufferPacketHeader(uint8_t *buf, uint8_t type, unsigned int mpeg,
                                   bool buffers, unsigned int buffer_size, uint8_t buffer_scale,
                                   int64_t PTS, int64_t DTS, uint8_t timestamps,
                                   unsigned int min_pes_header_len, uint8_t *&size_field,
                                   uint8_t *&header_end) {
  uint8_t *p = buf;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x01;
  *p++ = type;
  // Handed back unwritten: the length is known only after payload and stuffing are in place, when
  // BufferPacketSize fills it in.
  size_field = p;
  p += 2;
  // MPEG-1 puts the buffer fields before the stamps, MPEG-2 puts them after, in an extension.
  // Padding and private stream 2 packets in MPEG-2 match neither branch, so their payload follows
  // the length field directly.
  if (mpeg == 1) {
    if (buffers) {
      *p++ = static_cast<uint8_t>(0x40 | (buffer_scale << 5) | (buffer_size >> 8));
      *p++ = static_cast<uint8_t>(buffer_size & 0xFF);
    }
    // The 4-bit prefix tells a reader what follows: 2 for a lone PTS, 3 for a PTS with a DTS
    // behind it, 1 for that DTS.
    if (timestamps == STAMP_PTS) {
      BufferDtsPtsMpeg1ScrTimecode(PTS, 2, p);
    } else if (timestamps == STAMP_PTS_DTS) {
      BufferDtsPtsMpeg1ScrTimecode(PTS, 3, p);
      BufferDtsPtsMpeg1ScrTimecode(DTS, 1, p);
    } else {
      *p++ = 0x0F;
    }
  } else if (type != PADDING_STR && type != PRIVATE_STR_2) {
    *p++ = 0x81;  // '10', not scrambled, original_or_copy
    *p++ = static_cast<uint8_t>((timestamps << 6) | (buffers ? 1 : 0));
    // Reserved now and set after the stuffing, since it counts everything from data_start on.
    uint8_t *header_len = p++;
    uint8_t *data_start = p;
    if (timestamps == STAMP_PTS) {
      BufferDtsPtsMpeg1ScrTimecode(PTS, 2, p);
    } else if (timestamps == STAMP_PTS_DTS) {
      BufferDtsPtsMpeg1ScrTimecode(PTS, 3, p);
      BufferDtsPtsMpeg1ScrTimecode(DTS, 1, p);
    }
    if (buffers) {
      *p++ = 0x1E;  // PES extension: only P-STD_buffer_flag and reserved bits
      *p++ = static_cast<uint8_t>(0x40 | (buffer_scale << 5) | (buffer_size >> 8));
      *p++ = static_cast<uint8_t>(buffer_size & 0xFF);
    }
    // Fills up to the minimum the stream asks for: a lone PTS takes 5 bytes, so a minimum of 10
    // adds five 0xFF.
    while (static_cast<unsigned int>(p - data_start) < min_pes_header_len)
      *p++ = 0xFF;
    *header_len = static_cast<uint8_t>(p - data_start);
  }
  header_end = p;
}

void PS_Stream::BufferPacketSize(uint8_t *size_field, uint8_t *packet_end) {
  // Counts only what follows the two bytes of the field.
  unsigned int len = static_cast<unsigned int>(packet_end - size_field - 2);
  size_field[0] = static_cast<uint8_t>(len >> 8);
  size_field[1] = static_cast<uint8_t>(len & 0xFF);
}

void PS_Stream::BufferPaddingPacket(int padding, uint8_t *&buffer) {
  // The smallest packet is its 6-byte header, plus the 0x0F byte in MPEG-1; anything less would
  // make the fill negative.
  quarn_assert((mpeg_version == 2 && padding >= 6) || (mpeg_version == 1 && padding >= 7));
  uint8_t *p = buffer;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x01;
  *p++ = PADDING_STR;
  *p++ = static_cast<uint8_t>((padding - 6) >> 8);
  *p++ = static_cast<uint8_t>((padding - 6) & 0xFF);
  // Ten bytes in MPEG-1 become a length of 4, made of 0x0F and three 0xFF.
  int fill = padding - 6;
  if (mpeg_version == 1) {
    *p++ = 0x0F;
    --fill;
  }
  memset(p, 0xFF, fill);
  buffer = p + fill;
}

int PS_Stream::PacketPayload(MuxStream &strm, Sys_header_struc *sys_header,
                             Pack_struc *pack_header, int buffers, int PTSstamp, int DTSstamp) {
  // For example, a 2048-byte MPEG-2 sector with a 14-byte pack header, a PTS and no zero fill
  // leaves 2048 - 14 - 14 = 2020 bytes.
  unsigned int headers = strm.zero_fill +
                         PacketHeaderBytes(mpeg_version, buffers != 0, PTSstamp != 0,
                                           DTSstamp != 0, 0);
  if (sys_header != nullptr)
    headers += sys_header->hdr_len;
  if (pack_header != nullptr)
    headers += pack_header->hdr_len;
  if (headers >= sector_size)
    quarn_error_exit1("INTERNAL: a %u-byte sector has no room for a payload after %u bytes of "
                      "headers",
                      sector_size, headers);
  return static_cast<int>(sector_size - headers);
}

// Writes exactly one full sector however little the stream delivers, and returns the number of
// payload bytes the stream gave. Null pack or sys_header leaves that header out.
unsigned int PS_Stream::CreateSector(Pack_struc *pack, Sys_header_struc *sys_header,
                                     unsigned int max_packet_data_size, MuxStream &strm,
                                     bool buffers, bool end_marker, int64_t PTS, int64_t DTS,
                                     uint8_t timestamps) {
  unsigned int headers = strm.zero_fill + (end_marker ? 4 : 0) +
                         PacketHeaderBytes(mpeg_version, buffers, timestamps != STAMP_NONE,
                                           timestamps == STAMP_PTS_DTS, strm.min_pes_header);
  if (pack != nullptr)
    headers += pack->hdr_len;
  if (sys_header != nullptr)
    headers += sys_header->hdr_len;
  if (headers > sector_size)
    quarn_error_exit1("INTERNAL: a %u-byte sector cannot hold %u bytes of headers", sector_size,
                      headers);
  // The end code and the zero fill are written last, so their space is set aside before the
  // payload is measured.
  unsigned int room = sector_size - strm.zero_fill - (end_marker ? 4 : 0);
  uint8_t *index;
  BufferSectorHeader(sector_buf, pack, sys_header, index);
  // The offset of the packet's start code within the segment. It is taken before RawWrite, while
  // BytesInSegment does not yet count this sector.
  last_packet_pos = static_cast<int64_t>(output.BytesInSegment() + (index - sector_buf));

  uint8_t *size_field;
  uint8_t *packet_start = index;
  // index is both the start, passed by value, and the end, passed by reference, so it moves past
  // the header; packet_start keeps the old place.
  BufferPacketHeader(index, static_cast<uint8_t>(strm.strm_id), mpeg_version, buffers,
                     strm.BufferSizeCode(), static_cast<uint8_t>(strm.BufferScale()), PTS, DTS,
                     timestamps, strm.min_pes_header, size_field, index);

  // Measured from the header as written, because PacketHeaderBytes counts at least 9 bytes in
  // MPEG-2 while padding and private stream 2 packets have 6.
  unsigned int avail = room - static_cast<unsigned int>(index - sector_buf);
  // Zero means as much as fits; a smaller limit is kept, and the rest is made up below.
  if (max_packet_data_size == 0 || max_packet_data_size >= avail)
    max_packet_data_size = avail;
  unsigned int got = strm.ReadPacketPayload(index, max_packet_data_size);
  unsigned int shortfall = avail - got;

  if (shortfall >= 1 && shortfall <= 9) {
    // Too little room for a padding packet: stuff inside the packet header.
    uint8_t *stuff_at;
    if (mpeg_version == 1) {
      // MPEG-1 stuffing belongs right after the length field, so buffer fields and stamps move up
      // along with the payload.
      stuff_at = size_field + 2;
    } else {
      // MPEG-2 stuffing goes at the end of the header. Byte 8 is the header data length and must
      // grow with it, or a decoder would take the stuffing for payload.
      stuff_at = index;
      if (strm.strm_id != PADDING_STR && StreamWithMPeg2HeaderExt(static_cast<uint8_t>(strm.strm_id)))
        packet_start[8] = static_cast<uint8_t>(packet_start[8] + shortfall);
    }
    // Source and target overlap, so memcpy would not do. With 2000 bytes available and 1995 read,
    // everything from stuff_at on moves up by 5.
    memmove(stuff_at + shortfall, stuff_at, static_cast<size_t>(index + got - stuff_at));
    memset(stuff_at, 0xFF, shortfall);
    index += shortfall;
    shortfall = 0;
  }
  index += got;
  // Done before the padding packet is added, so the length covers this packet alone.
  BufferPacketSize(size_field, index);

  if (shortfall >= 10)
    BufferPaddingPacket(static_cast<int>(shortfall), index);
  if (end_marker) {
    *index++ = 0x00;
    *index++ = 0x00;
    *index++ = 0x01;
    *index++ = ISO11172_END;
  }
  memset(index, 0, strm.zero_fill);
  index += strm.zero_fill;
  // Payload, stuffing, padding, end code and zero fill must add up to the sector size exactly,
  // since readers find sectors by their fixed size.
  quarn_assert(static_cast<unsigned int>(index - sector_buf) == sector_size);
  RawWrite(sector_buf, sector_size);
  return got;
}

}  // namespace quarnkit
