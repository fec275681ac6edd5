// Running the built programs as child processes: the tool itself, to check
// its output and exit status exactly, and the development collector, which
// keeps running in the background while a test talks to it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct Result {
  int status = -1;  // exit status, or 128 + the signal that ended the process
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs `argv` (argv[0] is the program's path, and its name as invoked) with
// `stdin_text` on standard input, in the folder `cwd` (empty: the current
// one), and waits for it to end. A program still running after
// `timeout_seconds` is killed; its status is then 128 + SIGKILL.
Result Run(const std::vector<std::string>& argv, const std::string& stdin_text = "",
           int timeout_seconds = 60, const std::string& cwd = "");

// How a child finds SIGPIPE when it starts: at its default action, as every
// other signal, or left ignored or blocked, as a shell or a CI runner may
// leave it.
enum class Sigpipe { kDefault, kIgnored, kBlocked };

// What a child gets besides its standard streams and the test's environment.
struct SpawnExtras {
  std::vector<std::string> env;  // NAME=VALUE entries added to the environment
  int pass_fd = -1;              // a descriptor the child gets as its descriptor 3
  bool own_group = false;        // the child leads a process group of its own
};

// The descriptor number under which SpawnExtras::pass_fd reaches the child.
inline constexpr int kPassedFd = 3;

// Starts `argv` in the folder `cwd` (empty: the current one) with `in`,
// `out` and `err` as its standard streams (`in` -1: /dev/null). Every signal
// but SIGPIPE has its default action and is unblocked, so that what the test
// process ignores or blocks does not leak into the program under test.
// posix_spawn does not run fork handlers, which matters while a gRPC server
// runs in this process. Aborts the test program when the start fails.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int in, int out, int err,
            Sigpipe sigpipe = Sigpipe::kDefault, const SpawnExtras& extras = {});

// Waits up to `timeout_seconds` for `pid` to end, then kills it; the wait
// status as waitpid gives it.
int WaitFor(pid_t pid, int timeout_seconds = 30);

// FU_BINARY_DIR "/" name: a program of the build.
std::string Binary(const char* name);

// A program left running in the background, its standard input closed.
struct Child {
  pid_t pid = -1;
  int out = -1;         // read end of its standard output
  int err = -1;         // read end of its standard error
  std::string pending;  // standard output read but not yet taken as a line
};

Child Start(const std::vector<std::string>& argv, const std::string& cwd = "");

// The next line of the child's standard output, without its newline; empty
// when the output ends or no full line comes within `timeout_seconds`.
std::string ReadLine(Child& child, int timeout_seconds = 30);

// Sends `signal` to the child, collects the rest of its output, and waits
// for it to end (killing it after `timeout_seconds`).
Result Finish(Child& child, int signal, int timeout_seconds = 30);

}  // namespace testsupport
