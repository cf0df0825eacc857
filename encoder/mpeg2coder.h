// The variable-length coder of the video elementary stream: the code tables
// of ISO/IEC 13818-2 Annex B (for the MPEG-1 subset, those of ISO/IEC
// 11172-2), block, motion-vector and macroblock-header coding, and the
// sequence-level headers, all written into one picture's fragment buffer.
#ifndef QUARN_MPEG2CODER_H
#define QUARN_MPEG2CODER_H

#include <cstdint>

#include "codingtables.h"  // the scan orders and quantiser scales go with the coder
#include "quantize.h"

namespace quarnkit {

class EncoderParams;
class ElemStrmFragBuf;
class ElemStrmWriter;
class OutputFragBuf;
class Picture;

class MPEG2CodingBuf {
 public:
  // A code: its bits right-aligned, written most significant first; length
  // 0 marks an entry the standard has no code for.
  struct VLCtable {
    uint8_t code;
    int8_t len;
  };
  struct sVLCtable {
    uint16_t code;
    int8_t len;
  };

  MPEG2CodingBuf(EncoderParams &encparams, ElemStrmWriter &writer);
  virtual ~MPEG2CodingBuf();
  MPEG2CodingBuf(const MPEG2CodingBuf &) = delete;
  MPEG2CodingBuf &operator=(const MPEG2CodingBuf &) = delete;

  // Bit-level access to the fragment buffer.
  void PutBits(unsigned value, int n);
  void AlignBits();
  bool Aligned() const;
  int ByteCount() const;
  void FlushBuffer();
  void ResetBuffer();

  // Sequence-level headers.
  void PutSeqHdr();
  void PutSeqExt();
  void PutSeqDispExt();
  void PutUserData(const uint8_t *data, int len);
  void PutGopHdr(int frame, int closed_gop);
  void PutSeqEnd();
  int FrameToTimeCode(int frame);

  // The fragment's picture header, once it is written: the bits up to the
  // end of its picture start code (0 when the fragment has none), and its
  // vbv_delay field rewritten.
  int64_t BitsToPictureStartCodeEnd() const;
  void SetVbvDelay(int delay);
  // Whether the fragment ends with a sequence end code.
  bool EndsWithSequenceEnd() const;

  // Blocks; cc is 0 for luminance, 1 for Cb, 2 for Cr.
  void PutIntraBlk(Picture *picture, short *blk, int cc);
  void PutNonIntraBlk(Picture *picture, short *blk);
  void PutMV(int dmv, int f_code);
  void PutDClum(int diff);
  void PutDCchrom(int diff);
  void PutDC(const sVLCtable *table, int diff);
  void PutACfirst(int run, int signed_level);
  void PutAC(int run, int signed_level, int intra_vlc_format);

  // Macroblock-layer elements.
  void PutAddrInc(int addrinc);
  void PutMBType(int picture_coding_type, int mb_type);
  void PutMotionCode(int motion_code);
  void PutDMV(int dmv);
  void PutCPB(int cbp);

  // The block's nonzero levels in the picture's scan order: bit k for scan
  // position k (the order the block codes visit them in).
  uint64_t ScanOrderNonzero(const Picture *picture, const short *blk) const;

  // Sizes in bits of what the Put operations would write.
  int DC_bits(const sVLCtable *table, int diff) const;
  int AC_bits(int run, int signed_level, int intra_vlc_format) const;
  int AddrInc_bits(int addrinc) const;
  int MBType_bits(int picture_coding_type, int mb_type) const;
  int MotionCode_bits(int motion_code) const;
  int DMV_bits(int dmv) const;
  int CBP_bits(int cbp) const;

  // ISO/IEC 13818-2 Annex B.
  static const VLCtable addrinctab[33];         // B-1, by increment - 1
  static const VLCtable mbtypetab[3][32];       // B-2, B-3, B-4, by type - 1 and MB_* bits
  static const VLCtable cbptable[64];           // B-9
  static const VLCtable motionvectab[17];       // B-10, magnitude only
  static const sVLCtable DClumtab[12];          // B-12
  static const sVLCtable DCchromtab[12];        // B-13
  static const VLCtable dct_code_tab1[2][40];   // B-14, runs 0-1, [run][level - 1]
  static const VLCtable dct_code_tab2[30][5];   // B-14, runs 2-31, [run - 2][level - 1]
  static const VLCtable dct_code_tab1a[2][40];  // B-15, runs 0-1
  static const VLCtable dct_code_tab2a[30][5];  // B-15, runs 2-31

  EncoderParams &encparams;
  OutputFragBuf *frag_buf;

 private:
  // Offset of the fragment's first picture start code, -1 if none.
  int PictureStartCode() const;

  ElemStrmFragBuf *stream_frag;  // frag_buf, with access to its bytes
  // The table entry for (run, |level|), or null where only an escape codes it.
  const VLCtable *RunLevelCode(int run, int level, int intra_vlc_format) const;
  static int DCSize(int absval);

  block_nonzero_mask_kernel nonzero_mask;
};

}  // namespace quarnkit

#endif
