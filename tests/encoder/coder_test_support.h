// Shared pieces of the coder tests: a sink that keeps what it is given, a
// bit reader that knows nothing of the writer, and encoding parameters for
// small pictures.
#ifndef QUARN_TESTS_CODER_TEST_SUPPORT_H
#define QUARN_TESTS_CODER_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "elemstrmwriter.h"
#include "encoderparams.h"
#include "mpeg2coder.h"
#include "mpeg2encoptions.h"
#include "picture.h"
#include "quantizer.h"

using namespace quarnkit;

namespace coder_test {

class MemoryWriter : public ElemStrmWriter {
 public:
  void WriteOutBytes(const uint8_t *data, unsigned count) override {
    bytes.insert(bytes.end(), data, data + count);
  }
  uint64_t BitsWritten() override { return 8 * static_cast<uint64_t>(bytes.size()); }
  std::vector<uint8_t> bytes;
};

// Reads MSB-first from a byte vector; past the end it yields zero bits and
// sets `overrun`.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t> &data) : data_(data) {}
  unsigned Get(int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i) {
      unsigned bit = 0;
      if (pos_ / 8 < data_.size())
        bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
      else
        overrun = true;
      value = (value << 1) | bit;
      ++pos_;
    }
    return value;
  }
  int Signed(int n) {
    const unsigned v = Get(n);
    return (v & (1u << (n - 1))) ? static_cast<int>(v) - (1 << n) : static_cast<int>(v);
  }
  void Align() { pos_ = (pos_ + 7) / 8 * 8; }
  size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ >= 8 * data_.size(); }
  bool overrun = false;

 private:
  const std::vector<uint8_t> &data_;
  size_t pos_ = 0;
};

// The geometry the encoding parameters derive for a progressive frame of
// width x height (macroblock-aligned sizes keep the numbers simple).
inline void SetFrameGeometry(EncoderParams &p, int width, int height) {
  p.horizontal_size = width;
  p.vertical_size = height;
  p.mb_width = (width + 15) / 16;
  p.mb_height = (height + 15) / 16;
  p.picture_mb_height = p.mb_height;
  p.coded_width = 16 * p.mb_width;
  p.coded_height = 16 * p.mb_height;
  p.buffer_width = p.coded_width + EncoderParams::MARGIN;
  p.buffer_height = p.coded_height + EncoderParams::MARGIN;
  p.buffer_chroma_width = p.buffer_width / 2;
  p.buffer_chroma_height = p.buffer_height / 2;
  p.coded_chroma_width = p.coded_width / 2;
  p.coded_chroma_height = p.coded_height / 2;
  p.picture_buffer_height = p.buffer_height;
  p.picture_coded_height = p.coded_height;
  p.picture_buffer_width = p.buffer_width;
  p.picture_chroma_width = p.buffer_chroma_width;
  p.luma_buffer_size = p.buffer_width * p.buffer_height +
                       (p.buffer_width / 2) * (p.buffer_height / 2) +
                       (p.buffer_width / 4) * (p.buffer_height / 4);
  p.chroma_buffer_size = p.buffer_chroma_width * p.buffer_chroma_height;
  p.sub22_offset = p.buffer_width * p.buffer_height;
  p.sub44_offset = p.sub22_offset + (p.buffer_width / 2) * (p.buffer_height / 2);
  p.mb_per_picture = p.mb_width * p.picture_mb_height;
}

// Parameters of a small stream, as EncoderParams::Init would leave them
// for the settings the tests care about.
struct Params {
  explicit Params(bool mpeg1, int width = 64, int height = 48) : params(options) {
    EncoderParams &p = params;
    p.mpeg1 = mpeg1;
    p.dctsatlim = mpeg1 ? 255 : 2047;
    SetFrameGeometry(p, width, height);
    p.aspect_ratio_code = mpeg1 ? 1 : 2;
    p.frame_rate_code = 3;
    p.frame_rate = 25.0;
    p.decode_frame_rate = 25.0;
    p.bit_rate = mpeg1 ? 1150000.0 : 5000000.0;
    p.vbv_buffer_size = mpeg1 ? 20 : 112;
    p.constrained_parameters_flag = mpeg1;
    p.profile = 4;
    p.level = 8;
    p.progressive_sequence = true;
    p.video_format = 1;
    p.colour_primaries = p.transfer_characteristics = p.matrix_coefficients = 5;
    p.display_horizontal_size = width;
    p.display_vertical_size = height;
    for (int t = 0; t < 3; ++t) {
      p.frame_pred_frame_dct_tab[t] = 1;
      p.qscale_tab[t] = mpeg1 ? 0 : 1;
      p.intravlc_tab[t] = mpeg1 ? 0 : 1;
      p.altscan_tab[t] = 0;
    }
    p.M = 1;
    // Owned (and released with free) by the parameters.
    p.motion_ranges = static_cast<MotionRanges *>(calloc(1, sizeof(MotionRanges)));
    p.motion_ranges[0].forward_hor_f_code = p.motion_ranges[0].forward_vert_f_code = 1;
    p.motion_ranges[0].forward_hor_radius = p.motion_ranges[0].forward_vert_radius = 8;
  }
  MPEG2EncOptions options;
  EncoderParams params;
};

// The bits a coder holds (whole bytes plus the byte under way) as a string
// of '0' and '1'; the coder is left empty. A stop bit marks where the
// coder's bits end inside the last byte.
inline std::string TakeBits(MPEG2CodingBuf &coder, MemoryWriter &writer) {
  coder.PutBits(1, 1);
  coder.AlignBits();
  writer.bytes.clear();
  coder.FlushBuffer();
  std::string bits;
  for (uint8_t byte : writer.bytes)
    for (int i = 7; i >= 0; --i)
      bits += ((byte >> i) & 1) ? '1' : '0';
  bits.erase(bits.find_last_of('1'));
  writer.bytes.clear();
  return bits;
}

// A picture over the parameters, coding into its own writer.
struct PictureFixture {
  explicit PictureFixture(bool mpeg1, int width = 64, int height = 48)
      : setup(mpeg1, width, height), quantizer(setup.params) {
    // The quantiser's matrices; released with free by the parameters.
    EncoderParams &p = setup.params;
    p.intra_q_matrix = static_cast<uint16_t *>(malloc(64 * sizeof(uint16_t)));
    p.non_intra_q_matrix = static_cast<uint16_t *>(malloc(64 * sizeof(uint16_t)));
    for (int i = 0; i < 64; ++i)
      p.intra_q_matrix[i] = p.non_intra_q_matrix[i] = 16;
    quantizer.Init();
    picture = std::make_unique<Picture>(p, writer, quantizer);
    picture->Reset_DC_DCT_Pred();
    picture->Reset_MV_Pred();
    picture->intra_vlc_format = 0;
    picture->alternate_scan = false;
  }
  MPEG2CodingBuf &coding() { return *picture->coding; }
  std::string Bits() { return TakeBits(*picture->coding, writer); }

  Params setup;
  MemoryWriter writer;
  Quantizer quantizer;
  std::unique_ptr<Picture> picture;
};

// What ffmpeg makes of an elementary stream: its exit status, anything it
// printed at -v error, and the decoded pictures as raw 4:2:0, one per coded
// picture (passthrough, whatever timestamps it guesses).
struct Decoded {
  int status = -1;
  std::string errors;
  std::vector<uint8_t> yuv;
};

inline Decoded DecodeWithFfmpeg(const std::vector<uint8_t> &stream, const std::string &stem) {
  const std::string in = stem + ".mpv", out = stem + ".yuv", err = stem + ".err";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char *>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  const std::string command = "ffmpeg -nostdin -v error -y -f mpegvideo -i " + in +
                              " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + out +
                              " 2>" + err;
  Decoded d;
  d.status = std::system(command.c_str());
  std::ifstream e(err);
  d.errors.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  std::ifstream y(out, std::ios::binary);
  d.yuv.assign(std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
  unlink(in.c_str());
  unlink(out.c_str());
  unlink(err.c_str());
  return d;
}

}  // namespace coder_test

#endif
