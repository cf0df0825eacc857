// What the encoder tells a client about each picture as it is committed to
// the stream: its numbers, type, structure, size and quantiser, and, when the
// client asks, how close its reconstruction comes to the source.
#ifndef QUARN_PICTURE_STATS_H
#define QUARN_PICTURE_STATS_H

#include <cstdint>

namespace quarnkit {

class EncoderParams;
class ImagePlanes;
class Picture;

struct PictureStats {
  int display_number = 0;  // frame number in display order
  int coded_number = 0;    // picture number in coding order
  char type = 'I';         // 'I', 'P' or 'B'
  int structure = 0;       // TOP_FIELD, BOTTOM_FIELD or FRAME_PICTURE
  bool repeat_first_field = false;
  int64_t bits = 0;        // the picture's share of the stream, headers included
  double mean_quant = 0;   // average quantiser scale over its macroblocks
  // Set only when the sink asks for quality.
  bool has_quality = false;
  double psnr = 0;         // dB over all three planes of the picture's lines
  double ssim = 0;         // luminance, 8x8 windows on a 4-pel grid
};

class PictureStatsSink {
 public:
  virtual ~PictureStatsSink() = default;
  // Measuring quality needs every B picture reconstructed: off unless asked.
  virtual bool WantsQuality() const { return false; }
  virtual void PictureCoded(const PictureStats &stats) = 0;
};

// The record of a picture whose coding is final (before it is committed),
// measuring its quality when asked.
PictureStats DescribePicture(Picture &picture, bool with_quality);

// Quality of one picture's lines (every line of a frame, every other line
// of a field) of `reconstruction` against `source`, over the displayed
// area; 4:2:0 planes in the encoder's buffer layout.
struct PictureQuality {
  double psnr = 0;
  double ssim = 0;
};
PictureQuality MeasurePictureQuality(const EncoderParams &encparams, ImagePlanes &source,
                                     ImagePlanes &reconstruction, int structure);

// The plane-level measures, on `rows` rows of `width` samples `stride`
// bytes apart. A zero error gives 100 dB, the customary cap.
double SquaredError(const uint8_t *a, const uint8_t *b, int width, int rows, int stride);
double PsnrFromSquaredError(double squared_error, double samples);
// Mean SSIM of 8x8 windows on a 4-sample grid (a plane smaller than 8x8
// counts as one window).
double Ssim(const uint8_t *a, const uint8_t *b, int width, int rows, int stride);

}  // namespace quarnkit

#endif
