// The quarnweave program's adapters: an input bit stream over a file or
// standard input, and outputs to one file, numbered segment files or
// standard output.
#ifndef QUARNWEAVE_IO_H
#define QUARNWEAVE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "bits.h"
#include "file_guard.h"
#include "outputstrm.h"
#include "progress.h"
#include "segment_name.h"

namespace quarnkit {

// Exit status for a bad command line, and for an output refused because it
// is an input or the other output.
const int EXIT_USAGE = 2;
// Exit status for an output that cannot be created or written.
const int EXIT_OUTPUT_ERROR = 3;

class FileBitStream : public IBitStream {
public:
  // Opens and pre-fills; an unreadable or empty input ends the process
  // with exit status 1.
  explicit FileBitStream(const char *path);
  ~FileBitStream() override;
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override;
  bool SourceAtEnd() override { return at_end; }

private:
  std::string name;
  int fd = -1;
  bool at_end = false;
};

// Progress on a terminal: how many bytes have gone out so far, how fast,
// into which segment. One display for the process, which the output
// stream, the guards and the log handler all reach.
struct Progress {
  static ProgressDisplay *display;
  static void Start(bool enabled);
  static void Update(uint64_t bytes, unsigned int segment);
  static void Finish(uint64_t bytes, unsigned int segment);
  static void Clear();
};

// Multiplexed output. Files are created at the first byte written, so a
// run that fails before writing leaves nothing behind.
class FileOutputStream : public OutputStream {
public:
  FileOutputStream(const SegmentName &names, bool to_stdout);
  ~FileOutputStream() override;
  int Open() override;
  void Close() override;
  uint64_t BytesInSegment() override { return segment_bytes; }
  void NextSegment() override;
  void WriteBlock(uint8_t *data, unsigned int len) override;
  uint64_t TotalBytes() const { return total_bytes; }
  unsigned int SegmentsWritten() const { return segments_written; }
  // The file being written (empty before the first byte).
  const std::string &CurrentName() const { return current; }

  // Every file is checked before it is created: it must not be one of
  // `inputs`, nor the file `other` has open.
  void GuardAgainst(const InputIdentities &inputs, const FileOutputStream *other) {
    guard_inputs = &inputs;
    guard_other = other;
  }

  // Writes out what is buffered (also done at process exit, so that a run
  // ended by a fatal error keeps every sector it produced).
  void Flush();

protected:
  void OpenCurrent();
  std::vector<uint8_t> pending;
  SegmentName names;
  bool to_stdout;
  int fd = -1;
  std::string current;
  uint64_t segment_bytes = 0;
  uint64_t total_bytes = 0;
  unsigned int segments_written = 0;
  bool show_progress = true;
  // What the file is to the user, in messages ("output", "index").
  const char *role = "output";
  const InputIdentities *guard_inputs = nullptr;
  const FileOutputStream *guard_other = nullptr;
};

// The picture index: one plain file of 16-byte records (README.md has the
// layout). It is created with its first record, or at the end beside a
// stream that has no pictures; a run that writes no stream leaves none.
class IndexOutputStream : public FileOutputStream {
public:
  IndexOutputStream(const SegmentName &name, const FileOutputStream &stream_output)
      : FileOutputStream(name, false), stream(stream_output) {
    show_progress = false;
    role = "index";
  }
  void Close() override;
  void NextSegment() override {}

private:
  const FileOutputStream &stream;
};

void WriteAll(int fd, const uint8_t *data, size_t len, const std::string &name);

}  // namespace quarnkit

#endif
