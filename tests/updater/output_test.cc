// Diagnostic lines: operands joined by blanks, gathered into large writes
// that keep every byte and its order (also against standard error and
// through an output that takes only part of a write at a time), each line at
// once on a terminal, a raised pipe capacity, and sealed parts lent to a
// pipe.
#include "updater/output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/sealed_text.h"

namespace {

TEST(Diagnostics, JoinsOperandsWithSingleBlanks) {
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
    std::string captured;
    updater::Diagnostics out(-1, &captured);
    out.Line(c.operands);
    EXPECT_EQ(captured, c.line);
  }
}

TEST(Diagnostics, PutsPartsOneAfterAnother) {
  std::string captured;
  updater::Diagnostics out(-1, &captured);
  std::string_view parts[] = {"map[", "a:{a int} ", "b:{b int}", "]"};
  out.LineOfParts(parts);
  out.LineOfParts({});
  EXPECT_EQ(captured, "map[a:{a int} b:{b int}]\n\n");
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

TEST(Diagnostics, LinesWaitInTheBufferAndComeOutWholeAndInOrder) {
  Pipe p;
  std::string want;
  std::string got;
  std::thread reader;
  {
    updater::Diagnostics out(p.fds[1]);
    out.Line({"hhhh1", ""});
    EXPECT_EQ(Available(p.fds[0], 50), "") << "a line was written before the buffer was full";
    want += "hhhh1 \n";
    reader = std::thread([&] { got = Drain(p.fds[0]); });
    // Lines that fill the buffer many times over, some of them long (those
    // go out with what the buffer holds), and lines of each length around
    // the one where lines stop going through the buffer.
    const size_t long_line = updater::Diagnostics::kLongLine;
    for (size_t i = 0; i < 400; i++) {
      size_t line = i % 37 == 0 ? updater::Diagnostics::kBufferSize + i : i * 97 % 20000 + 6;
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

TEST(Diagnostics, SealedPartsLentToAPipeKeepTheirPlaceAmongTheLines) {
  // Long lines in sealed parts go to the pipe by reference, after what the
  // buffer holds and before what comes after; short ones, and lines of
  // parts that are not sealed, as any line.
  base::SealedText store;
  std::vector<std::string_view> parts = {"map["};
  std::string whole = "map[";
  for (int k = 0; k < 40; ++k) {
    std::string run(3000 + static_cast<size_t>(k), static_cast<char>('a' + k % 26));
    parts.push_back(store.Keep(run));
    whole += run;
  }
  parts.push_back("]");
  whole += "]";
  std::string_view small[] = {"map[", store.Keep("a:{a int}"), "]"};

  Pipe p;
  std::string want;
  std::string got;
  std::thread reader([&] { got = Drain(p.fds[0]); });
  {
    updater::Diagnostics out(p.fds[1]);
    ASSERT_TRUE(out.LendsSealedParts());
    for (int i = 0; i < 60; ++i) {
      out.Line({"TEST", std::to_string(i)});
      want += "TEST " + std::to_string(i) + "\n";
      if (i % 3 == 0) out.LineOfParts(small, true);
      if (i % 3 == 0) want += "map[a:{a int}]\n";
      out.LineOfParts(parts, i % 2 == 0);
      want += whole + "\n";
      if (i % 10 == 0) {
        out.Error("panic: " + std::to_string(i) + "\n", p.fds[1]);
        want += "panic: " + std::to_string(i) + "\n";
      }
    }
  }
  p.CloseWriter();
  reader.join();
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST(Diagnostics, SealedPartsAreNotLentWhereTheyCannotBe) {
  std::string captured;
  updater::Diagnostics capture(-1, &captured);
  EXPECT_FALSE(capture.LendsSealedParts());
  updater::Diagnostics null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  EXPECT_FALSE(null.LendsSealedParts());
}

TEST(Diagnostics, StandardErrorComesAfterTheLinesBeforeIt) {
  Pipe p;
  {
    updater::Diagnostics out(p.fds[1]);
    out.Line({"hhhh1", ""});
    out.Line({"hhhh2", ""});
    out.Error("panic: x\n\n", p.fds[1]);
    out.Line({"after"});
  }
  p.CloseWriter();
  EXPECT_EQ(Drain(p.fds[0]), "hhhh1 \nhhhh2 \npanic: x\n\nafter\n");
}

TEST(Diagnostics, WritesWholeLinesThroughPartialWrites) {
  Pipe p;
  // A non-blocking pipe accepts only what fits, so long lines go out in parts.
  ASSERT_EQ(fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string text(3 << 20, 'x');
  for (size_t i = 0; i < text.size(); i += 977) text[i] = static_cast<char>('a' + i % 26);

  std::string got;
  std::thread reader([&] { got = Drain(p.fds[0]); });
  {
    updater::Diagnostics out(p.fds[1]);
    out.Line({"TEST", text});
    for (int i = 0; i < 20000; i++) out.Line({"AAA", "int", "<nil>", "[Count]"});
    out.Line({"map[]"});
    out.Error(text, p.fds[1]);
  }
  p.CloseWriter();
  reader.join();
  std::string want = "TEST " + text + "\n";
  for (int i = 0; i < 20000; i++) want += "AAA int <nil> [Count]\n";
  want += "map[]\n" + text;
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST(Diagnostics, OnATerminalEachLineIsWrittenAtOnce) {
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
    updater::Diagnostics out(terminal);
    out.Line({"hhhh1", ""});
    EXPECT_EQ(Available(controller, 5000), "hhhh1 \n");
    out.Line({"TEST", "package a\n"});
    EXPECT_EQ(Available(controller, 5000), "TEST package a\n\n");
  }
  close(terminal);
  close(controller);
}

TEST(Diagnostics, RaisesAPipesCapacityToTheSystemsLimit) {
  int limit = 0;
  FILE* f = fopen("/proc/sys/fs/pipe-max-size", "r");
  if (f == nullptr) GTEST_SKIP() << "no /proc/sys/fs/pipe-max-size";
  ASSERT_EQ(fscanf(f, "%d", &limit), 1);
  fclose(f);
  Pipe p;
  ASSERT_LT(fcntl(p.fds[1], F_GETPIPE_SZ), limit) << "the pipe is already as large as it may be";
  updater::Diagnostics out(p.fds[1]);
  EXPECT_EQ(fcntl(p.fds[1], F_GETPIPE_SZ), limit);
}

TEST(Diagnostics, ClosedOutputLosesTheLineQuietly) {
  updater::Diagnostics out(1000);  // no such descriptor
  out.Line({"hhhh1", ""});
  out.Flush();
  out.Error("panic: x\n", 1000);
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
    updater::Diagnostics out(fds[1]);
    out.Line({"map[]"});
    out.Flush();
  } else if (what == Written::kLentLine) {
    base::SealedText store;
    std::string_view parts[] = {store.Keep(std::string(updater::Diagnostics::kLongLine, 'x'))};
    updater::Diagnostics out(fds[1]);
    out.LineOfParts(parts, true);
  } else {
    updater::WriteText(fds[1], "panic: x\n");
  }
  _exit(0);  // the write above must not come back
}

TEST(Diagnostics, GoneReaderEndsTheProcessBySigpipeHoweverItIsSetUp) {
  for (Sigpipe how : {Sigpipe::kDefault, Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    for (Written what : {Written::kLine, Written::kLentLine, Written::kText}) {
      EXPECT_EXIT(WriteToGoneReader(how, what), testing::KilledBySignal(SIGPIPE), "")
          << "SIGPIPE set up as " << static_cast<int>(how) << ", written "
          << static_cast<int>(what);
    }
  }
}

}  // namespace
