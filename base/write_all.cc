/*
 * Hands the buffers to WriteAllWith together with writev, a single text as one iovec.
 */
#include "base/write_all.h"

#include <unistd.h>

namespace base {

int WriteAll(int fd, iovec* iov, size_t count) {
  return WriteAllWith(fd, iov, count, writev);
}

int WriteAll(int fd, std::string_view text) {
  // iov_base is not const, though writev only reads through it.
  iovec iov{const_cast<char*>(text.data()), text.size()};
  return WriteAll(fd, &iov, 1);
}

}  // namespace base
