#include "file_output_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn_logging.h"

namespace quarnkit {

namespace {

// Sectors are collected into writes of this size: one system call per
// sector would cost more than the multiplexing itself.
const size_t kWriteChunk = 1 << 20;

std::vector<FileOutputStream *> &LiveOutputs() {
  static std::vector<FileOutputStream *> outputs;
  return outputs;
}

void WriteAll(int fd, const uint8_t *data, size_t len, std::string &error) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = strerror(errno);
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

void FileOutputStream::FlushAllAtExit() {
  for (FileOutputStream *o : LiveOutputs()) {
    o->report_only = true;
    o->Flush();
  }
}

FileOutputStream::FileOutputStream(const SegmentName &n, bool use_stdout)
    : names(n), to_stdout(use_stdout) {
  static bool registered = false;
  if (!registered) {
    // The list must outlive the exit handler: create it first.
    LiveOutputs();
    atexit(FlushAllAtExit);
    registered = true;
  }
  LiveOutputs().push_back(this);
  pending.reserve(kWriteChunk);
}

FileOutputStream::~FileOutputStream() {
  // Neither exits nor throws from here: a destructor may run while a
  // client's fatal-error handler unwinds.
  report_only = true;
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

void FileOutputStream::Failed(const std::string &message) {
  if (report_only) {
    quarn_error("%s", message.c_str());
    return;
  }
  if (on_failure)
    on_failure(message);
  quarn_error_exit1("%s", message.c_str());
}

void FileOutputStream::Flush() {
  if (pending.empty())
    return;
  if (fd < 0)
    OpenCurrent();
  if (fd < 0) {  // not creatable, and only reported
    pending.clear();
    return;
  }
  std::vector<uint8_t> out;
  out.swap(pending);  // a failing write ends the run; nothing is written twice
  std::string error;
  WriteAll(fd, out.data(), out.size(), error);
  if (!error.empty())
    Failed("Cannot write " + current + ": " + error);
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
    if (before_create)
      before_create(current);
    // Opened without truncating: another name of a file in use is seen
    // only once it is open, and must not be emptied first.
    const int opened = open(current.c_str(), O_WRONLY | O_CREAT, 0666);
    if (opened < 0) {
      Failed("Cannot create " + current + ": " + strerror(errno));
      return;
    }
    if (after_open) {
      try {
        after_open(current, opened);
      } catch (...) {
        close(opened);
        throw;
      }
    }
    fd = opened;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
      Failed("Cannot create " + current + ": " + strerror(errno));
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
  if (on_progress && (before >> 22) != (total_bytes >> 22))
    on_progress(total_bytes, segment_index + 1);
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
    fd = -1;
    Failed("Cannot write " + current + ": " + strerror(errno));
  }
  fd = -1;
  ++segment_index;
  segment_bytes = 0;
}

void FileOutputStream::Close() {
  Flush();
  if (fd > 1 && close(fd) != 0) {
    fd = -1;
    Failed("Cannot write " + current + ": " + strerror(errno));
  }
  fd = -1;
}

void IndexOutputStream::Close() {
  if (fd < 0 && stream.TotalBytes() > 0)
    OpenCurrent();  // an index with no records is still written beside its stream
  FileOutputStream::Close();
}

}  // namespace quarnkit
