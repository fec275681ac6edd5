#include "updater/output.h"

#include <errno.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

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

// Writes every byte described by `iov`, in order (the array is consumed).
// A reader that has gone ends the process; any other failure loses the text.
void WriteOut(int fd, iovec* iov, size_t count) {
  if (base::WriteAll(fd, iov, count) == EPIPE) EndByBrokenPipe();
}

}  // namespace

void Diagnostics::Line(std::initializer_list<std::string_view> operands) {
  static constexpr char kBlank[] = " ";
  static constexpr char kNewline[] = "\n";
  if (capture != nullptr) {
    bool first = true;
    for (std::string_view operand : operands) {
      if (!first) capture->push_back(' ');
      capture->append(operand);
      first = false;
    }
    capture->push_back('\n');
    return;
  }
  std::vector<iovec> iov;
  iov.reserve(operands.size() * 2 + 1);
  for (std::string_view operand : operands) {
    if (!iov.empty()) iov.push_back({const_cast<char*>(kBlank), 1});
    iov.push_back({const_cast<char*>(operand.data()), operand.size()});
  }
  iov.push_back({const_cast<char*>(kNewline), 1});
  WriteOut(fd, iov.data(), iov.size());
}

void WriteText(int fd, std::string_view text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  WriteOut(fd, &iov, 1);
}

}  // namespace updater
