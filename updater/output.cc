#include "updater/output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "base/write_all.h"

namespace updater {

namespace {

// A reader that has gone ends the process as SIGPIPE does by default, also
// when whoever started us left SIGPIPE ignored or blocked and the write only
// failed with EPIPE: the run stops where it is, so nothing is sent to the
// collector after output that nobody reads.
[[noreturn]] void EndByBrokenPipe() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);  // a pending SIGPIPE ends us here
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the default action of SIGPIPE ends the process
}

// Writes every byte described by `iov`, in order (the array is consumed),
// lending them to the pipe when `lend` points to true. A reader that has
// gone ends the process; any other failure loses the text.
void WriteOut(int fd, iovec* iov, size_t count, bool* lend = nullptr) {
  if (base::WriteAll(fd, iov, count, lend) == EPIPE) EndByBrokenPipe();
}

// The most a pipe may hold, as the system allows for unprivileged
// processes; 0 when it cannot be read.
int PipeMaxSize() {
  int fd = open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  int size = 0;
  if (n > 0) std::from_chars(text, text + n, size);
  return size;
}

}  // namespace

Diagnostics::Diagnostics(int fd, std::string* capture) : fd_(fd), capture_(capture) {
  if (capture_ != nullptr) return;
  struct stat st;
  bool known = fstat(fd_, &st) == 0;
  if (known && S_ISCHR(st.st_mode) && isatty(fd_)) {
    each_line_ = true;
    return;
  }
  if (known && S_ISFIFO(st.st_mode)) {
    int size = PipeMaxSize();
    if (size > 0) fcntl(fd_, F_SETPIPE_SZ, size);
    lends_ = true;
  }
  buffer_.reset(new char[kBufferSize]);
}

Diagnostics::~Diagnostics() {
  Flush();
}

void Diagnostics::Line(std::initializer_list<std::string_view> operands) {
  Put(std::span<const std::string_view>(operands.begin(), operands.size()), true, false);
}

void Diagnostics::LineOfParts(std::span<const std::string_view> parts, bool sealed) {
  Put(parts, false, sealed);
}

void Diagnostics::Put(std::span<const std::string_view> pieces, bool blanks, bool sealed) {
  // The pieces, a blank between each two when asked, and the newline.
  size_t size = 1;
  for (std::string_view piece : pieces) size += piece.size();
  if (blanks && pieces.size() > 1) size += pieces.size() - 1;

  if (capture_ != nullptr) {
    bool first = true;
    for (std::string_view piece : pieces) {
      if (blanks && !first) capture_->push_back(' ');
      capture_->append(piece);
      first = false;
    }
    capture_->push_back('\n');
    return;
  }
  if (!each_line_ && size < kLongLine) {
    if (size > kBufferSize - used_) Flush();
    char* to = buffer_.get() + used_;
    bool first = true;
    for (std::string_view piece : pieces) {
      if (blanks && !first) *to++ = ' ';
      std::memcpy(to, piece.data(), piece.size());
      to += piece.size();
      first = false;
    }
    *to++ = '\n';
    used_ = static_cast<size_t>(to - buffer_.get());
    return;
  }

  // A terminal's line, or a long one: written now, after what the buffer
  // holds, in one write. A lent line goes after the buffer has been
  // copied out, as the buffer is written over again.
  static constexpr char kBlank[] = " ";
  static constexpr char kNewline[] = "\n";
  bool lend = sealed && lends_;
  if (lend) Flush();
  std::vector<iovec> iov;
  iov.reserve(pieces.size() * 2 + 2);
  if (used_ > 0) iov.push_back({buffer_.get(), used_});
  bool first = true;
  for (std::string_view piece : pieces) {
    if (blanks && !first) iov.push_back({const_cast<char*>(kBlank), 1});
    iov.push_back({const_cast<char*>(piece.data()), piece.size()});
    first = false;
  }
  iov.push_back({const_cast<char*>(kNewline), 1});
  used_ = 0;
  WriteOut(fd_, iov.data(), iov.size(), lend ? &lends_ : nullptr);
}

void Diagnostics::Flush() {
  if (used_ == 0) return;
  iovec iov{buffer_.get(), used_};
  used_ = 0;
  WriteOut(fd_, &iov, 1);
}

void Diagnostics::Error(std::string_view text, int error_fd) {
  Flush();
  WriteText(error_fd, text);
}

void WriteText(int fd, std::string_view text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  WriteOut(fd, &iov, 1);
}

}  // namespace updater
