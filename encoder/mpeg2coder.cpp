#include "mpeg2coder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "codingtables.h"
#include "elemstrmwriter.h"
#include "encoderparams.h"
#include "mpegconsts.h"
#include "picture.h"
#include "quarn_assert.h"
#include "streamstate.h"

namespace quarnkit {

MPEG2CodingBuf::MPEG2CodingBuf(EncoderParams &params, ElemStrmWriter &writer)
    : encparams(params), frag_buf(nullptr), stream_frag(new ElemStrmFragBuf(writer)),
      nonzero_mask(select_block_nonzero_mask()) {
  frag_buf = stream_frag;
}

MPEG2CodingBuf::~MPEG2CodingBuf() { delete frag_buf; }

void MPEG2CodingBuf::PutBits(unsigned value, int n) { frag_buf->PutBits(value, n); }
void MPEG2CodingBuf::AlignBits() { frag_buf->AlignBits(); }
bool MPEG2CodingBuf::Aligned() const { return frag_buf->Aligned(); }
int MPEG2CodingBuf::ByteCount() const { return frag_buf->ByteCount(); }
void MPEG2CodingBuf::FlushBuffer() { frag_buf->FlushBuffer(); }
void MPEG2CodingBuf::ResetBuffer() { frag_buf->ResetBuffer(); }

// ---------------------------------------------------------------------------
// Sequence-level headers (ISO/IEC 13818-2 6.2.2, 6.2.3; ISO/IEC 11172-2 2.4.2)

void MPEG2CodingBuf::PutSeqHdr() {
  quarn_assert(frag_buf->Aligned());
  PutBits(0x000001B3, 32);  // sequence_header_code
  PutBits(encparams.horizontal_size, 12);
  PutBits(encparams.vertical_size, 12);
  PutBits(encparams.aspect_ratio_code, 4);
  PutBits(encparams.frame_rate_code, 4);
  // ISO/IEC 11172-2 2.4.3.2: all ones signals a variable bit rate.
  if (encparams.mpeg1 && (encparams.quant_floor != 0 || encparams.still_size != 0))
    PutBits(0x3FFFF, 18);
  else
    PutBits(encparams.BitRateUnits() & 0x3FFFF, 18);
  PutBits(1, 1);  // marker_bit
  PutBits(encparams.vbv_buffer_size & 0x3FF, 10);
  PutBits(encparams.constrained_parameters_flag, 1);

  // Matrices travel in zigzag order whatever the pictures' scan (7.3.1).
  PutBits(encparams.load_intra_matrix, 1);
  if (encparams.load_intra_matrix)
    for (int k = 0; k < 64; ++k)
      PutBits(encparams.intra_q_matrix[zig_zag_scan[k]], 8);
  PutBits(encparams.load_non_intra_matrix, 1);
  if (encparams.load_non_intra_matrix)
    for (int k = 0; k < 64; ++k)
      PutBits(encparams.non_intra_q_matrix[zig_zag_scan[k]], 8);

  if (!encparams.mpeg1) {
    PutSeqExt();
    PutSeqDispExt();
  }
  AlignBits();
}

void MPEG2CodingBuf::PutSeqExt() {
  quarn_assert(frag_buf->Aligned());
  PutBits(0x000001B5, 32);  // extension_start_code
  PutBits(1, 4);            // sequence extension
  PutBits((encparams.profile << 4) | encparams.level, 8);
  PutBits(encparams.progressive_sequence, 1);
  PutBits(1, 2);  // chroma_format 4:2:0
  PutBits(encparams.horizontal_size >> 12, 2);
  PutBits(encparams.vertical_size >> 12, 2);
  PutBits(encparams.BitRateUnits() >> 18, 12);
  PutBits(1, 1);  // marker_bit
  PutBits(encparams.vbv_buffer_size >> 10, 8);
  PutBits(0, 1);  // low_delay
  PutBits(0, 2);  // frame_rate_extension_n
  PutBits(0, 5);  // frame_rate_extension_d
  AlignBits();
}

void MPEG2CodingBuf::PutSeqDispExt() {
  quarn_assert(frag_buf->Aligned());
  PutBits(0x000001B5, 32);  // extension_start_code
  PutBits(2, 4);            // sequence display extension
  PutBits(encparams.video_format, 3);
  PutBits(1, 1);  // colour_description
  PutBits(encparams.colour_primaries, 8);
  PutBits(encparams.transfer_characteristics, 8);
  PutBits(encparams.matrix_coefficients, 8);
  PutBits(encparams.display_horizontal_size, 14);
  PutBits(1, 1);  // marker_bit
  PutBits(encparams.display_vertical_size, 14);
  AlignBits();
}

int MPEG2CodingBuf::PictureStartCode() const {
  const uint8_t *bytes = stream_frag->Bytes();
  const int count = stream_frag->ByteCount();
  for (int i = 0; i + 3 < count; ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0)
      return i;
  return -1;
}

int64_t MPEG2CodingBuf::BitsToPictureStartCodeEnd() const {
  const int at = PictureStartCode();
  return at < 0 ? 0 : 8 * (int64_t{at} + 4);
}

// vbv_delay follows the start code's 32 bits, temporal_reference (10) and
// picture_coding_type (3): bits 5..20 of the bytes behind the start code.
void MPEG2CodingBuf::SetVbvDelay(int delay) {
  const int at = PictureStartCode();
  if (at < 0 || at + 8 > stream_frag->ByteCount())
    return;
  uint8_t *field = stream_frag->Bytes() + at + 5;
  const unsigned d = static_cast<unsigned>(delay) & 0xFFFF;
  field[0] = static_cast<uint8_t>((field[0] & 0xF8) | (d >> 13));
  field[1] = static_cast<uint8_t>(d >> 5);
  field[2] = static_cast<uint8_t>((field[2] & 0x07) | ((d & 0x1F) << 3));
}

bool MPEG2CodingBuf::EndsWithSequenceEnd() const {
  const int count = stream_frag->ByteCount();
  const uint8_t *end = stream_frag->Bytes() + count;
  return frag_buf->Aligned() && count >= 4 && end[-4] == 0 && end[-3] == 0 && end[-2] == 1 && end[-1] == 0xB7;
}

void MPEG2CodingBuf::PutUserData(const uint8_t *data, int len) {
  quarn_assert(frag_buf->Aligned());
  PutBits(0x000001B2, 32);  // user_data_start_code
  for (int i = 0; i < len; ++i)
    PutBits(data[i], 8);
}

void MPEG2CodingBuf::PutGopHdr(int frame, int closed_gop) {
  AlignBits();
  PutBits(0x000001B8, 32);  // group_start_code
  PutBits(FrameToTimeCode(frame), 25);
  PutBits(closed_gop, 1);
  PutBits(0, 1);  // broken_link
  AlignBits();
}

// time_code of ISO/IEC 13818-2 Table 6-11 (the SMPTE layout): drop_frame_flag,
// hours (5), minutes (6), marker bit, seconds (6), pictures (6).
int MPEG2CodingBuf::FrameToTimeCode(int frame) {
  return mpeg_gop_time_code(frame, encparams.frame_rate_code, encparams.decode_frame_rate,
                            encparams.pulldown_32);
}

void MPEG2CodingBuf::PutSeqEnd() {
  AlignBits();
  PutBits(0x000001B7, 32);  // sequence_end_code
}

// ---------------------------------------------------------------------------
// Blocks (ISO/IEC 13818-2 7.2, Tables B-12 to B-16)

namespace {

// A block's codes gathered in a 64-bit word and handed to the fragment
// buffer 32 bits at a time: one virtual PutBits per word rather than two
// per coefficient. The fragment buffer sees the same bit string.
class BlockBits {
 public:
  explicit BlockBits(OutputFragBuf &out) : out_(out) {}
  // code holds exactly len bits (len 1..32).
  void Put(unsigned code, int len) {
    if (count_ + len > 64)
      Spill();
    acc_ = (acc_ << len) | code;
    count_ += len;
  }
  void Finish() {
    if (count_ > 32)
      Spill();
    if (count_ > 0)
      out_.PutBits(static_cast<unsigned>(acc_), count_);
    count_ = 0;
  }

 private:
  // Passes on the oldest 32 bits; bits above count_ are stale and dropped.
  void Spill() {
    count_ -= 32;
    out_.PutBits(static_cast<unsigned>(acc_ >> count_), 32);
  }
  OutputFragBuf &out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

constexpr int kTableRuns = 32;    // runs 0..31 have table codes
constexpr int kTableLevels = 40;  // levels 1..40 have table codes

// Tables B-14 and B-15 merged into one lookup by run and level, each code
// shifted left by one for its sign bit: entry (code << 1) << 5 | length,
// length including the sign; 0 where only an escape codes the pair.
// Scan masks: for row r and the nonzero bits b of its eight levels (raster
// order), the same levels as bits of scan positions.
struct CoderTables {
  uint32_t run_level[2][kTableRuns * kTableLevels];
  uint64_t scan_mask[2][8][256];

  CoderTables() {
    for (int format = 0; format < 2; ++format)
      for (int run = 0; run < kTableRuns; ++run)
        for (int level = 1; level <= kTableLevels; ++level) {
          const MPEG2CodingBuf::VLCtable *e = nullptr;
          if (run <= 1)
            e = format ? &MPEG2CodingBuf::dct_code_tab1a[run][level - 1]
                       : &MPEG2CodingBuf::dct_code_tab1[run][level - 1];
          else if (level <= 5)
            e = format ? &MPEG2CodingBuf::dct_code_tab2a[run - 2][level - 1]
                       : &MPEG2CodingBuf::dct_code_tab2[run - 2][level - 1];
          uint32_t entry = 0;
          if (e != nullptr && e->len != 0)
            entry = (static_cast<uint32_t>(e->code) << 6) | static_cast<uint32_t>(e->len + 1);
          run_level[format][run * kTableLevels + level - 1] = entry;
        }
    for (int which = 0; which < 2; ++which) {
      const uint8_t *scan = which ? alternate_scan : zig_zag_scan;
      int position[64];
      for (int k = 0; k < 64; ++k)
        position[scan[k] & 63] = k;
      for (int row = 0; row < 8; ++row)
        for (int bits = 0; bits < 256; ++bits) {
          uint64_t m = 0;
          for (int col = 0; col < 8; ++col)
            if (bits & (1 << col))
              m |= uint64_t{1} << position[row * 8 + col];
          scan_mask[which][row][bits] = m;
        }
    }
  }
};

const CoderTables &coder_tables() {
  static const CoderTables tables;
  return tables;
}

inline int lowest_bit(uint64_t m) { return __builtin_ctzll(m); }

// Nonzero levels of a block in the picture's scan order, bit k for scan
// position k.
inline uint64_t ScanNonzeroMask(block_nonzero_mask_kernel nonzero_mask, const Picture *picture,
                                const short *blk) {
  const uint64_t raster = nonzero_mask(blk);
  const uint64_t(*rows)[256] = coder_tables().scan_mask[picture->alternate_scan ? 1 : 0];
  uint64_t m = 0;
  for (int row = 0; row < 8; ++row)
    m |= rows[row][(raster >> (8 * row)) & 0xFF];
  return m;
}

// One coefficient (table code and sign, or escape) as a single code of up
// to 28 bits; *len receives its length.
inline unsigned ACCode(const EncoderParams &encparams, int run, int signed_level,
                       const uint32_t *run_level_codes, int *len) {
  const int level = signed_level < 0 ? -signed_level : signed_level;
  // The escape forms cannot carry a magnitude beyond dctsatlim: -2048 in
  // MPEG-2 and -256 in MPEG-1 are forbidden codes (Table B-16; ISO/IEC
  // 11172-2 2.4.3.7), so the quantiser's limit is the coder's too.
  quarn_assert(run >= 0 && run <= 63);
  quarn_assert(level >= 1 && level <= encparams.dctsatlim);

  if (run < kTableRuns && level <= kTableLevels) {
    const uint32_t entry = run_level_codes[run * kTableLevels + level - 1];
    if (entry != 0) {
      *len = static_cast<int>(entry & 31);
      return (entry >> 5) | (signed_level < 0 ? 1u : 0u);
    }
  }
  // Escape 000001, the run in 6 bits, then the level.
  const unsigned head = (1u << 6) | static_cast<unsigned>(run);
  const unsigned low8 = static_cast<unsigned>(signed_level) & 0xFF;
  if (!encparams.mpeg1) {
    *len = 24;
    return (head << 12) | (static_cast<unsigned>(signed_level) & 0xFFF);  // Table B-16
  }
  // ISO/IEC 11172-2: a 16-bit form, 0x00 or 0x80 first, for |level| > 127.
  if (signed_level > 127) {
    *len = 28;
    return (head << 16) | low8;
  }
  if (signed_level < -127) {
    *len = 28;
    return (head << 16) | 0x8000u | low8;
  }
  *len = 20;
  return (head << 8) | low8;
}

// dct_dc_size and dct_dc_differential as a single code.
inline unsigned DCCode(const EncoderParams &encparams, const MPEG2CodingBuf::sVLCtable *table,
                       int diff, int *len) {
  const int absval = diff < 0 ? -diff : diff;
  quarn_assert(absval<=encparams.dctsatlim);
  const int size = absval == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(absval));
  // dct_dc_differential (7.2.1): negative values are sent as diff + 2^size - 1,
  // which leaves their leading bit 0.
  const unsigned differential =
      size == 0 ? 0u : static_cast<unsigned>(diff > 0 ? diff : diff + (1 << size) - 1);
  *len = table[size].len + size;
  return (static_cast<unsigned>(table[size].code) << size) | differential;
}

}  // namespace

void MPEG2CodingBuf::PutIntraBlk(Picture *picture, short *blk, int cc) {
  const int dc = blk[0];
  const int diff = dc - picture->dct_dc_pred[cc];
  picture->dct_dc_pred[cc] = dc;
  BlockBits bits(*frag_buf);
  int len;
  const unsigned dc_code = DCCode(encparams, cc == 0 ? DClumtab : DCchromtab, diff, &len);
  bits.Put(dc_code, len);

  const uint8_t *scan = picture->alternate_scan ? alternate_scan : zig_zag_scan;
  const int format = picture->intra_vlc_format ? 1 : 0;
  const uint32_t *codes = coder_tables().run_level[format];
  uint64_t nonzero = ScanNonzeroMask(nonzero_mask, picture, blk) & ~uint64_t{1};  // the DC went above
  int last = 0;
  while (nonzero != 0) {
    const int k = lowest_bit(nonzero);
    nonzero &= nonzero - 1;
    const unsigned code = ACCode(encparams, k - last - 1, blk[scan[k]], codes, &len);
    bits.Put(code, len);
    last = k;
  }
  // End of block: Table B-15 when intra_vlc_format selects it, else B-14.
  if (format)
    bits.Put(0x6, 4);
  else
    bits.Put(0x2, 2);
  bits.Finish();
}

uint64_t MPEG2CodingBuf::ScanOrderNonzero(const Picture *picture, const short *blk) const {
  return ScanNonzeroMask(nonzero_mask, picture, blk);
}

void MPEG2CodingBuf::PutNonIntraBlk(Picture *picture, short *blk) {
  const uint8_t *scan = picture->alternate_scan ? alternate_scan : zig_zag_scan;
  const uint32_t *codes = coder_tables().run_level[0];  // non-intra blocks always use Table B-14
  BlockBits bits(*frag_buf);
  uint64_t nonzero = ScanNonzeroMask(nonzero_mask, picture, blk);
  int last = -1;
  int len;
  if (nonzero != 0) {
    const int k = lowest_bit(nonzero);
    nonzero &= nonzero - 1;
    const int value = blk[scan[k]];
    // Table B-14 note: the first coefficient codes run 0, level 1 as "1s",
    // since end of block cannot come first.
    if (k == 0 && (value == 1 || value == -1)) {
      bits.Put(value < 0 ? 3 : 2, 2);
    } else {
      const unsigned code = ACCode(encparams, k, value, codes, &len);
      bits.Put(code, len);
    }
    last = k;
  }
  while (nonzero != 0) {
    const int k = lowest_bit(nonzero);
    nonzero &= nonzero - 1;
    const unsigned code = ACCode(encparams, k - last - 1, blk[scan[k]], codes, &len);
    bits.Put(code, len);
    last = k;
  }
  bits.Put(0x2, 2);  // end of block
  bits.Finish();
}

void MPEG2CodingBuf::PutACfirst(int run, int signed_level) {
  // Table B-14 note: the first coefficient of a non-intra block codes
  // run 0, level 1 as "1s", since end of block cannot come first.
  if (run == 0 && (signed_level == 1 || signed_level == -1))
    PutBits(signed_level < 0 ? 3 : 2, 2);
  else
    PutAC(run, signed_level, 0);
}

// Table B-14, runs 0 (levels 1-40) and 1 (levels 1-18).
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::dct_code_tab1[2][40] = {
    {
        {0x3, 2}, {0x4, 4}, {0x5, 5}, {0x6, 7}, {0x26, 8}, {0x21, 8},
        {0xa, 10}, {0x1d, 12}, {0x18, 12}, {0x13, 12}, {0x10, 12}, {0x1a, 13},
        {0x19, 13}, {0x18, 13}, {0x17, 13}, {0x1f, 14}, {0x1e, 14}, {0x1d, 14},
        {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
        {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14},
        {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15},
        {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},
    },
    {  // levels 19-40: no code (length 0)
        {0x3, 3}, {0x6, 6}, {0x25, 8}, {0xc, 10}, {0x1b, 12}, {0x16, 13},
        {0x15, 13}, {0x1f, 15}, {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15},
        {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},
    },
};

// Table B-14, runs 2 to 31.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::dct_code_tab2[30][5] = {
    {{0x5, 4}, {0x4, 7}, {0xb, 10}, {0x14, 12}, {0x14, 13}},  // run 2
    {{0x7, 5}, {0x24, 8}, {0x1c, 12}, {0x13, 13}, {0, 0}},  // run 3
    {{0x6, 5}, {0xf, 10}, {0x12, 12}, {0, 0}, {0, 0}},  // run 4
    {{0x7, 6}, {0x9, 10}, {0x12, 13}, {0, 0}, {0, 0}},  // run 5
    {{0x5, 6}, {0x1e, 12}, {0x14, 16}, {0, 0}, {0, 0}},  // run 6
    {{0x4, 6}, {0x15, 12}, {0, 0}, {0, 0}, {0, 0}},  // run 7
    {{0x7, 7}, {0x11, 12}, {0, 0}, {0, 0}, {0, 0}},  // run 8
    {{0x5, 7}, {0x11, 13}, {0, 0}, {0, 0}, {0, 0}},  // run 9
    {{0x27, 8}, {0x10, 13}, {0, 0}, {0, 0}, {0, 0}},  // run 10
    {{0x23, 8}, {0x1a, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 11
    {{0x22, 8}, {0x19, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 12
    {{0x20, 8}, {0x18, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 13
    {{0xe, 10}, {0x17, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 14
    {{0xd, 10}, {0x16, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 15
    {{0x8, 10}, {0x15, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 16
    {{0x1f, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 17
    {{0x1a, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 18
    {{0x19, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 19
    {{0x17, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 20
    {{0x16, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 21
    {{0x1f, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 22
    {{0x1e, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 23
    {{0x1d, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 24
    {{0x1c, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 25
    {{0x1b, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 26
    {{0x1f, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 27
    {{0x1e, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 28
    {{0x1d, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 29
    {{0x1c, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 30
    {{0x1b, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 31
};

// Table B-15, runs 0 and 1; levels 16 and up as in Table B-14.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::dct_code_tab1a[2][40] = {
    {
        {0x2, 2}, {0x6, 3}, {0x7, 4}, {0x1c, 5}, {0x1d, 5}, {0x5, 6},
        {0x4, 6}, {0x7b, 7}, {0x7c, 7}, {0x23, 8}, {0x22, 8}, {0xfa, 8},
        {0xfb, 8}, {0xfe, 8}, {0xff, 8}, {0x1f, 14}, {0x1e, 14}, {0x1d, 14},
        {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
        {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14},
        {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15},
        {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},
    },
    {  // levels 19-40: no code (length 0)
        {0x2, 3}, {0x6, 5}, {0x79, 7}, {0x27, 8}, {0x20, 8}, {0x16, 13},
        {0x15, 13}, {0x1f, 15}, {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15},
        {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},
    },
};

// Table B-15, runs 2 to 31; runs 17 and up as in Table B-14.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::dct_code_tab2a[30][5] = {
    {{0x5, 5}, {0x7, 7}, {0xfc, 8}, {0xc, 10}, {0x14, 13}},  // run 2
    {{0x7, 5}, {0x26, 8}, {0x1c, 12}, {0x13, 13}, {0, 0}},  // run 3
    {{0x6, 6}, {0xfd, 8}, {0x12, 12}, {0, 0}, {0, 0}},  // run 4
    {{0x7, 6}, {0x4, 9}, {0x12, 13}, {0, 0}, {0, 0}},  // run 5
    {{0x6, 7}, {0x1e, 12}, {0x14, 16}, {0, 0}, {0, 0}},  // run 6
    {{0x4, 7}, {0x15, 12}, {0, 0}, {0, 0}, {0, 0}},  // run 7
    {{0x5, 7}, {0x11, 12}, {0, 0}, {0, 0}, {0, 0}},  // run 8
    {{0x78, 7}, {0x11, 13}, {0, 0}, {0, 0}, {0, 0}},  // run 9
    {{0x7a, 7}, {0x10, 13}, {0, 0}, {0, 0}, {0, 0}},  // run 10
    {{0x21, 8}, {0x1a, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 11
    {{0x25, 8}, {0x19, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 12
    {{0x24, 8}, {0x18, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 13
    {{0x5, 9}, {0x17, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 14
    {{0x7, 9}, {0x16, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 15
    {{0xd, 10}, {0x15, 16}, {0, 0}, {0, 0}, {0, 0}},  // run 16
    {{0x1f, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 17
    {{0x1a, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 18
    {{0x19, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 19
    {{0x17, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 20
    {{0x16, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 21
    {{0x1f, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 22
    {{0x1e, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 23
    {{0x1d, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 24
    {{0x1c, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 25
    {{0x1b, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 26
    {{0x1f, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 27
    {{0x1e, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 28
    {{0x1d, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 29
    {{0x1c, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 30
    {{0x1b, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // run 31
};


const MPEG2CodingBuf::VLCtable *MPEG2CodingBuf::RunLevelCode(int run, int level,
                                                             int intra_vlc_format) const {
  const VLCtable *entry = nullptr;
  if (run <= 1 && level <= 40)
    entry = intra_vlc_format ? &dct_code_tab1a[run][level - 1] : &dct_code_tab1[run][level - 1];
  else if (run <= 31 && level <= 5)
    entry = intra_vlc_format ? &dct_code_tab2a[run - 2][level - 1]
                             : &dct_code_tab2[run - 2][level - 1];
  return entry != nullptr && entry->len != 0 ? entry : nullptr;
}

void MPEG2CodingBuf::PutAC(int run, int signed_level, int intra_vlc_format) {
  int len;
  const unsigned code =
      ACCode(encparams, run, signed_level, coder_tables().run_level[intra_vlc_format ? 1 : 0], &len);
  PutBits(code, len);
}

int MPEG2CodingBuf::AC_bits(int run, int signed_level, int intra_vlc_format) const {
  const int level = signed_level < 0 ? -signed_level : signed_level;
  if (const VLCtable *code = RunLevelCode(run, level, intra_vlc_format))
    return code->len + 1;
  if (encparams.mpeg1)
    return level > 127 ? 28 : 20;
  return 24;
}

// Table B-12.
const MPEG2CodingBuf::sVLCtable MPEG2CodingBuf::DClumtab[12] = {
    {0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}, {0x6, 3}, {0xe, 4},
    {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x1ff, 9},
};

// Table B-13.
const MPEG2CodingBuf::sVLCtable MPEG2CodingBuf::DCchromtab[12] = {
    {0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}, {0xe, 4}, {0x1e, 5},
    {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x3fe, 10}, {0x3ff, 10},
};

int MPEG2CodingBuf::DCSize(int absval) {
  int size = 0;
  while (absval != 0) {
    absval >>= 1;
    ++size;
  }
  return size;
}

void MPEG2CodingBuf::PutDC(const sVLCtable *table, int diff) {
  const int absval = diff < 0 ? -diff : diff;
  quarn_assert(absval<=encparams.dctsatlim);
  const int size = DCSize(absval);
  PutBits(table[size].code, table[size].len);
  // dct_dc_differential (7.2.1): negative values are sent as diff + 2^size - 1,
  // which leaves their leading bit 0.
  if (size != 0)
    PutBits(diff > 0 ? diff : diff + (1 << size) - 1, size);
}

void MPEG2CodingBuf::PutDClum(int diff) { PutDC(DClumtab, diff); }
void MPEG2CodingBuf::PutDCchrom(int diff) { PutDC(DCchromtab, diff); }

int MPEG2CodingBuf::DC_bits(const sVLCtable *table, int diff) const {
  const int size = DCSize(diff < 0 ? -diff : diff);
  return size + table[size].len;
}

// ---------------------------------------------------------------------------
// Motion vectors (ISO/IEC 13818-2 7.6.3.1, Tables B-10, B-11)

// Table B-10, by |motion_code|; the sign bit follows for codes other than 0.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::motionvectab[17] = {
    {0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4}, {0x3, 6}, {0x5, 7}, {0x4, 7}, {0x3, 7}, {0xb, 9},
    {0xa, 9}, {0x9, 9}, {0x11, 10}, {0x10, 10}, {0xf, 10}, {0xe, 10}, {0xd, 10}, {0xc, 10},
};

void MPEG2CodingBuf::PutMV(int dmv, int f_code) {
  const int r_size = f_code - 1;
  const int f = 1 << r_size;
  const int low = -16 * f;
  const int high = 16 * f - 1;
  const int range = 32 * f;

  // The decoder takes the vector modulo its range, so a difference that
  // leaves it is sent wrapped round.
  if (dmv > high)
    dmv -= range;
  else if (dmv < low)
    dmv += range;
  if (dmv < low || dmv > high) {
    fprintf(stderr, "Too large MV %03d not in [%04d..:%03d]\n", dmv, low, high);
    exit(1);
  }

  const int t = (dmv < 0 ? -dmv : dmv) + f - 1;
  int motion_code = t >> r_size;
  if (dmv < 0)
    motion_code = -motion_code;
  PutMotionCode(motion_code);
  if (r_size != 0 && motion_code != 0)
    PutBits(t & (f - 1), r_size);  // motion_residual
}

void MPEG2CodingBuf::PutMotionCode(int motion_code) {
  const int magnitude = motion_code < 0 ? -motion_code : motion_code;
  PutBits(motionvectab[magnitude].code, motionvectab[magnitude].len);
  if (motion_code != 0)
    PutBits(motion_code < 0, 1);
}

int MPEG2CodingBuf::MotionCode_bits(int motion_code) const {
  const int magnitude = motion_code < 0 ? -motion_code : motion_code;
  return motionvectab[magnitude].len + (motion_code != 0);
}

// Table B-11, dmvector.
void MPEG2CodingBuf::PutDMV(int dmv) {
  if (dmv == 0)
    PutBits(0, 1);
  else
    PutBits(dmv > 0 ? 2 : 3, 2);
}

int MPEG2CodingBuf::DMV_bits(int dmv) const { return dmv == 0 ? 1 : 2; }

// ---------------------------------------------------------------------------
// Macroblock header elements

// Table B-9, by coded_block_pattern; pattern 0 (0000 0000 1) exists in
// MPEG-2 only, and no encoder path sends it.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::cbptable[64] = {
    {0x01, 9}, {0x0b, 5}, {0x09, 5}, {0x0d, 6}, {0x0d, 4}, {0x17, 7}, {0x13, 7}, {0x1f, 8},
    {0x0c, 4}, {0x16, 7}, {0x12, 7}, {0x1e, 8}, {0x13, 5}, {0x1b, 8}, {0x17, 8}, {0x13, 8},
    {0x0b, 4}, {0x15, 7}, {0x11, 7}, {0x1d, 8}, {0x11, 5}, {0x19, 8}, {0x15, 8}, {0x11, 8},
    {0x0f, 6}, {0x0f, 8}, {0x0d, 8}, {0x03, 9}, {0x0f, 5}, {0x0b, 8}, {0x07, 8}, {0x07, 9},
    {0x0a, 4}, {0x14, 7}, {0x10, 7}, {0x1c, 8}, {0x0e, 6}, {0x0e, 8}, {0x0c, 8}, {0x02, 9},
    {0x10, 5}, {0x18, 8}, {0x14, 8}, {0x10, 8}, {0x0e, 5}, {0x0a, 8}, {0x06, 8}, {0x06, 9},
    {0x12, 5}, {0x1a, 8}, {0x16, 8}, {0x12, 8}, {0x0d, 5}, {0x09, 8}, {0x05, 8}, {0x05, 9},
    {0x0c, 5}, {0x08, 8}, {0x04, 8}, {0x04, 9}, {0x07, 3}, {0x0a, 5}, {0x08, 5}, {0x0c, 6},
};

void MPEG2CodingBuf::PutCPB(int cbp) {
  // Pattern 0 has no code in ISO/IEC 11172-2.
  quarn_assert((cbp >= 1 && cbp <= 63) || (cbp == 0 && !encparams.mpeg1));
  PutBits(cbptable[cbp].code, cbptable[cbp].len);
}

int MPEG2CodingBuf::CBP_bits(int cbp) const { return cbptable[cbp].len; }

// Tables B-2 (I), B-3 (P) and B-4 (B), indexed by the MB_* bits
// QUANT 16, FORWARD 8, BACKWARD 4, PATTERN 2, INTRA 1.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::mbtypetab[3][32] = {
    // I: intra 1, intra+quant 01.
    {{0, 0}, {0x1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0, 0}, {0x1, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    // P: pattern 01, MC not coded 001, MC coded 1, intra 00011, pattern+quant
    // 00001, MC coded+quant 00010, intra+quant 000001.
    {{0, 0}, {0x3, 5}, {0x1, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0x1, 3}, {0, 0}, {0x1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0, 0}, {0x1, 6}, {0x1, 5}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0, 0}, {0, 0}, {0x2, 5}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    // B: intra 00011, backward 010 / coded 011, forward 0010 / coded 0011,
    // interpolated 10 / coded 11; with quant: intra 000001, backward 000010,
    // forward 000011, interpolated 00010.
    {{0, 0}, {0x3, 5}, {0, 0}, {0, 0}, {0x2, 3}, {0, 0}, {0x3, 3}, {0, 0},
     {0x2, 4}, {0, 0}, {0x3, 4}, {0, 0}, {0x2, 2}, {0, 0}, {0x3, 2}, {0, 0},
     {0, 0}, {0x1, 6}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0x2, 6}, {0, 0},
     {0, 0}, {0, 0}, {0x3, 6}, {0, 0}, {0, 0}, {0, 0}, {0x2, 5}, {0, 0}},
};

void MPEG2CodingBuf::PutMBType(int picture_coding_type, int mb_type) {
  quarn_assert(picture_coding_type >= I_TYPE && picture_coding_type <= B_TYPE);
  const VLCtable &code = mbtypetab[picture_coding_type - 1][mb_type & 31];
  // A combination the picture type has no code for would leave a gap in
  // the stream that every later bit is misread through.
  quarn_assert(code.len != 0);
  PutBits(code.code, code.len);
}

int MPEG2CodingBuf::MBType_bits(int picture_coding_type, int mb_type) const {
  return mbtypetab[picture_coding_type - 1][mb_type].len;
}

// Table B-1, by macroblock_address_increment - 1.
const MPEG2CodingBuf::VLCtable MPEG2CodingBuf::addrinctab[33] = {
    {0x01, 1},  {0x03, 3},  {0x02, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},  {0x02, 5},
    {0x07, 7},  {0x06, 7},  {0x0b, 8},  {0x0a, 8},  {0x09, 8},  {0x08, 8},  {0x07, 8},
    {0x06, 8},  {0x17, 10}, {0x16, 10}, {0x15, 10}, {0x14, 10}, {0x13, 10}, {0x12, 10},
    {0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1f, 11}, {0x1e, 11}, {0x1d, 11},
    {0x1c, 11}, {0x1b, 11}, {0x1a, 11}, {0x19, 11}, {0x18, 11},
};

namespace {
constexpr unsigned kMacroblockEscape = 0x08;  // 0000 0001 000, adds 33
constexpr int kMacroblockEscapeLength = 11;
}  // namespace

void MPEG2CodingBuf::PutAddrInc(int addrinc) {
  while (addrinc > 33) {
    PutBits(kMacroblockEscape, kMacroblockEscapeLength);
    addrinc -= 33;
  }
  quarn_assert(addrinc >= 1 && addrinc <= 33);
  PutBits(addrinctab[addrinc - 1].code, addrinctab[addrinc - 1].len);
}

int MPEG2CodingBuf::AddrInc_bits(int addrinc) const {
  int bits = 0;
  while (addrinc > 33) {
    bits += kMacroblockEscapeLength;
    addrinc -= 33;
  }
  return bits + addrinctab[addrinc - 1].len;
}

}  // namespace quarnkit
