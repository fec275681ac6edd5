// A reader of the tool's output that goes away ends the run by SIGPIPE, as
// in `field-updater ... | head -1`, also when whoever started the tool left
// SIGPIPE ignored or blocked (a shell or a CI runner may): the run stops
// there, and the collector never gets the Modify call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fake_collector.h"

extern char** environ;

namespace e2e {
namespace {

const char kGetFields[] = "/sorrelin.Sorrelin/GetFields";

enum class Sigpipe { kIgnored, kBlocked };

// Starts `argv` in `cwd` with `out` and `err` as its standard output and
// error and SIGPIPE left ignored or blocked; every other signal has its
// default action and is unblocked.
pid_t SpawnWith(Sigpipe how, const std::vector<std::string>& argv, const std::string& cwd, int out,
                int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // An ignored signal stays ignored in the child unless it is reset here.
  signal(SIGPIPE, SIG_IGN);
  sigset_t defaults, mask;
  sigfillset(&defaults);
  sigemptyset(&mask);
  if (how == Sigpipe::kIgnored) sigdelset(&defaults, SIGPIPE);
  if (how == Sigpipe::kBlocked) sigaddset(&mask, SIGPIPE);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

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

// Waits up to 30 s for `pid` to end, then kills it; the wait status.
int WaitFor(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  return status;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

class BrokenPipeTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    collector_.Start();
    // A first file whose "TEST" line cannot fit into a pipe, so that the
    // tool is still writing it when the reader goes; a second file with a
    // field, which a run that went on would send.
    Write("big.go", "package a\n\n// " + std::string(1 << 20, 'x') + "\n");
    Write("user.go", "package a\n\ntype InfoLogin struct {\n\tUser string\n}\n");
  }

  testsupport::FakeCollector collector_;
};

TEST_F(BrokenPipeTest, ReaderOfStandardOutputGoesMidRun) {
  for (Sigpipe how : {Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    SCOPED_TRACE(how == Sigpipe::kIgnored ? "SIGPIPE ignored" : "SIGPIPE blocked");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = SpawnWith(how, {program_, "-host", collector_.Address(), "big.go", "user.go"}, dir_,
                          out[1], err);
    close(out[1]);
    close(err);
    ASSERT_GT(pid, 0);
    // The reader takes the lines up to the first file's text and a part of
    // it, then goes.
    std::string got = ReadSome(out[0], 256 << 10);
    close(out[0]);
    int status = WaitFor(pid);

    EXPECT_NE(got.find("READY\nTEST package a\n"), std::string::npos) << got.substr(0, 200);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << Describe(status);
  }
  // Both runs fetched the catalogue; neither sent its additions.
  EXPECT_EQ(collector_.MethodsCalled(), (std::vector<std::string>{kGetFields, kGetFields}));
}

TEST_F(BrokenPipeTest, ReaderOfStandardErrorGoneBeforeAFailure) {
  for (Sigpipe how : {Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    SCOPED_TRACE(how == Sigpipe::kIgnored ? "SIGPIPE ignored" : "SIGPIPE blocked");
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(err[0]);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = SpawnWith(how, {program_, "-host", collector_.Address(), "user.go", "missing.go"},
                          dir_, out, err[1]);
    close(err[1]);
    close(out);
    ASSERT_GT(pid, 0);
    int status = WaitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << Describe(status);
  }
  EXPECT_EQ(collector_.MethodsCalled(), (std::vector<std::string>{kGetFields, kGetFields}));
}

}  // namespace
}  // namespace e2e
