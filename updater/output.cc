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

// Hands every byte described by `iov` (the array is consumed) to the pipe
// `fd` by reference (vmsplice): its reader copies them out of our pages,
// which must therefore stay as they are for good (updater/sealed_text.h).
// Where the system refuses that (not a pipe, or a sandbox that forbids the
// call), sets `*refused` and copies the rest. Returns 0, or the error
// number of the write that failed.
int LendAll(int fd, iovec* iov, size_t count, bool* refused) {
  return base::WriteAllWith(fd, iov, count, [refused](int to, const iovec* parts, int n) {
    if (!*refused) {
      ssize_t lent = vmsplice(to, parts, static_cast<size_t>(n), 0);
      if (lent >= 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ||
          errno == EPIPE) {
        return lent;
      }
      *refused = true;
    }
    return writev(to, parts, n);
  });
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

// The output whose lines a stop signal writes.
StandardOutput* stop_signal_output = nullptr;

}  // namespace

StandardOutput::StandardOutput(int fd) : fd_(fd) {
  struct stat st;
  bool known = fstat(fd_, &st) == 0;
  if (known && S_ISCHR(st.st_mode) && isatty(fd_)) {
    each_line_ = true;
    return;
  }
  if (known && S_ISFIFO(st.st_mode)) {
    int size = PipeMaxSize();
    if (size > 0) fcntl(fd_, F_SETPIPE_SZ, size);
    pipe_ = true;
    lending_ = Lending::kUnknown;  // asked once a line is long enough
  }
  buffer_.reset(new char[kBufferSize]);
}

StandardOutput::~StandardOutput() {
  Flush();
  if (stop_signal_output == this) stop_signal_output = nullptr;
}

void StandardOutput::Line(std::initializer_list<std::string_view> operands) {
  Put(std::span<const std::string_view>(operands.begin(), operands.size()), true, false);
}

void StandardOutput::LineOfParts(std::span<const std::string_view> parts) {
  Put(parts, false, false);
}

void StandardOutput::LendLine(std::span<const SealedBytes> parts) {
  std::vector<std::string_view> pieces;
  pieces.reserve(parts.size());
  for (const SealedBytes& part : parts) pieces.push_back(part.view());
  Put(pieces, false, true);
}

SealedText* StandardOutput::LendingStoreFor(size_t bytes) {
  return bytes >= kLongLine && Lends() ? &store_ : nullptr;
}

bool StandardOutput::Lends() {
  // Sealed copies cost fresh memory, which pays only in huge pages.
  if (lending_ == Lending::kUnknown) {
    lending_ = SealedText::HugeBlocks() ? Lending::kYes : Lending::kNo;
  }
  return lending_ == Lending::kYes;
}

void StandardOutput::Put(std::span<const std::string_view> pieces, bool blanks, bool sealed) {
  // The pieces, a blank between each two when asked, and the newline.
  size_t size = 1;
  for (std::string_view piece : pieces) size += piece.size();
  if (blanks && pieces.size() > 1) size += pieces.size() - 1;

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
    committed_.store(used_, std::memory_order_release);
    return;
  }
  // A terminal's line, or a long one: written now, after what the buffer
  // holds, in one write. A lent line goes after the buffer has been
  // copied out, as the buffer is written over again.
  static constexpr char kBlank[] = " ";
  static constexpr char kNewline[] = "\n";
  bool lend = sealed && Lends();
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
  Write(iov.data(), iov.size(), lend);
}

void StandardOutput::Write(iovec* iov, size_t count, bool lend) {
  // While the write is under way its bytes are out or going: a stop signal
  // writes nothing more, and the buffer is free again only afterwards.
  writing_.store(true, std::memory_order_release);
  bool refused = false;
  int error = lend ? LendAll(fd_, iov, count, &refused) : base::WriteAll(fd_, iov, count);
  used_ = 0;
  committed_.store(0, std::memory_order_release);
  writing_.store(false, std::memory_order_release);
  if (refused) lending_ = Lending::kNo;
  if (error == EPIPE) EndByBrokenPipe();
}

void StandardOutput::Flush() {
  if (used_ == 0) return;
  iovec iov{buffer_.get(), used_};
  Write(&iov, 1, false);
}

void StandardOutput::WriteLinesOnStopSignals() {
  stop_signal_output = this;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = &StandardOutput::OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The default action comes back as the handler starts, and the signal
    // is not held while it runs, so raising it again ends the process.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &action, nullptr);
  }
}

// Only what a signal handler may do: plain writes of the buffer's complete
// lines, then the signal again. A reader that has gone ends nothing here:
// the process is to end by the signal it got.
void StandardOutput::OnStopSignal(int sig) {
  StandardOutput* out = stop_signal_output;
  if (out != nullptr && !out->writing_.load(std::memory_order_acquire)) {
    signal(SIGPIPE, SIG_IGN);
    const char* from = out->buffer_.get();
    size_t left = out->committed_.load(std::memory_order_acquire);
    while (left > 0) {
      ssize_t written = write(out->fd_, from, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      from += written;
      left -= static_cast<size_t>(written);
    }
  }
  raise(sig);
}

void WriteText(int fd, std::string_view text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  if (base::WriteAll(fd, &iov, 1) == EPIPE) EndByBrokenPipe();
}

void WriteStandardError(StandardOutput& out, std::string_view text, int error_fd) {
  out.Flush();
  WriteText(error_fd, text);
}

}  // namespace updater
