// Diagnostic lines: operands joined by blanks and written whole, also to an
// output that takes only part of a write at a time.
#include "updater/output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
    updater::Diagnostics out{.fd = -1, .capture = &captured};
    out.Line(c.operands);
    EXPECT_EQ(captured, c.line);
  }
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

TEST(Diagnostics, WritesWholeLinesThroughPartialWrites) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // A non-blocking pipe accepts only what fits, so long lines go out in parts.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string text(3 << 20, 'x');
  for (size_t i = 0; i < text.size(); i += 977) text[i] = static_cast<char>('a' + i % 26);

  std::string got;
  std::thread reader([&] { got = Drain(fds[0]); });
  updater::Diagnostics out{.fd = fds[1]};
  out.Line({"TEST", text});
  out.Line({"map[]"});
  updater::WriteText(fds[1], text);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(got == "TEST " + text + "\nmap[]\n" + text) << "got " << got.size() << " bytes";
}

TEST(Diagnostics, ClosedOutputLosesTheLineQuietly) {
  updater::Diagnostics out{.fd = 1000};  // no such descriptor
  out.Line({"hhhh1", ""});
  updater::WriteText(1000, "panic: x\n");
}

// How whoever started the process left SIGPIPE.
enum class Sigpipe { kDefault, kIgnored, kBlocked };

// In a child of the test: sets SIGPIPE up as `how`, then writes a line (or
// a text) to a pipe whose reader has gone.
void WriteToGoneReader(Sigpipe how, bool through_line) {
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
  if (through_line) {
    updater::Diagnostics out{.fd = fds[1]};
    out.Line({"map[]"});
  } else {
    updater::WriteText(fds[1], "panic: x\n");
  }
  _exit(0);  // the write above must not come back
}

TEST(Diagnostics, GoneReaderEndsTheProcessBySigpipeHoweverItIsSetUp) {
  for (Sigpipe how : {Sigpipe::kDefault, Sigpipe::kIgnored, Sigpipe::kBlocked}) {
    for (bool through_line : {true, false}) {
      EXPECT_EXIT(WriteToGoneReader(how, through_line), testing::KilledBySignal(SIGPIPE), "")
          << "SIGPIPE set up as " << static_cast<int>(how) << ", line " << through_line;
    }
  }
}

}  // namespace
