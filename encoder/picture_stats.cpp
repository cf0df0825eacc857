/*
 * Measures how close a reconstruction comes to its source and gathers a coded picture's figures
 * into one record. DescribePicture copies the picture's numbers and, when asked, calls
 * MeasurePictureQuality, which passes the planes to SquaredError and the luminance to Ssim as
 * well. A field is treated as a plane of its own by starting at its first line and doubling the
 * stride, so the plane-level measures need no notion of fields.
 */
#include "picture_stats.h"

#include <cmath>

#include "encoderparams.h"
#include "imageplanes.h"
#include "picture.h"
#include "picturestructure.h"

namespace quarnkit {

double SquaredError(const uint8_t *a, const uint8_t *b, int width, int rows, int stride) {
  double sum = 0;
  for (int y = 0; y < rows; ++y) {
    const uint8_t *ra = a + static_cast<long>(y) * stride, *rb = b + static_cast<long>(y) * stride;
    // Squares are added as integers, so a row's sum is exact before it joins the floating-point
    // total.
    int64_t row_sum = 0;
    for (int x = 0; x < width; ++x) {
      const int d = ra[x] - rb[x];
      row_sum += d * d;
    }
    sum += static_cast<double>(row_sum);
  }
  return sum;
}

double PsnrFromSquaredError(double squared_error, double samples) {
  // Returning here keeps a zero error out of the division below. As an example, a mean squared
  // error of 1 gives 10 * log10(65025), about 48.1 dB.
  if (samples <= 0 || squared_error <= 0)
    return 100.0;
  return std::min(100.0, 10.0 * std::log10(255.0 * 255.0 * samples / squared_error));
}

namespace {

// One window's SSIM from its sums, as usually computed over 8x8 windows
// (the constants are the customary K1 = 0.01, K2 = 0.03 of a 255 range,
// scaled to the window's sample count n).
double WindowSsim(double n, double sa, double sb, double saa_bb, double sab) {
  const double c1 = 0.01 * 0.01 * 255 * 255 * n;
  const double c2 = 0.03 * 0.03 * 255 * 255 * n * (n - 1);
  // Both terms stay multiplied by n squared instead of being divided down to means, which is why
  // c1 and c2 carry factors of n. Two flat windows make both zero, so c2 cancels and just the
  // brightness term is left.
  const double variances = saa_bb * n - sa * sa - sb * sb;
  const double covariance = sab * n - sa * sb;
  return (2 * sa * sb + c1) * (2 * covariance + c2) / ((sa * sa + sb * sb + c1) * (variances + c2));
}

double WindowSsimAt(const uint8_t *a, const uint8_t *b, int w, int h, int stride) {
  double sa = 0, sb = 0, saa_bb = 0, sab = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double va = a[static_cast<long>(y) * stride + x];
      const double vb = b[static_cast<long>(y) * stride + x];
      sa += va;
      sb += vb;
      saa_bb += va * va + vb * vb;
      sab += va * vb;
    }
  return WindowSsim(static_cast<double>(w) * h, sa, sb, saa_bb, sab);
}

}  // namespace

double Ssim(const uint8_t *a, const uint8_t *b, int width, int rows, int stride) {
  if (width <= 0 || rows <= 0)
    return 1.0;
  // Past this test at least one 8x8 window fits, so the division by windows below is never by
  // zero.
  if (width < 8 || rows < 8)
    return WindowSsimAt(a, b, width, rows, stride);
  double sum = 0;
  long windows = 0;
  // Windows overlap by half. A width of 18 gives starts 0, 4 and 8, so the last two columns fall
  // in no window.
  for (int y = 0; y + 8 <= rows; y += 4)
    for (int x = 0; x + 8 <= width; x += 4) {
      const long offset = static_cast<long>(y) * stride + x;
      sum += WindowSsimAt(a + offset, b + offset, 8, 8, stride);
      ++windows;
    }
  return sum / windows;
}

PictureQuality MeasurePictureQuality(const EncoderParams &encparams, ImagePlanes &source,
                                     ImagePlanes &reconstruction, int structure) {
  const int width = static_cast<int>(encparams.horizontal_size);
  const int height = static_cast<int>(encparams.vertical_size);
  const bool field = structure != FRAME_PICTURE;
  const int first_row = structure == BOTTOM_FIELD ? 1 : 0;
  const int step = field ? 2 : 1;
  double squared_error = 0, samples = 0, ssim = 0;
  for (int p = 0; p < 3; ++p) {
    const int plane_width = p == 0 ? width : (width + 1) / 2;
    const int plane_height = p == 0 ? height : (height + 1) / 2;
    const int stride = p == 0 ? encparams.buffer_width : encparams.buffer_chroma_width;
    // Rounds up so that an odd height is shared correctly: 5 lines give the top field 3 and the
    // bottom field 2.
    const int rows = (plane_height - first_row + step - 1) / step;
    const long offset = static_cast<long>(first_row) * stride;
    const uint8_t *a = source.Plane(p) + offset, *b = reconstruction.Plane(p) + offset;
    // Errors and sample counts are pooled over the planes before the PSNR is taken, so a plane
    // weighs by its size.
    squared_error += SquaredError(a, b, plane_width, rows, stride * step);
    samples += static_cast<double>(plane_width) * rows;
    if (p == 0)
      ssim = Ssim(a, b, plane_width, rows, stride * step);
  }
  return {PsnrFromSquaredError(squared_error, samples), ssim};
}

PictureStats DescribePicture(Picture &picture, bool with_quality) {
  PictureStats stats;
  stats.display_number = picture.present;
  stats.coded_number = picture.decode_num;
  // The coding type indexes the string directly; a value outside 1 to 3 falls back to '?'.
  stats.type = "?IPB"[picture.picture_coding_type >= 1 && picture.picture_coding_type <= 3
                          ? picture.picture_coding_type : 0];
  stats.structure = picture.picture_structure;
  stats.repeat_first_field = picture.repeat_first_field;
  stats.bits = picture.EncodedSize();
  stats.mean_quant = picture.mean_mquant;
  // The reconstruction is read without waiting for it, so it must be finished by now. Otherwise
  // has_quality stays false and both measures stay 0.
  if (with_quality) {
    const PictureQuality quality =
        MeasurePictureQuality(picture.encparams, *picture.src_img, *picture.rec_img,
                              picture.picture_structure);
    stats.has_quality = true;
    stats.psnr = quality.psnr;
    stats.ssim = quality.ssim;
  }
  return stats;
}

}  // namespace quarnkit
