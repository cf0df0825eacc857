/*
 * Builds encoder parameters from a StreamSetup, hands out pictures that use them, and plays the
 * picture coder's part towards a rate controller. A Stream owns the parameters, writer, quantizer
 * and pictures, so a picture reference it returns ends with it. CodePicture asks the controller
 * for one quantiser per macroblock and puts zero bytes into the picture's coder in between, so the
 * coded size grows as the controller works. LogCapture diverts log messages into one static list.
 */
#include "ratectl_fixture.h"

#include <algorithm>

namespace ratectl_test {

std::vector<std::pair<int, std::string>> LogCapture::lines;

// The handler has no captures and so no object to write to, which is why the list is static.
// Clearing it keeps messages of an earlier capture from satisfying Contains.
LogCapture::LogCapture() {
  lines.clear();
  previous_ = quarn_log_set_handler([](int level, const char *message) { lines.emplace_back(level, message); });
}

LogCapture::~LogCapture() { quarn_log_set_handler(previous_); }

bool LogCapture::Contains(int level, const std::string &text) const {
  return std::any_of(lines.begin(), lines.end(), [&](const std::pair<int, std::string> &line) {
    return line.first == level && line.second.find(text) != std::string::npos;
  });
}

Stream::Stream(const StreamSetup &s) : params(options) {
  EncoderParams &p = params;
  p.mpeg1 = false;
  p.dctsatlim = 2047;
  p.bit_rate = s.bit_rate;
  p.target_bitrate = s.target_bitrate;
  p.frame_rate = s.frame_rate;
  p.decode_frame_rate = s.decode_frame_rate;
  p.video_buffer_size = s.video_buffer_size;
  // Counted in units of 16384 bits, rounded down but at least 1: the default 1835008 bits give
  // 112.
  p.vbv_buffer_size = std::max(1, s.video_buffer_size / 16384);
  p.vbv_buffer_bits = 16384.0 * p.vbv_buffer_size;
  p.quant_floor = s.quant_floor;
  p.still_size = s.still_size;
  p.hires_vcd_still = s.hires_vcd_still;
  p.field_pictures = s.field_pictures;
  p.M = s.M;
  p.N_max = s.N_max;
  p.N_min = 1;
  p.activity_boost = s.activity_boost;
  p.boost_variance_ceiling = s.boost_variance_ceiling;
  p.coding_tolerance = 0.1;
  p.stream_frames = s.stream_frames;
  p.stream_complexity = s.stream_complexity;
  p.vbv_end_fullness_bits = s.vbv_end_fullness_bits;

  p.mb_width = s.mb_width;
  p.mb_height = s.mb_rows;
  p.picture_mb_height = s.mb_rows;
  p.mb_per_picture = s.mb_width * s.mb_rows;
  p.horizontal_size = 16 * s.mb_width;
  p.vertical_size = 16 * s.mb_rows;
  p.coded_width = 16 * s.mb_width;
  p.coded_height = p.picture_coded_height = 16 * s.mb_rows;
  p.buffer_width = p.coded_width + EncoderParams::MARGIN;
  p.buffer_height = p.picture_buffer_height = p.coded_height + EncoderParams::MARGIN;
  p.picture_buffer_width = p.buffer_width;
  p.coded_chroma_width = p.coded_width / 2;
  p.coded_chroma_height = p.coded_height / 2;
  p.buffer_chroma_width = p.buffer_width / 2;
  p.buffer_chroma_height = p.buffer_height / 2;
  p.picture_chroma_width = p.buffer_chroma_width;
  // Room for three planes in a row: full size, then half and quarter size in both directions.
  // sub22_offset and sub44_offset are where the second and third start, so the three formulas must
  // change together.
  p.luma_buffer_size = p.buffer_width * p.buffer_height + (p.buffer_width / 2) * (p.buffer_height / 2) +
                       (p.buffer_width / 4) * (p.buffer_height / 4);
  p.chroma_buffer_size = p.buffer_chroma_width * p.buffer_chroma_height;
  p.sub22_offset = p.buffer_width * p.buffer_height;
  p.sub44_offset = p.sub22_offset + (p.buffer_width / 2) * (p.buffer_height / 2);
  quantizer.reset(new Quantizer(params));
}

Stream::~Stream() {
  // The pictures were constructed with *quantizer, so they go first.
  pictures_.clear();
  quantizer.reset();
}

Picture &Stream::NewPicture(int type, int variance, int q_scale_type) {
  pictures_.emplace_back(new Picture(params, writer, *quantizer));
  Picture &picture = *pictures_.back();
  picture.picture_coding_type = type;
  picture.q_scale_type = q_scale_type;
  picture.g_idx = type == I_TYPE ? 0 : 1;
  picture.b_idx = type == B_TYPE ? 1 : 0;
  picture.decode_num = static_cast<int>(pictures_.size()) - 1;
  SetVariances(picture, variance);
  return picture;
}

void Stream::SetVariances(Picture &picture, int variance) {
  for (MacroBlock &mb : picture.macroblocks) {
    // chosen_me and chosen_fwd_me point into this vector and must be set again after the assign,
    // which may move the element.
    mb.best_of_kind_me.assign(1, MotionEst{});
    mb.best_of_kind_me[0].mb_type = MB_INTRA;
    mb.best_of_kind_me[0].pred_error = variance;
    mb.chosen_me = mb.chosen_fwd_me = &mb.best_of_kind_me[0];
  }
}

void Stream::SetCodedBytes(Picture &picture, int bytes) {
  picture.DiscardCoding();
  AddCodedBytes(picture, bytes);
}

void Stream::AddCodedBytes(Picture &picture, int bytes) {
  for (; bytes >= 4; bytes -= 4)
    picture.coding->PutBits(0, 32);
  for (; bytes > 0; --bytes)
    picture.coding->PutBits(0, 8);
}

Coding CodePicture(RateCtl &ratectl, Picture &picture, int bytes) {
  Coding coding;
  picture.DiscardCoding();
  coding.initial_quant = ratectl.InitialMacroBlockQuant();
  const int n = static_cast<int>(picture.macroblocks.size());
  int written = 0;
  for (int k = 0; k < n; ++k) {
    coding.quants.push_back(ratectl.MacroBlockQuant(picture.macroblocks[k]));
    picture.macroblocks[k].mquant = coding.quants.back();
    // The amount due is cumulative, so rounding errors don't add up: 10 bytes over 4 macroblocks
    // are due as 2, 5, 7 and 10, written as 2, 3, 2 and 3. The 64-bit product keeps large sizes
    // from overflowing.
    const int due = static_cast<int>(static_cast<int64_t>(bytes) * (k + 1) / n);
    Stream::AddCodedBytes(picture, due - written);
    written = due;
  }
  ratectl.PictUpdate(picture, coding.padding);
  return coding;
}

}  // namespace ratectl_test
