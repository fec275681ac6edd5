#include "base/source_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/system_error.h"

namespace base {

namespace {

// The first buffer for a file whose size says nothing (pipes, devices).
constexpr size_t kUnknownSizeBuffer = size_t{64} << 10;

// Regular files larger than this are not read into one exact buffer up
// front; their buffer grows as the bytes come.
constexpr int64_t kLargestExactBuffer = int64_t{1} << 30;

// Whether a read of the file would return at once, with bytes or its end.
// Regular files always would.
bool ReadableNow(int fd) {
  pollfd ready{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&ready, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::Open(const std::string& path, bool nonblocking) {
  int flags = O_RDONLY | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0);
  do {
    fd_ = open(path.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

bool FileReader::Stat() {
  return fstat(fd_, &info_) == 0;
}

bool FileReader::Read(std::string& text, uint64_t most_bytes) {
  const int64_t size = Size();
  uint64_t reported = size < 0 ? 0 : static_cast<uint64_t>(size);
  // No read goes beyond this, however much the file holds or keeps getting.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(most_bytes, SIZE_MAX));
  bool exact = S_ISREG(Mode()) && size >= 0 && size < kLargestExactBuffer;
  text.clear();
  // Room for all that may be read, taken at once: memory is only used as the
  // bytes come, and a file that grows while it is read is not copied to a
  // larger buffer, which would hold it twice.
  if (exact) text.reserve(most);
  // One byte more than the size, so that the end shows on the next read.
  text.resize(std::min(exact ? static_cast<size_t>(size) + 1 : kUnknownSizeBuffer, most));
  size_t filled = 0;
  for (;;) {
    if (filled >= most) break;
    // Past the size the caller's size check is bound to fail: take what is
    // there and go.
    if (filled > reported && !ReadableNow(fd_)) break;
    if (filled == text.size()) text.resize(std::min(text.size() * 2, most));
    ssize_t n = read(fd_, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (filled > reported) break;
        pollfd ready{fd_, POLLIN, 0};
        poll(&ready, 1, -1);
        continue;
      }
      int error = errno;
      text.resize(filled);
      errno = error;
      return false;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  text.resize(filled);
  return true;
}

uint64_t SourceReadLimit(int64_t size) {
  return (size < 0 ? 0 : static_cast<uint64_t>(size)) + kPastSizeLimit;
}

FileRead ReadFileWhole(const std::string& path, std::string& text, int64_t largest) {
  FileRead read;
  text.clear();
  FileReader file;
  if (!file.Open(path)) {
    read.status = FileRead::kOpenFailed;
  } else if (!file.Stat()) {
    read.status = FileRead::kStatFailed;
  } else if (read.size = file.Size(); read.size > largest) {
    read.status = FileRead::kTooLarge;
  } else if (!file.Read(text, SourceReadLimit(read.size))) {
    read.status = FileRead::kReadFailed;
  }
  if (read.status != FileRead::kOk && read.status != FileRead::kTooLarge) read.error = errno;
  return read;
}

std::string FileErrorText(std::string_view path, const FileRead& read) {
  const char* op = nullptr;
  switch (read.status) {
    case FileRead::kOpenFailed:
      op = "open";
      break;
    case FileRead::kStatFailed:
      op = "stat";
      break;
    case FileRead::kReadFailed:
      op = "read";
      break;
    case FileRead::kOk:
    case FileRead::kTooLarge:
      return "";
  }
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(read.error);
  return text;
}

}  // namespace base
