/*
 * Starts programs with posix_spawn, carries their standard streams over pipes and turns the way
 * they ended into one number. Run does this in one go: Spawn, then Pump until both outputs end,
 * then WaitUntil for the status. Start and Finish split the same path in two, and ReadLine takes
 * lines from the running child in between. A descriptor variable holds -1 once closed, which is
 * how these functions know which streams are still open. A failed pipe or start aborts the test
 * program.
 */
#include "tests/support/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace testsupport {

namespace {

// Reports errno, so it must be called before anything else changes it.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "subprocess: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// The monotonic clock keeps deadlines right when the system's time is set; its values only mean
// something compared with each other.
int64_t NowMillis() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of the child, which gets only the copies Spawn makes.
  // Otherwise a child would hold the writing end of its own input and never see it end.
  if (pipe2(fds, O_CLOEXEC) != 0) Die("pipe2");
  return {fds[0], fds[1]};
}

// Takes the variable by reference and leaves -1 in it, so closing twice does nothing the second
// time.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writing to a child that has closed its input then fails with EPIPE instead of ending the test
// program. The setting holds for the whole process and is made once.
void IgnoreSigpipe() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Feeds `input` to `in` and collects `out` and `err` until both end. At
// `deadline` the process is killed; the loop then goes on until its streams
// close. Returns whether the deadline passed.
bool Pump(pid_t pid, int& in, const std::string& input, int& out, std::string& out_text, int& err,
          std::string& err_text, int64_t deadline) {
  size_t written = 0;
  bool killed = false;
  // With nothing to write, the end is closed at once so the child finds its input ended.
  if (in >= 0 && input.empty()) CloseFd(in);
  // Only the outputs keep the loop going: a child that closes both without reading its input does
  // not hold it up.
  while (out >= 0 || err >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    // Before the kill, the wait is what is left until the deadline. After it, one second without
    // any output ends the loop.
    int wait = killed ? 1000 : static_cast<int>(std::max<int64_t>(0, deadline - NowMillis()));
    int ready = poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Die("poll");
    }
    if (ready == 0) {
      if (killed) break;  // the streams are held open by someone else
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      // A hangup or error sets revents even without POLLIN. The read below then returns 0 or
      // fails, and that closes the stream.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in) {
        ssize_t w = write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) CloseFd(in);
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (fds[i].fd == out ? out_text : err_text).append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        CloseFd(fds[i].fd == out ? out : err);
      }
    }
  }
  // Still open when the outputs ended before the input was written.
  CloseFd(in);
  return killed;
}

// Waits for `pid` to end, killing it at `deadline`; the wait status.
int WaitUntil(pid_t pid, int64_t deadline) {
  int status = 0;
  // Looks every 2 ms without blocking, so the deadline can be checked between looks.
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Die("waitpid");
    if (NowMillis() > deadline) {
      kill(pid, SIGKILL);
      // Puts the deadline out of reach, so the kill is sent once; the loop then goes on until the
      // child has been reaped.
      deadline = INT64_MAX;
    }
    usleep(2000);
  }
  return status;
}

// The exit status, or 128 + the signal that ended the process.
int ExitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // SIGKILL is 9, so a child killed at its deadline gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int in, int out, int err,
            Sigpipe sigpipe, const SpawnExtras& extras) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The child carries out these actions in order. `out` must therefore not be 0, nor `err` 0 or 1,
  // or an earlier step would overwrite it before it is copied.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // A descriptor duplicated onto itself loses its close-on-exec flag too.
  if (extras.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extras.pass_fd, kPassedFd);
  // The folder changes before the program is started, so a relative argv[0] is looked up from
  // `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // A signal ignored here stays ignored in the child unless it is reset.
  if (sigpipe == Sigpipe::kIgnored) IgnoreSigpipe();
  sigset_t defaults, mask;
  // Begins with every signal reset and none blocked; the two special cases below change SIGPIPE
  // alone.
  sigfillset(&defaults);
  sigemptyset(&mask);
  if (sigpipe == Sigpipe::kIgnored) sigdelset(&defaults, SIGPIPE);
  if (sigpipe == Sigpipe::kBlocked) sigaddset(&mask, SIGPIPE);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (extras.own_group) {
    // Group 0 means a new group numbered by the child's own pid, so a signal sent to -pid reaches
    // its descendants in that group too.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // An added entry takes the place of the test's own of the same name.
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    // The names are compared with their '='. Adding PATH=/x replaces an inherited PATH=/bin but
    // leaves PATHS=/y alone.
    bool replaced =
        std::any_of(extras.env.begin(), extras.env.end(), [&](const std::string& added) {
          return text.substr(0, text.find('=') + 1) == added.substr(0, added.find('=') + 1);
        });
    if (!replaced) env.push_back(*entry);
  }
  for (const std::string& entry : extras.env) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  pid_t pid;
  int error = posix_spawn(&pid, argv.at(0).c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // posix_spawn returns its error number rather than setting errno, which Die reads.
    errno = error;
    Die(("posix_spawn " + argv[0]).c_str());
  }
  return pid;
}

int WaitFor(pid_t pid, int timeout_seconds) {
  return WaitUntil(pid, NowMillis() + int64_t{timeout_seconds} * 1000);
}

Result Run(const std::vector<std::string>& argv, const std::string& stdin_text, int timeout_seconds,
           const std::string& cwd) {
  IgnoreSigpipe();
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  pid_t pid = Spawn(argv, cwd, in.read, out.write, err.write);
  // The child has its own copies by now. If the writing ends stayed open here, the outputs would
  // never end and Pump would wait for the deadline.
  CloseFd(in.read);
  CloseFd(out.write);
  CloseFd(err.write);

  Result result;
  // Pump and WaitUntil share this deadline, so a child that closes its outputs but runs on gets no
  // second timeout.
  int64_t deadline = NowMillis() + int64_t{timeout_seconds} * 1000;
  Pump(pid, in.write, stdin_text, out.read, result.out, err.read, result.err, deadline);
  // Pump leaves these open when it gives up on streams that something else still holds.
  CloseFd(out.read);
  CloseFd(err.read);
  result.status = ExitStatus(WaitUntil(pid, deadline));
  return result;
}

std::string Binary(const char* name) {
  return std::string(FU_BINARY_DIR) + "/" + name;
}

Child Start(const std::vector<std::string>& argv, const std::string& cwd) {
  IgnoreSigpipe();
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  Child child;
  child.pid = Spawn(argv, cwd, in.read, out.write, err.write);
  CloseFd(in.read);
  // Nothing will be written, so a child that reads its input finds the end at once.
  CloseFd(in.write);
  CloseFd(out.write);
  CloseFd(err.write);
  child.out = out.read;
  child.err = err.read;
  return child;
}

// Text after the last newline stays in `pending` for Finish to return. An empty result may also be
// a blank line. Standard error is not read here, so a child that fills that pipe blocks until
// Finish drains it.
std::string ReadLine(Child& child, int timeout_seconds) {
  int64_t deadline = NowMillis() + int64_t{timeout_seconds} * 1000;
  for (;;) {
    size_t end = child.pending.find('\n');
    if (end != std::string::npos) {
      std::string line = child.pending.substr(0, end);
      child.pending.erase(0, end + 1);
      return line;
    }
    if (child.out < 0) return "";
    int64_t left = deadline - NowMillis();
    if (left <= 0) return "";
    pollfd ready{child.out, POLLIN, 0};
    // On a timeout or an interrupted poll the top of the loop checks the time again.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t r = read(child.out, buffer, sizeof buffer);
    if (r > 0) {
      child.pending.append(buffer, static_cast<size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      CloseFd(child.out);
    }
  }
}

Result Finish(Child& child, int signal, int timeout_seconds) {
  Result result;
  // Lines that ReadLine has already handed out are not part of the result.
  result.out = std::move(child.pending);
  // kill with pid -1 would signal every process it may reach, hence the check.
  if (child.pid > 0) kill(child.pid, signal);
  int64_t deadline = NowMillis() + int64_t{timeout_seconds} * 1000;
  int no_input = -1;
  Pump(child.pid, no_input, "", child.out, result.out, child.err, result.err, deadline);
  CloseFd(child.out);
  CloseFd(child.err);
  result.status = child.pid > 0 ? ExitStatus(WaitUntil(child.pid, deadline)) : -1;
  // A second Finish then sends no signal and gives status -1.
  child.pid = -1;
  return result;
}

}  // namespace testsupport
