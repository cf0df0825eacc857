// Per-picture statistics of an encode as the program reports them: the
// encoder's record of each picture, placed in time and run through a model
// of the decoder's buffer, then handed to whoever listens (the summary, the
// CSV file, the plot) as it comes, so that no listener needs the whole run
// in memory.
#ifndef QUARN_TOOLS_ENCODE_STATS_H
#define QUARN_TOOLS_ENCODE_STATS_H

#include <cstdio>
#include <vector>

#include "picture_stats.h"

struct PictureRow : quarnkit::PictureStats {
  double decode_time = 0;  // seconds from the first picture's removal
  double duration = 0;     // seconds until the next removal
  double vbv_before = 0;   // bits in the decoder's buffer before its removal
  double vbv_after = 0;    // and after
};

class PictureRowSink {
 public:
  virtual ~PictureRowSink() = default;
  virtual void OnPicture(const PictureRow &row) = 0;
};

// The stream arrives at `bit_rate` (the maximum rate for variable rate)
// into a buffer of `buffer_bits`, which starts full and stops filling when
// full: a constant-rate encoder stuffs where it would overflow and a
// variable-rate stream pauses, so both follow this model. Each picture is
// removed at once; the next comes a frame (or field) period later, three
// fields for a frame shown with a repeated field.
class EncodeStatistics : public quarnkit::PictureStatsSink {
 public:
  EncodeStatistics(double frame_rate, double bit_rate, double buffer_bits, bool quality)
      : field_period_(0.5 / frame_rate), bit_rate_(bit_rate), buffer_bits_(buffer_bits),
        occupancy_(buffer_bits), quality_(quality) {}
  void AddSink(PictureRowSink *sink) { sinks_.push_back(sink); }
  bool WantsQuality() const override { return quality_; }
  void PictureCoded(const quarnkit::PictureStats &stats) override;
  double BufferBits() const { return buffer_bits_; }
  double BitRate() const { return bit_rate_; }

 private:
  double field_period_, bit_rate_, buffer_bits_, occupancy_;
  bool quality_;
  double time_ = 0;
  std::vector<PictureRowSink *> sinks_;
};

// One CSV row per picture, with a header line; the quality columns only
// when quality is measured.
class StatsCsvWriter : public PictureRowSink {
 public:
  StatsCsvWriter(FILE *out, bool quality);
  void OnPicture(const PictureRow &row) override;

 private:
  FILE *out_;
  bool quality_;
};

#endif
