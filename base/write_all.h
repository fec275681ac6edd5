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
//
// When `lend` points to true and `fd` is a pipe, the bytes are handed to the
// pipe by reference (vmsplice) rather than copied, and its reader copies
// them out of our pages. They must then stay as they are for good (see
// base/sealed_text.h). Where the system refuses that, *lend is set to false
// and the rest is copied.
int WriteAll(int fd, iovec* iov, size_t count, bool* lend = nullptr);
int WriteAll(int fd, std::string_view text);

}  // namespace base
