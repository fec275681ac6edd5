/*
 * Backs a StandardOutput with an anonymous memory file, or with /dev/null when the text isn't
 * wanted. Reading flushes the output first and then copies the file from its start; a failed
 * system call aborts the test program.
 */
#include "tests/support/captured_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

CapturedOutput::CapturedOutput() : fd_(memfd_create("captured-output", MFD_CLOEXEC)) {
  if (fd_ < 0) std::abort();
  out_ = std::make_unique<updater::StandardOutput>(fd_);
}

CapturedOutput::~CapturedOutput() {
  // Members outlive the destructor's body, so the output must go before its descriptor is closed.
  out_.reset();
  close(fd_);
}

std::string CapturedOutput::Text() {
  out_->Flush();
  struct stat st;
  if (fstat(fd_, &st) != 0) std::abort();
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    // pread leaves the file offset alone, so later writes still append.
    ssize_t n = pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  return text;
}

updater::StandardOutput& DiscardedOutput() {
  static updater::StandardOutput* out = [] {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    // Never destroyed, so that no other static's end writes into a closed one.
    return new updater::StandardOutput(fd);
  }();
  return *out;
}

}  // namespace testsupport
