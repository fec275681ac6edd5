#include "base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace base {

int WriteAll(int fd, iovec* iov, size_t count) {
  while (count > 0 && iov->iov_len == 0) {
    ++iov;
    --count;
  }
  while (count > 0) {
    int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
    ssize_t written = writev(fd, iov, batch);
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

int WriteAll(int fd, std::string_view text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  return WriteAll(fd, &iov, 1);
}

}  // namespace base
