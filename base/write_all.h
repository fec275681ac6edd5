// Writing all of a text to a file descriptor.
#pragma once

#include <sys/uio.h>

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

}  // namespace base
