/*
 * Rebuilds a decoder's buffer timeline from the coded bytes alone. Parse walks the start codes
 * once, collecting each picture's bit offsets, type, vbv_delay and display time, then fills in the
 * sizes when the next picture's beginning is known. Check takes that result and runs the
 * constant-rate or the variable-rate model, chosen by the first picture's vbv_delay. Both models
 * count arrived bits as absolute stream positions, so fullness at a picture is the arrived count
 * minus its begin. Problems are collected in the report instead of stopping the run.
 */
#include "vbv_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vbv_model {
namespace {

constexpr int kPictureStart = 0x00, kUserData = 0xB2, kSequenceHeader = 0xB3, kExtension = 0xB5,
              kSequenceEnd = 0xB7, kGroupStart = 0xB8;
constexpr int kSequenceExtension = 1, kPictureCodingExtension = 8;
// Indexed by frame_rate_code; entry 0 is a filler, and Parse rejects codes outside 1 to 8 before
// indexing.
constexpr double kFrameRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// Reads fields most significant bit first. Get does no bounds check, so callers must ask Has for
// the whole run of bits beforehand.
class Bits {
 public:
  Bits(const uint8_t *data, size_t size, size_t byte) : data_(data), size_(size), pos_(8 * byte) {}
  bool Has(int n) const { return pos_ + n <= 8 * size_; }
  unsigned Get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++pos_)
      v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_;
};

// Offsets of the start-code prefixes 00 00 01 in the stream.
std::vector<size_t> StartCodes(const uint8_t *data, size_t size) {
  std::vector<size_t> codes;
  // The bound guarantees a code byte behind each prefix found, which lets Parse read data[at + 3]
  // unchecked.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      codes.push_back(i);
      i += 2;
    }
  }
  return codes;
}

bool IsSlice(int code) { return code >= 0x01 && code <= 0xAF; }

// The fields a picture is shown for, from its coding extension.
double DisplayFields(bool progressive_sequence, unsigned structure, bool tff, bool rff) {
  // Anything but structure 3 is a single field picture, lasting one field period.
  if (structure != 3)
    return 1;
  // A progressive sequence repeats whole frames: rff alone shows the frame twice (4 fields), with
  // tff three times (6).
  if (progressive_sequence)
    return rff ? (tff ? 6 : 4) : 2;
  return rff ? 3 : 2;
}

}  // namespace

// On failure the stream keeps the pictures found so far, but their sizes are still 0, since those
// are set in the last loop.
bool Parse(const uint8_t *data, size_t size, EsStream *stream, std::string *error) {
  *stream = EsStream{};
  stream->total = 8 * static_cast<int64_t>(size);
  unsigned rate_value = 0, rate_ext = 0, buffer_value = 0, buffer_ext = 0;
  bool seen_sequence = false, mpeg1_variable = false, progressive_sequence = true;
  bool in_slices = true;  // a new picture's data begins at the first header after slices
  int64_t unit_begin = 0;
  EsPicture *current = nullptr;
  for (size_t at : StartCodes(data, size)) {
    const int code = data[at + 3];
    Bits bits(data, size, at + 4);
    // Just the first header after slices moves unit_begin, so a GOP header behind a sequence
    // header stays part of the same picture's bits.
    if (in_slices && (code == kSequenceHeader || code == kGroupStart || code == kPictureStart)) {
      unit_begin = 8 * static_cast<int64_t>(at);
      in_slices = false;
    }
    if (code == kSequenceHeader) {
      if (!bits.Has(64)) {
        *error = "sequence header cut short";
        return false;
      }
      bits.Get(24);
      bits.Get(4);
      const unsigned rate_code = bits.Get(4);
      rate_value = bits.Get(18);
      bits.Get(1);
      buffer_value = bits.Get(10);
      if (rate_code < 1 || rate_code > 8) {
        *error = "frame_rate_code " + std::to_string(rate_code);
        return false;
      }
      stream->frame_rate = kFrameRates[rate_code];
      // All ones in the 18 bits means variable rate in MPEG-1 only; a sequence extension following
      // the header clears the flag again.
      mpeg1_variable = rate_value == 0x3FFFF;
      seen_sequence = true;
    } else if (code == kExtension && bits.Has(4)) {
      const unsigned id = bits.Get(4);
      // An extension too short for its fields is passed over, whereas a short sequence or picture
      // header fails the parse.
      if (id == kSequenceExtension && bits.Has(44)) {
        bits.Get(8);
        progressive_sequence = bits.Get(1) != 0;
        bits.Get(6);
        // Upper 12 bits of the rate, placed above the header's 18 when a picture is reached.
        rate_ext = bits.Get(12);
        bits.Get(1);
        buffer_ext = bits.Get(8);
        mpeg1_variable = false;
      } else if (id == kPictureCodingExtension && current != nullptr && bits.Has(28)) {
        bits.Get(18);
        const unsigned structure = bits.Get(2);
        const bool tff = bits.Get(1) != 0;
        bits.Get(5);
        const bool rff = bits.Get(1) != 0;
        current->fields = DisplayFields(progressive_sequence, structure, tff, rff);
      }
    } else if (code == kPictureStart) {
      if (!seen_sequence) {
        *error = "picture before the first sequence header";
        return false;
      }
      if (!bits.Has(29)) {
        *error = "picture header cut short";
        return false;
      }
      EsPicture picture;
      picture.begin = unit_begin;
      picture.start_code_end = 8 * static_cast<int64_t>(at + 4);
      bits.Get(10);
      picture.type = static_cast<int>(bits.Get(3));
      picture.vbv_delay = static_cast<int>(bits.Get(16));
      stream->pictures.push_back(picture);
      // Taken anew after each push_back, because growth of the vector may move the earlier
      // pictures.
      current = &stream->pictures.back();
      // Computed here, not at the sequence header, because the extension with the upper bits comes
      // after it. A rate value of 1000 gives 400000 bit/s, and 10 buffer units give 163840 bits.
      stream->bit_rate = mpeg1_variable ? 0 : 400.0 * ((rate_ext << 18) | rate_value);
      stream->buffer = 16384 * static_cast<int64_t>((buffer_ext << 10) | buffer_value);
    } else if (IsSlice(code)) {
      in_slices = true;
    } else if (code != kUserData && code != kSequenceEnd && code != kExtension && code != kGroupStart) {
      *error = "unexpected start code " + std::to_string(code);
      return false;
    }
  }
  for (size_t i = 0; i < stream->pictures.size(); ++i) {
    EsPicture &p = stream->pictures[i];
    // The last picture runs to the end of the stream, so trailing codes such as a sequence end
    // count towards it.
    const int64_t end = i + 1 < stream->pictures.size() ? stream->pictures[i + 1].begin : stream->total;
    p.size = end - p.begin;
  }
  return true;
}

namespace {

std::string Describe(size_t n, const char *what, double bits) {
  char text[160];
  std::snprintf(text, sizeof text, "picture %zu: %s (%.0f bits)", n, what, bits);
  return text;
}

// Seconds from the removal of each picture to that of the next: a B
// picture is shown as it is decoded, a reference picture only once the
// next reference is decoded, so the interval behind a reference is the
// display time of the reference before it.
std::vector<double> RemovalIntervals(const EsStream &stream) {
  std::vector<double> intervals;
  double reference_fields = -1;
  for (const EsPicture &p : stream.pictures) {
    double fields = p.fields;
    if (p.type != 3) {
      // The first reference has none before it and uses its own duration. With 3 fields at 25
      // frames/s, both it and the next reference are followed by 0.06 s.
      if (reference_fields >= 0)
        fields = reference_fields;
      reference_fields = p.fields;
    }
    intervals.push_back(fields / (2 * stream.frame_rate));
  }
  return intervals;
}

// Needs at least one picture and a positive rate, both ensured by Check. Time 0 is the arrival of
// the stream's first bit.
void CheckConstantRate(const EsStream &stream, int tolerance, Report *report) {
  const double rate = stream.bit_rate;
  const std::vector<double> intervals = RemovalIntervals(stream);
  const auto &pictures = stream.pictures;
  double removal = pictures[0].start_code_end / rate + pictures[0].vbv_delay / kClock;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const EsPicture &p = pictures[n];
    if (p.vbv_delay == kDelayUnspecified) {
      report->violations.push_back(Describe(n, "no vbv_delay in a constant-rate stream", 0));
    } else {
      // With 16000-bit MPEG-1 pictures at 400000 bit/s and a first delay of 9000, picture 1 is
      // removed at 0.14032 s and its start code has arrived at 0.04008 s: 9021.6 ticks.
      const double model = (removal - p.start_code_end / rate) * kClock;
      // Part ticks round up, so 9022 against 9021.6 counts as 1; the 1e-6 keeps floating-point
      // noise from adding a tick to a whole difference.
      const int error = static_cast<int>(std::ceil(std::fabs(model - p.vbv_delay) - 1e-6));
      report->max_delay_error = std::max(report->max_delay_error, error);
      if (error > tolerance)
        report->violations.push_back(Describe(n, ("vbv_delay " + std::to_string(p.vbv_delay) + " against " +
                                                  std::to_string(static_cast<int>(model)))
                                                     .c_str(),
                                              0));
    }
    const double arrived = std::min(removal * rate, static_cast<double>(stream.total));
    const double before = arrived - p.begin;
    const double after = before - p.size;
    // The first picture assigns instead of comparing, or the minimum below could never rise above
    // its initial 0.
    report->max_fullness = n == 0 ? before : std::max(report->max_fullness, before);
    if (n + 1 < pictures.size())  // the last removal empties the buffer
      report->min_fullness = n == 0 ? after : std::min(report->min_fullness, after);
    // A byte of slack for the rounding of the removal times.
    if (before > stream.buffer + 8)
      report->violations.push_back(Describe(n, "overflow", before - stream.buffer));
    if (after < -8)
      report->violations.push_back(Describe(n, "underflow", -after));
    // Advances by display time, not by the coded delays, so one wrong vbv_delay does not shift the
    // schedule for the pictures after it.
    removal += intervals[n];
  }
}

// Without vbv_delay the buffer fills at the peak rate while it is not full,
// and the first picture is removed once it is full.
void CheckVariableRate(const EsStream &stream, Report *report) {
  const double rate = stream.bit_rate;
  const std::vector<double> intervals = RemovalIntervals(stream);
  const auto &pictures = stream.pictures;
  const double total = static_cast<double>(stream.total);
  double arrived = std::min(static_cast<double>(stream.buffer), total);
  // Tracks fullness itself, without the cap at the stream's total that holds for arrived.
  double continued = static_cast<double>(stream.buffer);
  for (size_t n = 0; n < pictures.size(); ++n) {
    const EsPicture &p = pictures[n];
    if (p.vbv_delay != kDelayUnspecified)
      report->violations.push_back(Describe(n, "a vbv_delay in a variable-rate stream", p.vbv_delay));
    const double before = arrived - p.begin;
    const double after = before - p.size;
    report->max_fullness = n == 0 ? before : std::max(report->max_fullness, before);
    if (n + 1 < pictures.size())
      report->min_fullness = n == 0 ? after : std::min(report->min_fullness, after);
    if (after < 0) {
      report->violations.push_back(Describe(n, "underflow", -after));
      arrived = p.begin + p.size;  // the decoder waits for it
    }
    // Free space after the removal, which limits the refill. After an underflow the buffer is
    // empty and the room is its full size.
    const double room = stream.buffer - (arrived - p.begin - p.size);
    // The same buffer as if more data followed the stream's end.
    continued = std::min(static_cast<double>(stream.buffer),
                         std::max(0.0, continued - static_cast<double>(p.size)) + rate * intervals[n]);
    // A 100000-bit picture leaves 63840 of 163840 bits; 0.04 s at 400000 bit/s adds 16000, so the
    // next removal finds 79840.
    arrived = std::min(total, arrived + std::min(room, rate * intervals[n]));
  }
  report->end_fullness = continued;
}

}  // namespace

Report Check(const EsStream &stream, int tolerance) {
  Report report;
  // Both models read pictures[0], so an empty stream must return here, with a default report.
  if (stream.pictures.empty())
    return report;
  // Runs before the rate test, so oversized pictures are reported even for streams that cannot be
  // timed.
  for (size_t n = 0; n < stream.pictures.size(); ++n) {
    report.largest_picture = std::max(report.largest_picture, stream.pictures[n].size);
    if (stream.pictures[n].size > stream.buffer)
      report.violations.push_back(
          Describe(n, "larger than the buffer", static_cast<double>(stream.pictures[n].size)));
  }
  // A variable-rate MPEG-1 stream gives no rate to time the buffer with.
  if (stream.bit_rate <= 0)
    return report;
  report.constant_rate = stream.pictures[0].vbv_delay != kDelayUnspecified;
  if (report.constant_rate)
    CheckConstantRate(stream, tolerance, &report);
  else
    CheckVariableRate(stream, &report);
  return report;
}

}  // namespace vbv_model
