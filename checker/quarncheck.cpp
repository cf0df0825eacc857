/*
 * Opens a file, decides from its first bytes which kind of stream it holds and runs the matching
 * checker into the caller's report. check_file owns the file handle and one BlockReader that
 * detection and checking share; detection looks at the buffered bytes without consuming them, so
 * the checker still starts at the first byte. A false return comes with the error text set.
 */
#include "quarncheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "block_reader.h"
#include "program_checker.h"
#include "video_checker.h"

namespace quarncheck {

InputKind detect_input(const uint8_t *head, size_t size) {
  // Leading zero bytes are allowed stuffing before the first start code.
  size_t i = 0;
  while (i < size && head[i] == 0) ++i;
  // The 01 needs at least two zeros before it and a code byte after it within the bytes given. For
  // 00 00 01 BA, i stops at 2 and head[3] decides.
  if (i < 2 || i + 1 >= size || head[i] != 1) return InputKind::Unknown;
  const uint8_t code = head[i + 1];
  if (code == 0xB3) return InputKind::VideoElementary;
  if (code == 0xBA) return InputKind::ProgramStream;
  return InputKind::Unknown;
}

const char *input_kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::VideoElementary: return "video elementary stream";
    case InputKind::ProgramStream: return "program stream";
    default: return "unknown";
  }
}

static void check_video_file(BlockReader &reader, const CheckOptions &options, Report &report) {
  // The format is guessed from the first sequence header: read it first.
  std::unique_ptr<FormatRules> rules;
  if (!options.guess_format) rules = std::make_unique<FormatRules>(options.format);
  Format guessed = Format::Generic;
  if (options.guess_format) {
    Report scratch;
    VideoChecker probe(scratch, "video");
    // The probe sees these bytes without consuming them, so the loop below feeds them again to the
    // real checker. Whatever the probe finds lands in the scratch report and is dropped.
    reader.ensure(1 << 16);
    probe.feed(reader.data(), reader.available());
    guessed = guess_format(nullptr, &probe);
    rules = std::make_unique<FormatRules>(guessed);
  }
  report.set_figure("format", format_name(rules->format()));
  VideoChecker video(report, "video", options.pictures, rules.get());
  video.set_header_sink(options.headers);
  while (reader.ensure(1) > 0) {
    video.feed(reader.data(), reader.available());
    reader.consume(reader.available());
  }
  video.finish();
  video.summarise("video");
}

bool check_file(const std::string &path, const CheckOptions &options, Report &report,
                std::string *error) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) {
    *error = format_string("cannot open %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  // Declared before the reader so that it is destroyed after it; the file is closed on every
  // return from here on.
  std::unique_ptr<FILE, int (*)(FILE *)> closer(file, fclose);
  BlockReader reader(file);
  reader.ensure(4096);
  if (reader.failed()) {
    *error = format_string("cannot read %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  const InputKind kind = detect_input(reader.data(), reader.available());
  if (kind == InputKind::Unknown) {
    *error = format_string("%s is neither an MPEG video elementary stream nor a program stream",
                           path.c_str());
    return false;
  }
  report.set_figure("input", input_kind_name(kind));
  if (kind == InputKind::VideoElementary)
    check_video_file(reader, options, report);
  else
    check_program_stream(reader, options, report);
  if (reader.failed()) {
    *error = format_string("read error in %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace quarncheck
