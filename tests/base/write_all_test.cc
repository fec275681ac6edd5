// Writing all of a text: every byte in order through partial writes, into
// a pipe that blocks or not, and a reader that has gone.
#include "base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

// Pieces of many sizes, more of them than one write takes.
struct Pieces {
  Pieces() {
    texts.reserve(2500);
    for (size_t k = 0; k < 2500; ++k) {
      texts.emplace_back(k * 131 % 7000, static_cast<char>('a' + k % 26));
      iov.push_back({texts.back().data(), texts.back().size()});
      want += texts.back();
    }
  }
  std::vector<std::string> texts;
  std::vector<iovec> iov;
  std::string want;
};

TEST(WriteAll, EveryByteInOrderIntoAPipeBlockingOrNot) {
  for (bool nonblocking : {false, true}) {
    Pieces pieces;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    if (nonblocking) {
      ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    }
    std::string got;
    std::thread reader([&] { got = testsupport::ReadToEnd(fds[0]); });
    EXPECT_EQ(base::WriteAll(fds[1], pieces.iov.data(), pieces.iov.size()), 0);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(got == pieces.want)
        << "non-blocking " << nonblocking << ": got " << got.size() << " of " << pieces.want.size();
  }
}

TEST(WriteAll, AGoneReaderIsEpipe) {
  signal(SIGPIPE, SIG_IGN);
  Pieces pieces;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  EXPECT_EQ(base::WriteAll(fds[1], pieces.iov.data(), pieces.iov.size()), EPIPE);
  close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
