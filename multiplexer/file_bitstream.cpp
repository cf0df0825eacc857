#include "file_bitstream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn_logging.h"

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
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    file_size = static_cast<uint64_t>(st.st_size);
  if (!InitBuffer(name.c_str())) {
    // The destructor does not run for a constructor that throws (a
    // client's fatal-error handler may): free what was taken first.
    Release();
    if (fd > 0)
      close(fd);
    quarn_error_exit1("Input %s is empty", name.c_str());
  }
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
    bytes_read += static_cast<uint64_t>(n);
  }
  return got;
}

}  // namespace quarnkit
