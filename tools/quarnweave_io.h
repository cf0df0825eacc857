// The quarnweave program's adapters: an input bit stream over a file or
// standard input, and outputs to one file, numbered segment files or
// standard output.
#ifndef QUARNWEAVE_IO_H
#define QUARNWEAVE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "bits.h"
#include "outputstrm.h"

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

// A segment-file name: either plain, or with one %d / %0Nd that is
// replaced by the segment number.
class SegmentName {
public:
  // Returns false (with a reason) for any other % sequence.
  bool Parse(const std::string &pattern, std::string &why);
  bool Numbered() const { return numbered; }
  std::string For(unsigned int segment) const;

private:
  std::string prefix, suffix;
  int width = 0;
  bool numbered = false;
};

// Progress on a terminal: how many bytes have gone out so far.
struct Progress {
  static bool enabled;
  static bool shown;
  static void Update(uint64_t bytes, unsigned int segment);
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
};

// The picture index: one plain file of 8-byte records.
class IndexOutputStream : public FileOutputStream {
public:
  explicit IndexOutputStream(const SegmentName &name) : FileOutputStream(name, false) {
    show_progress = false;
  }
  void Close() override;
  void NextSegment() override {}
};

void WriteAll(int fd, const uint8_t *data, size_t len, const std::string &name);

#endif
