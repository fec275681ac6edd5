// Lines are out before every wait: a run whose standard output has no
// reader ends by SIGPIPE before it calls the collector, and a run stopped
// from outside (SIGTERM, SIGINT, SIGHUP) while it waits, on a collector that
// never answers or on a FIFO that no one writes, has written every line
// before it dies by that signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"
#include "tests/support/subprocess.h"

namespace e2e {
namespace {

using testsupport::Sigpipe;

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Waits until `ready` holds, for up to 60 s: it takes milliseconds, or
// seconds on a loaded machine.
template <class Ready>
bool WaitUntil(Ready ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether process `pid` waits in open(2): the first field of its
// /proc/PID/syscall is the number of the call it is in.
bool WaitsInOpen(pid_t pid) {
  std::string syscall = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  return syscall.starts_with(std::to_string(SYS_openat) + " ");
}

class StopSignals : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    Write("a.go", "package a\n\ntype InfoLogin struct {\n\tUser string\n}\n");
  }
  // Starts the tool with `paths` against `collector`, its standard output
  // into the file out.txt.
  pid_t StartTool(const testsupport::H2Peer& collector, const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {program_, "-host", collector.Address()};
    argv.insert(argv.end(), paths.begin(), paths.end());
    int out = open(Path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = testsupport::Spawn(argv, dir_, -1, out, err);
    close(out);
    close(err);
    return pid;
  }
};

TEST_F(StopSignals, ARunWithoutAReaderEndsBeforeItCallsTheCollector) {
  testsupport::H2Peer collector;
  ASSERT_TRUE(collector.Start());
  for (Sigpipe how : {Sigpipe::kDefault, Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = testsupport::Spawn({program_, "-host", collector.Address(), "a.go"}, dir_, -1,
                                   out[1], err, how);
    close(out[1]);
    close(err);
    ASSERT_GT(pid, 0);
    int status = testsupport::WaitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << Describe(status);
  }
  EXPECT_EQ(collector.Connections(), 0);
}

TEST_F(StopSignals, ARunStoppedWhileItWaitsForTheCollectorHasWrittenItsLines) {
  // The collector takes the connection and the call, and never answers.
  testsupport::H2Peer collector;
  collector.answer = [](const testsupport::PeerRequest&) {
    testsupport::PeerReply reply;
    reply.stall = true;
    return reply;
  };
  ASSERT_TRUE(collector.Start());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    size_t before = collector.Requests().size();
    pid_t pid = StartTool(collector, {"a.go"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return collector.Requests().size() > before; }));
    kill(pid, sig);
    int status = testsupport::WaitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << Describe(status);
    EXPECT_EQ(testsupport::ReadFile(Path("out.txt")),
              "hhhh1 \nhhhh2 " + collector.Address() + "\nCONNECTING\n");
  }
}

TEST_F(StopSignals, ARunStoppedWhileItWaitsForAFileWritesTheLinesItHolds) {
  // The first file's lines wait in the buffer while the run waits for a
  // writer of the FIFO that it is to read next.
  testsupport::H2Peer collector;
  ASSERT_TRUE(collector.Start());
  ASSERT_EQ(mkfifo(Path("pipe.go").c_str(), 0600), 0);
  pid_t pid = StartTool(collector, {"a.go", "pipe.go"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return WaitsInOpen(pid); }));
  kill(pid, SIGTERM);
  int status = testsupport::WaitFor(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(status);
  std::string out = testsupport::ReadFile(Path("out.txt"));
  EXPECT_TRUE(
      out.ends_with("READY\nTEST package a\n\ntype InfoLogin struct {\n\tUser string\n}\n\n"
                    "AAA string <nil> [User]\nmap[CtxUser:{CtxUser string}]\n"))
      << out;
  EXPECT_EQ(CallsTo(collector), std::vector<std::string>{kGetFields});
}

}  // namespace
}  // namespace e2e
