/*
 * Places each coded picture in time, runs it through the decoder buffer model and passes the
 * finished row to the sinks in the order they were added. Occupancy and time carry over between
 * calls, so pictures must arrive in coded order. StatsCsvWriter is one such sink.
 */
#include "encode_stats.h"

#include <algorithm>

#include "picturestructure.h"

using namespace quarnkit;

void EncodeStatistics::PictureCoded(const PictureStats &stats) {
  PictureRow row;
  static_cast<PictureStats &>(row) = stats;
  const int fields = stats.structure != FRAME_PICTURE ? 1 : stats.repeat_first_field ? 3 : 2;
  row.decode_time = time_;
  row.duration = fields * field_period_;
  row.vbv_before = occupancy_;
  // Not clamped at zero, so an underflow reaches the sinks as a negative value. Only the refill is
  // capped: 300000 bits taken from a full 1835008 leave 1535008, and 0.04 s at 5 Mbit/s brings
  // that to 1735008.
  row.vbv_after = occupancy_ - static_cast<double>(stats.bits);
  occupancy_ = std::min(buffer_bits_, row.vbv_after + bit_rate_ * row.duration);
  time_ += row.duration;
  for (PictureRowSink *sink : sinks_)
    sink->OnPicture(row);
}

namespace {
const char *StructureName(int structure) {
  switch (structure) {
    case TOP_FIELD: return "top";
    case BOTTOM_FIELD: return "bottom";
    default: return "frame";
  }
}
}  // namespace

StatsCsvWriter::StatsCsvWriter(FILE *out, bool quality) : out_(out), quality_(quality) {
  fputs("display,coded,type,structure,bits,quant,vbv_before,vbv_after", out_);
  fputs(quality_ ? ",psnr,ssim\n" : "\n", out_);
}

void StatsCsvWriter::OnPicture(const PictureRow &row) {
  fprintf(out_, "%d,%d,%c,%s,%lld,%.2f,%.0f,%.0f", row.display_number, row.coded_number, row.type,
          StructureName(row.structure), static_cast<long long>(row.bits), row.mean_quant,
          row.vbv_before, row.vbv_after);
  if (quality_)
    fprintf(out_, ",%.3f,%.5f\n", row.psnr, row.ssim);
  else
    fputc('\n', out_);
}
