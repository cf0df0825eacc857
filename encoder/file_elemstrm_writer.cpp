/*
 * Sends each piece of the stream to one descriptor, either set at construction or opened by the
 * first write, and counts bytes and pieces only after the write succeeds.
 */
#include "file_elemstrm_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarn_logging.h"
#include "yuv4mpeg.h"

namespace quarnkit {

// name tests the member path, not the moved-from argument, so path must stay declared before name.
FileElemStrmWriter::FileElemStrmWriter(std::string out_path)
    : path(std::move(out_path)), name(path == "-" ? "standard output" : path) {
  if (path == "-") {
    fd = STDOUT_FILENO;
    owns_fd = false;
  }
}

FileElemStrmWriter::FileElemStrmWriter(int descriptor, std::string output_name)
    : name(std::move(output_name)), fd(descriptor), owns_fd(false) {}

FileElemStrmWriter::~FileElemStrmWriter() {
  // fd is still -1 if nothing was ever written; a failed close is only logged.
  if (owns_fd && fd >= 0 && close(fd) != 0)
    quarn_error("Closing %s failed: %s", name.c_str(), strerror(errno));
}

void FileElemStrmWriter::OutputFailed(const std::string &message) {
  quarn_error_exit1("%s", message.c_str());
}

void FileElemStrmWriter::WriteOutBytes(const uint8_t *data, unsigned len) {
  // Even a call with len 0 creates or truncates the file.
  if (fd < 0) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
      OutputFailed("Cannot create '" + path + "': " + strerror(errno));
  }
  if (y4m_write(fd, data, len) != 0)
    OutputFailed("Writing " + name + " failed: " + strerror(errno));
  bytes_written += len;
  ++pictures_written;
}

}  // namespace quarnkit
