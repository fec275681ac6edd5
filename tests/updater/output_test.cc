// Diagnostic lines: operands joined by blanks, gathered into large writes
// that keep every byte and its order (also against standard error and
// through an output that takes only part of a write at a time), each line at
// once on a terminal, a raised pipe capacity, sealed parts lent to a pipe
// (and copied where the system refuses), and the buffer's lines written on
// a stop signal.
#include "updater/output.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/support/captured_output.h"
#include "updater/sealed_text.h"

namespace {

using updater::SealedBytes;
using updater::SealedText;

// Only a store or a string literal makes sealed bytes.
static_assert(!std::is_constructible_v<SealedBytes, std::string_view>);
static_assert(!std::is_constructible_v<SealedBytes, const std::string&>);
static_assert(!std::is_constructible_v<SealedBytes, const char*>);

TEST(StandardOutput, JoinsOperandsWithSingleBlanks) {
  struct Case {
    std::initializer_list<std::string_view> operands;
    const char* line;
  } cases[] = {
      {{"No args"}, "No args\n"},
      {{"hhhh1", ""}, "hhhh1 \n"},
      {{"TEST", "package a\n"}, "TEST package a\n\n"},
      {{"AAA", "int", "<nil>", "[Count Total]"}, "AAA int <nil> [Count Total]\n"},
      {{"", ""}, " \n"},
  };
  for (const Case& c : cases) {
    testsupport::CapturedOutput captured;
    captured.out().Line(c.operands);
    EXPECT_EQ(captured.Text(), c.line);
  }
}

TEST(StandardOutput, PutsPartsOneAfterAnother) {
  testsupport::CapturedOutput captured;
  std::string_view parts[] = {"map[", "a:{a int} ", "b:{b int}", "]"};
  captured.out().LineOfParts(parts);
  captured.out().LineOfParts({});
  EXPECT_EQ(captured.Text(), "map[a:{a int} b:{b int}]\n\n");
}

// Reads everything from `fd` until its end, slowly, so that the writer
// meets a full pipe again and again.
std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, -1);
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() % (64 * 4096) == 0) usleep(1000);
  }
  return got;
}

// What is there to read on `fd` within `ms` milliseconds, without waiting
// for more.
std::string Available(int fd, int ms) {
  std::string got;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, got.empty() ? ms : 0) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(StandardOutput, LinesWaitInTheBufferAndComeOutWholeAndInOrder) {
  Pipe p;
  std::string want;
  std::string got;
  std::thread reader;
  {
    updater::StandardOutput out(p.fds[1]);
    out.Line({"hhhh1", ""});
    EXPECT_EQ(Available(p.fds[0], 50), "") << "a line was written before the buffer was full";
    want += "hhhh1 \n";
    reader = std::thread([&] { got = Drain(p.fds[0]); });
    // Lines that fill the buffer many times over, some of them long (those
    // go out with what the buffer holds), and lines of each length around
    // the one where lines stop going through the buffer.
    const size_t long_line = updater::StandardOutput::kLongLine;
    for (size_t i = 0; i < 400; i++) {
      size_t line = i % 37 == 0 ? updater::StandardOutput::kBufferSize + i : i * 97 % 20000 + 6;
      if (i >= 100 && i < 103) line = long_line - 101 + i;  // kLongLine - 1, kLongLine, + 1
      std::string text(line - 6, 'x');                      // "TEST ", the text, "\n"
      for (size_t j = 0; j < text.size(); j += 101) text[j] = static_cast<char>('a' + (i + j) % 26);
      out.Line({"TEST", text});
      want += "TEST " + text + "\n";
      if (i % 50 == 0) {
        // A line in parts, short or long, of more parts than one write takes.
        std::vector<std::string_view> parts(i % 100 == 0 ? 3000 : 20, text);
        parts.front() = "map[";
        out.LineOfParts(parts);
        want += "map[";
        for (size_t k = 1; k < parts.size(); ++k) want += text;
        want += "\n";
      }
    }
    out.Line({"map[]"});
    want += "map[]\n";
  }  // the last lines go when the output ends
  p.CloseWriter();
  reader.join();
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

// Long lines of sealed parts: 40 runs of about 3,000 bytes, and a short one.
struct SealedLines {
  SealedLines() {
    parts.push_back("map[");
    whole = "map[";
    for (int k = 0; k < 40; ++k) {
      std::string run(3000 + static_cast<size_t>(k), static_cast<char>('a' + k % 26));
      parts.push_back(store.Keep(run));
      whole += run;
    }
    parts.push_back("]");
    whole += "]";
    small = {"map[", store.Keep("a:{a int}"), "]"};
  }
  SealedText store;
  std::vector<SealedBytes> parts;
  std::string whole;
  std::vector<SealedBytes> small;
};

// Writes lines, lent ones among them, to `fd` as the run does, and returns
// what a reader must see.
std::string WriteLinesWithLentOnes(int fd) {
  SealedLines lines;
  std::string want;
  updater::StandardOutput out(fd);
  for (int i = 0; i < 60; ++i) {
    out.Line({"TEST", std::to_string(i)});
    want += "TEST " + std::to_string(i) + "\n";
    if (i % 3 == 0) {
      out.LendLine(lines.small);
      want += "map[a:{a int}]\n";
    }
    if (i % 2 == 0) {
      out.LendLine(lines.parts);
    } else {
      std::vector<std::string_view> copied;
      for (const SealedBytes& part : lines.parts) copied.push_back(part.view());
      out.LineOfParts(copied);
    }
    want += lines.whole + "\n";
    if (i % 10 == 0) {
      updater::WriteStandardError(out, "panic: " + std::to_string(i) + "\n", fd);
      want += "panic: " + std::to_string(i) + "\n";
    }
  }
  return want;
}

TEST(StandardOutput, SealedPartsLentToAPipeKeepTheirPlaceAmongTheLines) {
  // Long lines in sealed parts go to the pipe by reference, after what the
  // buffer holds and before what comes after; short ones, and lines of
  // parts that are not sealed, as any line. Blocking or not, the pipe takes
  // them in parts.
  for (bool nonblocking : {false, true}) {
    Pipe p;
    if (nonblocking) {
      ASSERT_EQ(fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
    }
    std::string got;
    std::thread reader([&] { got = Drain(p.fds[0]); });
    std::string want = WriteLinesWithLentOnes(p.fds[1]);
    p.CloseWriter();
    reader.join();
    EXPECT_TRUE(got == want) << "non-blocking " << nonblocking << ": got " << got.size()
                             << " bytes of " << want.size();
  }
}

// A filter that fails vmsplice with EPERM, as a sandbox may; every other
// call goes through.
void ForbidVmsplice() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vmsplice, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(4);
  }
}

TEST(StandardOutput, LinesThatCannotBeLentAreCopied) {
  Pipe p;
  Pipe want_pipe;  // what the child must have written, from the child
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ForbidVmsplice();
    std::string want = WriteLinesWithLentOnes(p.fds[1]);
    if (write(want_pipe.fds[1], want.data(), want.size()) != static_cast<ssize_t>(want.size())) {
      _exit(5);
    }
    _exit(0);
  }
  p.CloseWriter();
  want_pipe.CloseWriter();
  std::string got;
  std::thread reader([&] { got = Drain(p.fds[0]); });
  std::string want = Drain(want_pipe.fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  reader.join();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(want.empty());
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST(StandardOutput, OnlyALongLineIntoAPipeIsGivenAStore) {
  const size_t long_line = updater::StandardOutput::kLongLine;
  Pipe p;
  updater::StandardOutput pipe(p.fds[1]);
  EXPECT_EQ(pipe.LendingStoreFor(long_line - 1), nullptr);
  SealedText* store = pipe.LendingStoreFor(long_line);
  ASSERT_NE(store, nullptr) << "this system gives no huge pages";
  EXPECT_EQ(store->Mapped(), 0u);  // nothing mapped until a text is kept
  EXPECT_EQ(pipe.LendingStoreFor(long_line), store);

  testsupport::CapturedOutput file;  // a file in memory: no pipe
  EXPECT_EQ(file.out().LendingStoreFor(long_line), nullptr);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  updater::StandardOutput null(null_fd);
  EXPECT_EQ(null.LendingStoreFor(long_line), nullptr);
  close(null_fd);
}

TEST(StandardOutput, StandardErrorComesAfterTheLinesBeforeIt) {
  Pipe p;
  {
    updater::StandardOutput out(p.fds[1]);
    out.Line({"hhhh1", ""});
    out.Line({"hhhh2", ""});
    updater::WriteStandardError(out, "panic: x\n\n", p.fds[1]);
    out.Line({"after"});
  }
  p.CloseWriter();
  EXPECT_EQ(Drain(p.fds[0]), "hhhh1 \nhhhh2 \npanic: x\n\nafter\n");
}

TEST(StandardOutput, WritesWholeLinesThroughPartialWrites) {
  Pipe p;
  // A non-blocking pipe accepts only what fits, so long lines go out in parts.
  ASSERT_EQ(fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string text(3 << 20, 'x');
  for (size_t i = 0; i < text.size(); i += 977) text[i] = static_cast<char>('a' + i % 26);

  std::string got;
  std::thread reader([&] { got = Drain(p.fds[0]); });
  {
    updater::StandardOutput out(p.fds[1]);
    out.Line({"TEST", text});
    for (int i = 0; i < 20000; i++) out.Line({"AAA", "int", "<nil>", "[Count]"});
    out.Line({"map[]"});
    updater::WriteStandardError(out, text, p.fds[1]);
  }
  p.CloseWriter();
  reader.join();
  std::string want = "TEST " + text + "\n";
  for (int i = 0; i < 20000; i++) want += "AAA int <nil> [Count]\n";
  want += "map[]\n" + text;
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST(StandardOutput, OnATerminalEachLineIsWrittenAtOnce) {
  int controller = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(controller, 0);
  ASSERT_EQ(grantpt(controller), 0);
  ASSERT_EQ(unlockpt(controller), 0);
  int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  cfmakeraw(&mode);  // no \r before each \n
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  {
    updater::StandardOutput out(terminal);
    out.Line({"hhhh1", ""});
    EXPECT_EQ(Available(controller, 5000), "hhhh1 \n");
    out.Line({"TEST", "package a\n"});
    EXPECT_EQ(Available(controller, 5000), "TEST package a\n\n");
  }
  close(terminal);
  close(controller);
}

TEST(StandardOutput, RaisesAPipesCapacityToTheSystemsLimit) {
  int limit = 0;
  FILE* f = fopen("/proc/sys/fs/pipe-max-size", "r");
  if (f == nullptr) GTEST_SKIP() << "no /proc/sys/fs/pipe-max-size";
  ASSERT_EQ(fscanf(f, "%d", &limit), 1);
  fclose(f);
  Pipe p;
  ASSERT_LT(fcntl(p.fds[1], F_GETPIPE_SZ), limit) << "the pipe is already as large as it may be";
  updater::StandardOutput out(p.fds[1]);
  EXPECT_EQ(fcntl(p.fds[1], F_GETPIPE_SZ), limit);
}

TEST(StandardOutput, ClosedOutputLosesTheLineQuietly) {
  updater::StandardOutput out(1000);  // no such descriptor
  out.Line({"hhhh1", ""});
  out.Flush();
  updater::WriteStandardError(out, "panic: x\n", 1000);
}

// How whoever started the process left SIGPIPE.
enum class Sigpipe { kDefault, kIgnored, kBlocked };

// What goes to the pipe whose reader has gone.
enum class Written { kLine, kLentLine, kText };

// In a child of the test: sets SIGPIPE up as `how`, then writes `what` to a
// pipe whose reader has gone.
void WriteToGoneReader(Sigpipe how, Written what) {
  if (how == Sigpipe::kIgnored) signal(SIGPIPE, SIG_IGN);
  if (how == Sigpipe::kBlocked) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
  }
  int fds[2];
  if (pipe(fds) != 0) _exit(3);
  close(fds[0]);
  if (what == Written::kLine) {
    updater::StandardOutput out(fds[1]);
    out.Line({"map[]"});
    out.Flush();
  } else if (what == Written::kLentLine) {
    SealedText store;
    SealedBytes parts[] = {store.Keep(std::string(updater::StandardOutput::kLongLine, 'x'))};
    updater::StandardOutput out(fds[1]);
    out.LendLine(parts);
  } else {
    updater::WriteText(fds[1], "panic: x\n");
  }
  _exit(0);  // the write above must not come back
}

TEST(StandardOutput, GoneReaderEndsTheProcessBySigpipeHoweverItIsSetUp) {
  for (Sigpipe how : {Sigpipe::kDefault, Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    for (Written what : {Written::kLine, Written::kLentLine, Written::kText}) {
      EXPECT_EXIT(WriteToGoneReader(how, what), testing::KilledBySignal(SIGPIPE), "")
          << "SIGPIPE set up as " << static_cast<int>(how) << ", written "
          << static_cast<int>(what);
    }
  }
}

// ---- Stop signals ----

// In a child of the test: lines into the pipe `fd` that wait in the buffer,
// then `sig` as someone outside would send it.
[[noreturn]] void StopWithLinesInTheBuffer(int fd, int sig) {
  updater::StandardOutput out(fd);
  out.WriteLinesOnStopSignals();
  out.Line({"hhhh1", ""});
  out.Line({"TEST", "package a\n"});
  kill(getpid(), sig);
  out.Line({"after the signal"});
  out.Flush();
  _exit(0);
}

TEST(StandardOutput, AStopSignalWritesTheBuffersLinesAndEndsTheProcessByIt) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Pipe p;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) StopWithLinesInTheBuffer(p.fds[1], sig);
    p.CloseWriter();
    std::string got = Drain(p.fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "signal " << sig << ": " << status;
    EXPECT_EQ(got, "hhhh1 \nTEST package a\n\n") << "signal " << sig;
  }
}

// A signal that whoever started the process ignored stays ignored, as
// nohup(1) means it.
TEST(StandardOutput, AnIgnoredStopSignalStaysIgnored) {
  Pipe p;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGHUP, SIG_IGN);
    StopWithLinesInTheBuffer(p.fds[1], SIGHUP);
  }
  p.CloseWriter();
  std::string got = Drain(p.fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "hhhh1 \nTEST package a\n\nafter the signal\n");
}

}  // namespace
