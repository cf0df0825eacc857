// The multiplexer's ready-made outputs: the multiplexed stream into one
// file, numbered segment files or standard output, and the picture index
// into a plain file.
#ifndef QUARNWEAVE_FILE_OUTPUT_STREAM_H
#define QUARNWEAVE_FILE_OUTPUT_STREAM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outputstrm.h"
#include "segment_name.h"

namespace quarnkit {

/// Multiplexed output into files named by a SegmentName (a name with %d
/// gives one file per segment), or into standard output. Files are created
/// at the first byte written, so a run that fails before writing leaves
/// nothing behind. Writes are collected into large blocks; what is still
/// buffered is also written out at process exit, so that a run ended by a
/// fatal error keeps every sector it produced.
class FileOutputStream : public OutputStream {
public:
  FileOutputStream(const SegmentName &names, bool to_stdout);
  /// Writes out what is buffered (a failure is then only logged) and
  /// closes the file.
  ~FileOutputStream() override;
  int Open() override;
  void Close() override;
  uint64_t BytesInSegment() override { return segment_bytes; }
  void NextSegment() override;
  void WriteBlock(uint8_t *data, unsigned int len) override;
  /// Bytes written over all segments.
  uint64_t TotalBytes() const { return total_bytes; }
  /// Files created so far.
  unsigned int SegmentsWritten() const { return segments_written; }
  /// The file being written (empty before the first byte).
  const std::string &CurrentName() const { return current; }
  /// The descriptor of the file being written (-1 when none is open).
  int Descriptor() const { return fd; }

  /// Writes out what is buffered.
  void Flush();

  /// Optional checks of each new file: `before_create` with its name
  /// before it is opened, `after_open` with its name and descriptor once
  /// open and before it is emptied (a file that turns out to be another
  /// name of one in use must not lose its contents). Either may end the
  /// run (exit or throw) to refuse the file.
  std::function<void(const std::string &name)> before_create;
  std::function<void(const std::string &name, int fd)> after_open;
  /// Called with the reason ("Cannot create NAME: ...", "Cannot write
  /// NAME: ...") when a file cannot be created or written; must not
  /// return. Unset: fatal through quarn_error_exit1.
  std::function<void(const std::string &message)> on_failure;
  /// Called with the bytes written so far and the segment number each
  /// time another 4 MiB have gone out.
  std::function<void(uint64_t total_bytes, unsigned int segment)> on_progress;

protected:
  void OpenCurrent();
  void Failed(const std::string &message);

  std::vector<uint8_t> pending;
  SegmentName names;
  bool to_stdout;
  int fd = -1;
  std::string current;
  uint64_t segment_bytes = 0;
  uint64_t total_bytes = 0;
  unsigned int segments_written = 0;
  // Set while buffered bytes are written out at the end of the object's
  // or the process's life: a failing write can then only be reported.
  bool report_only = false;

private:
  static void FlushAllAtExit();
};

/// The picture index (records as Multiplexor::kIndexRecordBytes describes):
/// one plain file, created with its first record, or at the end beside a
/// stream that has no pictures; a run that writes no stream leaves none.
class IndexOutputStream : public FileOutputStream {
public:
  IndexOutputStream(const SegmentName &name, const FileOutputStream &stream_output)
      : FileOutputStream(name, false), stream(stream_output) {}
  void Close() override;
  void NextSegment() override {}

private:
  const FileOutputStream &stream;
};

}  // namespace quarnkit

#endif
