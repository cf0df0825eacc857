// Program-stream syntax: MPEG-1 system stream (ISO/IEC 11172-1) and MPEG-2
// program stream (ISO/IEC 13818-1) pack headers, system headers, PES packet
// headers and whole fixed-size sectors.
#ifndef QUARNWEAVE_SYSTEMS_H
#define QUARNWEAVE_SYSTEMS_H

#include <cstdint>
#include <vector>

#include "inputstrm.h"
#include "outputstrm.h"

namespace quarnkit {

// Time-stamp selectors: the values of the MPEG-2 PTS_DTS_flags field.
enum : uint8_t { STAMP_NONE = 0, STAMP_PTS = 2, STAMP_PTS_DTS = 3 };

// Stream ids and start codes (ISO/IEC 13818-1 Table 2-18, 2-33).
const uint8_t PADDING_STR = 0xBE;
const uint8_t PRIVATE_STR_1 = 0xBD;
const uint8_t PRIVATE_STR_2 = 0xBF;
const uint8_t AUDIO_STR_0 = 0xC0;
const uint8_t VIDEO_STR_0 = 0xE0;
const uint8_t ISO11172_END = 0xB9;
const uint8_t PACK_START = 0xBA;
const uint8_t SYS_HEADER_START = 0xBB;

struct Pack_struc {
  uint8_t hdr_bytes[256];
  uint32_t hdr_len = 0;
  int64_t pack_scr = 0;
};

struct Sys_header_struc {
  uint8_t hdr_bytes[256];
  uint32_t hdr_len = 0;
};

class PS_Stream {
public:
  PS_Stream(unsigned int mpeg_version, unsigned int sector_size, OutputStream &output);
  virtual ~PS_Stream();
  virtual void CreatePack(Pack_struc *pack, int64_t scr, unsigned int mux_rate);
  virtual void CreateSysHeader(Sys_header_struc *sys_header, unsigned int rate_bound, bool fixed,
                               int CSPS, bool audio_lock, bool video_lock,
                               std::vector<MuxStream *> &streams);
  virtual bool StreamWithMPeg2HeaderExt(uint8_t id) const {
    return id != PADDING_STR && id != PRIVATE_STR_2;
  }

  void Open() { output.Open(); }
  void Close() { output.Close(); }
  void NextSegment() { output.NextSegment(); }
  void RawWrite(uint8_t *buf, unsigned int len) { output.WriteBlock(buf, len); }
  unsigned int SegmentNum() const { return output.SegmentNum(); }
  int64_t LastPackStart() const { return last_packet_pos; }

  // Sizes of the headers this writer produces, for checking before any
  // is written that a sector has room for them.
  static unsigned int PackHeaderBytes(unsigned int mpeg_version);
  // A system header lists each distinct stream id once.
  static unsigned int SysHeaderBytes(const std::vector<MuxStream *> &streams);
  // The packet header BufferPacketHeader writes for an elementary stream.
  static unsigned int PacketHeaderBytes(unsigned int mpeg_version, bool buffers, bool PTSstamp,
                                        bool DTSstamp, unsigned int min_pes_header_len);

  // Room for payload in a packet of strm; never negative: headers that
  // leave no room are fatal (set-up refuses such sector sizes first).
  int PacketPayload(MuxStream &strm, Sys_header_struc *sys_header, Pack_struc *pack_header,
                    int buffers, int PTSstamp, int DTSstamp);
  unsigned int CreateSector(Pack_struc *pack, Sys_header_struc *sys_header,
                            unsigned int max_packet_data_size, MuxStream &strm, bool buffers,
                            bool end_marker, int64_t PTS, int64_t DTS, uint8_t timestamps);

  static void BufferSectorHeader(uint8_t *buf, Pack_struc *pack, Sys_header_struc *sys_header,
                                 uint8_t *&header_end);
  static void BufferPacketHeader(uint8_t *buf, uint8_t type, unsigned int mpeg_version,
                                 bool buffers, unsigned int buffer_size, uint8_t buffer_scale,
                                 int64_t PTS, int64_t DTS, uint8_t timestamps,
                                 unsigned int min_pes_header_len, uint8_t *&size_field,
                                 uint8_t *&header_end);
  static void BufferDtsPtsMpeg1ScrTimecode(int64_t timecode, uint8_t marker, uint8_t *&buffer);
  static void BufferMpeg2ScrTimecode(int64_t timecode, uint8_t *&buffer);
  static void BufferPacketSize(uint8_t *size_field, uint8_t *packet_end);
  void BufferPaddingPacket(int padding, uint8_t *&buffer);

  OutputStream &output;
  unsigned int mpeg_version;
  unsigned int sector_size;
  uint8_t *sector_buf;
  int64_t last_packet_pos = 0;
};

}  // namespace quarnkit

#endif
