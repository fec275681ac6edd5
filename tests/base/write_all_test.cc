// Writing all of a text: every byte in order through partial writes, copied
// or lent to a pipe, and lending that falls back to copying where the
// output is no pipe.
#include "base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/sealed_text.h"
#include "tests/support/scratch_dir.h"

namespace {

// Pieces of many sizes, more of them than one write takes, kept sealed so
// that they may be lent.
struct Pieces {
  Pieces() {
    for (size_t k = 0; k < 2500; ++k) {
      std::string text(k * 131 % 7000, static_cast<char>('a' + k % 26));
      std::string_view kept = store.Keep(text);
      iov.push_back({const_cast<char*>(kept.data()), kept.size()});
      want += text;
    }
  }
  base::SealedText store;
  std::vector<iovec> iov;
  std::string want;
};

TEST(WriteAll, EveryByteInOrderIntoAPipeCopiedOrLentBlockingOrNot) {
  for (bool lend : {false, true}) {
    for (bool nonblocking : {false, true}) {
      Pieces pieces;
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      if (nonblocking) {
        ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
      }
      std::string got;
      std::thread reader([&] { got = testsupport::ReadToEnd(fds[0]); });
      bool lending = lend;
      EXPECT_EQ(base::WriteAll(fds[1], pieces.iov.data(), pieces.iov.size(), &lending), 0);
      EXPECT_EQ(lending, lend);
      close(fds[1]);
      reader.join();
      close(fds[0]);
      EXPECT_TRUE(got == pieces.want) << "lend " << lend << ", non-blocking " << nonblocking
                                      << ": got " << got.size() << " of " << pieces.want.size();
    }
  }
}

TEST(WriteAll, LendingToAFileCopiesInstead) {
  testsupport::ScratchDir dir;
  Pieces pieces;
  int fd = open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  bool lending = true;
  EXPECT_EQ(base::WriteAll(fd, pieces.iov.data(), pieces.iov.size(), &lending), 0);
  EXPECT_FALSE(lending);
  close(fd);
  EXPECT_TRUE(dir.Read("out") == pieces.want);
}

TEST(WriteAll, AGoneReaderIsEpipeLentOrCopied) {
  signal(SIGPIPE, SIG_IGN);
  for (bool lend : {false, true}) {
    Pieces pieces;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    bool lending = lend;
    EXPECT_EQ(base::WriteAll(fds[1], pieces.iov.data(), pieces.iov.size(), &lending), EPIPE);
    EXPECT_EQ(lending, lend);
    close(fds[1]);
  }
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
