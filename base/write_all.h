// Writing all of a text to a file descriptor.
#pragma once

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace base {

// Writes every byte described by `iov`, in order, going on after partial
// writes and interruptions, and waiting for a descriptor left in
// non-blocking mode to take more. The array is consumed. Returns 0 once all
// is written, else the error number of the write that failed (EIO for a
// write that took nothing).
int WriteAll(int fd, iovec* iov, size_t count);
int WriteAll(int fd, std::string_view text);

// The same with `write`, called as writev(2) is, in its place: for a write
// of another kind that takes the same arrays (vmsplice, say).
template <class Write>
int WriteAllWith(int fd, iovec* iov, size_t count, Write write) {
  while (count > 0 && iov->iov_len == 0) {
    ++iov;
    --count;
  }
  while (count > 0) {
    int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
    ssize_t written = write(fd, iov, batch);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        poll(&ready, 1, -1);
        continue;
      }
      return errno;
    }
    if (written == 0) return EIO;
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return 0;
}

}  // namespace base
