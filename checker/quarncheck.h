// quarncheck: checks MPEG-1/MPEG-2 video elementary streams and MPEG-1
// system / MPEG-2 program streams against their buffer models, their
// syntax and the rules of their authoring format.
#ifndef QUARNCHECK_H
#define QUARNCHECK_H

#include <cstdint>
#include <string>

#include "check_report.h"
#include "format_rules.h"
#include "picture_record.h"

namespace quarncheck {

enum class InputKind { VideoElementary, ProgramStream, Unknown };

// From the first bytes of a file.
InputKind detect_input(const uint8_t *head, size_t size);
const char *input_kind_name(InputKind kind);

// Where the buffer fullness of a program stream's elementary streams goes
// (for a plot): stream name, time in seconds, bytes held, buffer size.
class BufferSink {
 public:
  virtual ~BufferSink() = default;
  virtual void on_buffer(const std::string &stream, double time, double fullness,
                         double size) = 0;
  // Bytes of the file delivered by `time` (bit rate over time).
  virtual void on_delivery(double time, uint64_t bytes) { (void)time, (void)bytes; }
};

struct CheckOptions {
  bool guess_format = true;
  Format format = Format::Generic;  // when not guessed
  PictureSink *pictures = nullptr;  // every video picture, in decode order
  HeaderSink *headers = nullptr;    // every video header
  BufferSink *buffers = nullptr;
};

// Checks one file. Returns false (with `error` set) when the file cannot be
// read or is neither kind of stream; the report then says nothing.
bool check_file(const std::string &path, const CheckOptions &options, Report &report,
                std::string *error);

}  // namespace quarncheck

#endif
