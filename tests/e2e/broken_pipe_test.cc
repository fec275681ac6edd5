// A reader of the tool's output that goes away ends the run by SIGPIPE, as
// in `field-updater ... | head -1`, also when whoever started the tool left
// SIGPIPE ignored or blocked (a shell or a CI runner may): the run stops
// there, and the collector never gets the Modify call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"
#include "tests/support/subprocess.h"

namespace e2e {
namespace {

using testsupport::Sigpipe;

// Reads from `fd` until `bytes` have come, the output ends, or 30 s pass.
std::string ReadSome(int fd, size_t bytes) {
  std::string got;
  char buffer[4096];
  while (got.size() < bytes) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// More than any pipe holds: the tool raises its standard output's pipe to
// the system's limit.
size_t LargerThanAnyPipe() {
  size_t limit = 1 << 20;
  if (FILE* f = fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (fscanf(f, "%zu", &limit) != 1) limit = 1 << 20;
    fclose(f);
  }
  return 4 * std::max<size_t>(limit, 1 << 20);
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

class BrokenPipeTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(collector_.Start());
    // A first file whose "TEST" line cannot fit into a pipe, even one raised
    // to the system's limit, so that the tool is still writing it when the
    // reader goes; a second file with a field, which a run that went on
    // would send.
    Write("big.go", "package a\n\n// " + std::string(LargerThanAnyPipe(), 'x') + "\n");
    Write("user.go", "package a\n\ntype InfoLogin struct {\n\tUser string\n}\n");
  }

  testsupport::H2Peer collector_;
};

TEST_F(BrokenPipeTest, ReaderOfStandardOutputGoesMidRun) {
  for (Sigpipe how : {Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    SCOPED_TRACE(how == Sigpipe::kIgnored ? "SIGPIPE ignored" : "SIGPIPE blocked");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = testsupport::Spawn({program_, "-host", collector_.Address(), "big.go", "user.go"},
                                   dir_, -1, out[1], err, how);
    close(out[1]);
    close(err);
    ASSERT_GT(pid, 0);
    // The reader takes the lines up to the first file's text and a part of
    // it, then goes.
    std::string got = ReadSome(out[0], 256 << 10);
    close(out[0]);
    int status = testsupport::WaitFor(pid);

    EXPECT_NE(got.find("READY\nTEST package a\n"), std::string::npos) << got.substr(0, 200);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << Describe(status);
  }
  // Both runs fetched the catalogue; neither sent its additions.
  EXPECT_EQ(CallsTo(collector_), (std::vector<std::string>{kGetFields, kGetFields}));
}

TEST_F(BrokenPipeTest, ReaderOfStandardErrorGoneBeforeAFailure) {
  for (Sigpipe how : {Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    SCOPED_TRACE(how == Sigpipe::kIgnored ? "SIGPIPE ignored" : "SIGPIPE blocked");
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(err[0]);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid =
        testsupport::Spawn({program_, "-host", collector_.Address(), "user.go", "missing.go"}, dir_,
                           -1, out, err[1], how);
    close(err[1]);
    close(out);
    ASSERT_GT(pid, 0);
    int status = testsupport::WaitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << Describe(status);
  }
  EXPECT_EQ(CallsTo(collector_), (std::vector<std::string>{kGetFields, kGetFields}));
}

}  // namespace
}  // namespace e2e
