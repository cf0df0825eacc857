#include "quarnweave_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn_logging.h"
#include "quarnweave_guard.h"

namespace quarnkit {

FileBitStream::FileBitStream(const char *path) : name(path) {
  if (strcmp(path, "-") == 0) {
    fd = 0;
    name = "stdin";
  } else {
    // A stop signal while a named pipe waits for its writer interrupts the
    // open; the stop itself is honoured once multiplexing starts.
    do
      fd = open(path, O_RDONLY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
      quarn_error_exit1("Cannot open input %s: %s", path, strerror(errno));
  }
  source_name = name.c_str();
  SetBufSize(BUFFER_SIZE);
  scan_byte = 0;
  end_seen = false;
  if (!ReadIntoBuffer(BUFFER_SIZE))
    quarn_error_exit1("Input %s is empty", source_name);
}

FileBitStream::~FileBitStream() {
  Release();
  if (fd > 0)
    close(fd);
}

unsigned int FileBitStream::FetchBytes(uint8_t *dst, unsigned int count) {
  unsigned int got = 0;
  while (got < count && !at_end) {
    ssize_t n = read(fd, dst + got, count - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      quarn_error_exit1("Cannot read input %s: %s", source_name, strerror(errno));
    }
    if (n == 0)
      at_end = true;
    got += static_cast<unsigned int>(n);
  }
  return got;
}

namespace {
// Set while the process exit flushes the outputs: a failing write can then
// only be reported.
bool flushing_at_exit = false;
}  // namespace

ProgressDisplay *Progress::display = nullptr;

namespace {
ProgressFigures MuxFigures(uint64_t bytes, unsigned int segment) {
  ProgressFigures figures;
  figures.unit = nullptr;
  figures.speed_in_bytes = true;
  figures.bytes = bytes;
  figures.note = "segment " + std::to_string(segment);
  return figures;
}
}  // namespace

void Progress::Start(bool enabled) {
  static ProgressDisplay the_display(stderr, enabled, true, ProgressClock());
  display = &the_display;
}

void Progress::Update(uint64_t bytes, unsigned int segment) {
  if (display != nullptr)
    display->Update(MuxFigures(bytes, segment), ProgressClock());
}

void Progress::Finish(uint64_t bytes, unsigned int segment) {
  if (display != nullptr)
    display->Finish(MuxFigures(bytes, segment), ProgressClock());
}

void Progress::Clear() {
  if (display != nullptr)
    display->Clear();
}

void WriteAll(int fd, const uint8_t *data, size_t len, const std::string &name) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Progress::Clear();
      quarn_error("Cannot write %s: %s", name.c_str(), strerror(errno));
      if (flushing_at_exit)
        return;
      exit(EXIT_OUTPUT_ERROR);
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

namespace {

// Sectors are collected into writes of this size: one system call per
// sector would cost more than the multiplexing itself.
const size_t kWriteChunk = 1 << 20;

std::vector<FileOutputStream *> &LiveOutputs() {
  static std::vector<FileOutputStream *> outputs;
  return outputs;
}

void FlushAtExit() {
  flushing_at_exit = true;
  for (FileOutputStream *o : LiveOutputs())
    o->Flush();
}

}  // namespace

FileOutputStream::FileOutputStream(const SegmentName &n, bool use_stdout)
    : names(n), to_stdout(use_stdout) {
  static bool registered = false;
  if (!registered) {
    // The list must outlive the exit handler: create it first.
    LiveOutputs();
    atexit(FlushAtExit);
    registered = true;
  }
  LiveOutputs().push_back(this);
  pending.reserve(kWriteChunk);
}

FileOutputStream::~FileOutputStream() {
  Flush();
  if (fd > 1)
    close(fd);
  std::vector<FileOutputStream *> &live = LiveOutputs();
  for (size_t i = 0; i < live.size(); ++i)
    if (live[i] == this) {
      live.erase(live.begin() + static_cast<long>(i));
      break;
    }
}

void FileOutputStream::Flush() {
  if (pending.empty())
    return;
  if (fd < 0)
    OpenCurrent();
  std::vector<uint8_t> out;
  out.swap(pending);  // a failing write exits; nothing is written twice
  WriteAll(fd, out.data(), out.size(), current);
  out.clear();
  pending.swap(out);
}

int FileOutputStream::Open() {
  segment_index = 0;
  segment_bytes = 0;
  return 0;
}

void FileOutputStream::OpenCurrent() {
  if (to_stdout) {
    fd = 1;
    current = "standard output";
  } else {
    current = names.For(segment_index + 1);
    if (guard_inputs != nullptr)
      RefuseInput(role, current, *guard_inputs);
    // Opened without truncating: another name of the file the other output
    // writes is seen only once it is open, and must not be emptied first.
    fd = open(current.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
      Progress::Clear();
      quarn_error("Cannot create %s: %s", current.c_str(), strerror(errno));
      exit(EXIT_OUTPUT_ERROR);
    }
    if (guard_other != nullptr && guard_other->fd >= 0 && SameOpenFile(fd, guard_other->fd)) {
      close(fd);
      fd = -1;
      RefuseOverwrite(role, current, guard_other->role, guard_other->current);
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      Progress::Clear();
      quarn_error("Cannot create %s: %s", current.c_str(), strerror(errno));
      exit(EXIT_OUTPUT_ERROR);
    }
  }
  ++segments_written;
}

void FileOutputStream::WriteBlock(uint8_t *data, unsigned int len) {
  if (fd < 0)
    OpenCurrent();
  pending.insert(pending.end(), data, data + len);
  if (pending.size() >= kWriteChunk)
    Flush();
  segment_bytes += len;
  uint64_t before = total_bytes;
  total_bytes += len;
  if (show_progress && (before >> 22) != (total_bytes >> 22))
    Progress::Update(total_bytes, segment_index + 1);
}

void FileOutputStream::NextSegment() {
  if (!names.Numbered() || to_stdout) {
    // A single output: the following sequence continues in it.
    quarn_warn("Output split requested but %s is a single output: continuing in it",
               current.c_str());
    return;
  }
  Flush();
  if (fd > 1 && close(fd) != 0) {
    quarn_error("Cannot write %s: %s", current.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
  fd = -1;
  ++segment_index;
  segment_bytes = 0;
}

void FileOutputStream::Close() {
  Flush();
  if (fd > 1 && close(fd) != 0) {
    quarn_error("Cannot write %s: %s", current.c_str(), strerror(errno));
    exit(EXIT_OUTPUT_ERROR);
  }
  fd = -1;
  if (show_progress)
    Progress::Clear();
}

void IndexOutputStream::Close() {
  if (fd < 0 && stream.TotalBytes() > 0)
    OpenCurrent();  // an index with no records is still written beside its stream
  FileOutputStream::Close();
}

}  // namespace quarnkit
