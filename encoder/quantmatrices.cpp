// Choice of the stream's quantisation matrices, with the optional
// high-frequency boost.
#include "quantmatrices.h"

#include <cmath>
#include <cstdlib>

#include "cpu_accel.h"
#include "encoderparams.h"
#include "mpeg2encoptions.h"
#include "quarn_logging.h"

namespace quarnkit {

// The default intra matrix of ISO/IEC 13818-2 (and ISO/IEC 11172-2).
const uint16_t default_intra_quantizer_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};
// The default non-intra matrix is flat.
const uint16_t default_nonintra_quantizer_matrix[64] = {
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
};

// Gentler high-frequency steps than the default, for sharp sources at high rates.
const uint16_t hires_intra_quantizer_matrix[64] = {
    8,  16, 18, 20, 24, 25, 26, 30,
    16, 16, 20, 23, 25, 26, 30, 30,
    18, 20, 22, 24, 26, 28, 29, 31,
    20, 21, 23, 24, 26, 28, 31, 31,
    21, 23, 24, 25, 28, 30, 30, 33,
    23, 24, 25, 28, 30, 30, 33, 36,
    24, 25, 26, 29, 29, 31, 34, 38,
    25, 26, 28, 29, 31, 34, 38, 42,
};
// An alias, not a copy: the hi-res choice shares the storage of the flat default, so changing that
// table changes both.
const uint16_t *const hires_nonintra_quantizer_matrix = default_nonintra_quantizer_matrix;

// The "notch" matrices favoured for low-rate VCD-resolution material.
const uint16_t kvcd_intra_quantizer_matrix[64] = {
    8,  9,  12, 22, 26, 27, 29, 34,
    9,  10, 14, 26, 27, 29, 34, 37,
    12, 14, 18, 27, 29, 34, 37, 38,
    22, 26, 27, 31, 36, 37, 38, 40,
    26, 27, 29, 36, 39, 38, 40, 48,
    27, 29, 34, 37, 38, 40, 48, 58,
    29, 34, 37, 38, 40, 48, 58, 69,
    34, 37, 38, 40, 48, 58, 69, 79,
};
// Climbs from 16 at the DC to 44 in the last place, so unlike the flat default it already
// quantises high frequencies more coarsely without any boost.
const uint16_t kvcd_nonintra_quantizer_matrix[64] = {
    16, 18, 20, 22, 24, 26, 28, 30,
    18, 20, 22, 24, 26, 28, 30, 32,
    20, 22, 24, 26, 28, 30, 32, 34,
    22, 24, 26, 30, 32, 32, 34, 36,
    24, 26, 28, 32, 34, 34, 36, 38,
    26, 28, 30, 32, 34, 36, 38, 40,
    28, 30, 32, 34, 36, 38, 42, 42,
    30, 32, 34, 36, 38, 40, 42, 44,
};

// The matrices of the TMPGEnc encoder, for streams that should look like its
// output; its intra matrix is the ISO default.
const uint16_t tmpgenc_intra_quantizer_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};
// Climbs from 16 to 33, less steeply than the 16 to 44 of the non-intra table above.
const uint16_t tmpgenc_nonintra_quantizer_matrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,
    17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28,
    21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31,
    23, 24, 25, 27, 28, 30, 31, 33,
};

// All 16: the same step for every frequency.
const uint16_t flat_intra_quantizer_matrix[64] = {
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
};
// Holds the same values as the default non-intra table, but the choice that uses it sets the load
// flag as well.
const uint16_t flat_nonintra_quantizer_matrix[64] = {
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16,
};

namespace {

// Raises (or, with a negative boost, lowers) an entry in proportion to its
// distance from DC, measured as the larger of its row and column: coarser
// quantisation of the frequencies where noise lives.
double quant_hfnoise_filt(uint16_t entry, int position, double boost) {
  // Positions are in raster order, eight to a row: position 26 is row 3, column 2, and so has
  // distance 3.
  const int row = position / 8;
  const int column = position % 8;
  // The distance runs from 0 to 7. At the DC it is 0, so no boost ever changes that entry.
  const int distance = row > column ? row : column;
  // Entry 40 at distance 7 with boost 0.5 becomes 40 * 1.4375 = 57.5, cut to 57; with boost -1 it
  // becomes 40 * 0.125 = 5. Cutting to a whole number here means that the range check sees the
  // very value that will be stored.
  return std::trunc(entry * (1.0 + distance * boost / 8.0));
}

// Matrix entries are coded in 8 bits, and 0 is forbidden.
bool is_matrix_entry(double value) { return value >= 1.0 && value <= 255.0; }

}  // namespace

// Picks a pair of tables by hf_quant, then writes boosted and checked copies into matrices that
// this object owns; the constant tables are never modified. Quantizer::Init() builds its tables
// from these copies, so this has to run before it.
void EncoderParams::InitQuantMatrices(const MPEG2EncOptions &options) {
  const uint16_t *intra = nullptr;
  const uint16_t *non_intra = nullptr;
  const char *message = nullptr;
  // Both flags start out false and each case raises only those it needs; case 0 leaves them so,
  // since a decoder assumes the default matrices when none are sent.
  load_intra_matrix = false;
  load_non_intra_matrix = false;

  switch (options.hf_quant) {
    case 0:
      intra = default_intra_quantizer_matrix;
      non_intra = default_nonintra_quantizer_matrix;
      message = "Using default unmodified quantization matrices";
      break;
    case 1:
      // The same tables as case 0, but here the boost is applied below, so both matrices have to
      // be sent.
      intra = default_intra_quantizer_matrix;
      non_intra = default_nonintra_quantizer_matrix;
      load_intra_matrix = load_non_intra_matrix = true;
      message = "Using -N modified default quantization matrices";
      break;
    case 2:
      intra = hires_intra_quantizer_matrix;
      non_intra = hires_nonintra_quantizer_matrix;
      // The hi-res intra table always differs from the default and therefore has to be sent,
      // whatever the boost.
      load_intra_matrix = true;
      // The non-intra matrix is the default one unless the boost changes it.
      load_non_intra_matrix = options.hf_noise_boost != 0.0;
      message = "Setting hi-res intra Quantisation matrix";
      break;
    case 3:
      intra = kvcd_intra_quantizer_matrix;
      non_intra = kvcd_nonintra_quantizer_matrix;
      load_intra_matrix = load_non_intra_matrix = true;
      message = "KVCD Notch Quantization Matrix";
      break;
    case 4:
      intra = tmpgenc_intra_quantizer_matrix;
      non_intra = tmpgenc_nonintra_quantizer_matrix;
      load_intra_matrix = load_non_intra_matrix = true;
      message = "TMPGEnc Quantization matrix";
      break;
    case 5:
      intra = flat_intra_quantizer_matrix;
      non_intra = flat_nonintra_quantizer_matrix;
      load_intra_matrix = load_non_intra_matrix = true;
      message = "Flat quantization matrix for ultra high quality encoding";
      break;
    case 6:
      // These values come from the user, so nothing has limited them yet; the loop below refuses
      // any that falls outside 1..255.
      intra = options.custom_intra_matrix;
      non_intra = options.custom_nonintra_matrix;
      load_intra_matrix = load_non_intra_matrix = true;
      message = "Loading custom matrices from user specified file";
      break;
    default:
      // Both table pointers are still null on this path, so the code below relies on this call not
      // returning.
      quarn_error_exit1("Help!  Unknown hf_quant value %d", options.hf_quant);
  }
  quarn_info("%s", message);

  // Releases the matrices of an earlier call, which lets the choice be made again. On the first
  // call the pointers must be null, which free() accepts.
  std::free(intra_q_matrix);
  std::free(non_intra_q_matrix);
  intra_q_matrix = static_cast<uint16_t *>(bufalloc(64 * sizeof(uint16_t)));
  non_intra_q_matrix = static_cast<uint16_t *>(bufalloc(64 * sizeof(uint16_t)));

  // Case 0 ignores hf_noise_boost altogether: its load flags are false, so altered entries would
  // no longer match the matrices that the decoder uses.
  const bool boosted = options.hf_quant != 0;
  for (int i = 0; i < 64; ++i) {
    const double intra_entry =
        boosted ? quant_hfnoise_filt(intra[i], i, options.hf_noise_boost) : intra[i];
    // Tested while still a double, because the cast to 16 bits could hide a negative or oversized
    // result. In the notch intra table the last entry, 79, becomes 217 with boost 2, but 286 with
    // boost 3, which is refused.
    if (!is_matrix_entry(intra_entry))
      quarn_error_exit1("bad intra value after -N adjust");
    intra_q_matrix[i] = static_cast<uint16_t>(intra_entry);

    const double non_intra_entry =
        boosted ? quant_hfnoise_filt(non_intra[i], i, options.hf_noise_boost) : non_intra[i];
    // Checked apart from the intra entry, as the tables differ: a boost that one of them can take
    // may push the other out of range.
    if (!is_matrix_entry(non_intra_entry))
      quarn_error_exit1("bad nonintra value after -N adjust");
    non_intra_q_matrix[i] = static_cast<uint16_t>(non_intra_entry);
  }
}

}  // namespace quarnkit
