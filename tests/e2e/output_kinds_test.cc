// Lines written before a stop reach the output whatever it is: a pipe, a
// regular file or a terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"

namespace e2e {
namespace {

class OutputKinds : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(collector_.Start());
    Write("a.go", "package a\n");
    Write("b.go", "package b\n");
    args_ = {program_, "-host", collector_.Address(), "a.go", "b.go", "missing.go"};
    expected_ = Header(collector_.Address()) +
                "<opened>\nREADY\nTEST package a\n\nmap[]\nTEST package b\n\nmap[]\n";
  }

  // Runs the tool through a shell that sends its standard output to `target`.
  testsupport::Result RunTo(const std::string& target) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + target};
    argv.insert(argv.end(), args_.begin(), args_.end());
    return testsupport::Run(argv, "", 60, dir_);
  }

  testsupport::H2Peer collector_;
  std::vector<std::string> args_;
  std::string expected_;
};

TEST_F(OutputKinds, Pipe) {
  testsupport::Result r = testsupport::Run(args_, "", 60, dir_);
  EXPECT_EQ(Settled(r.out), expected_);
  EXPECT_EQ(r.status, 2);
}

TEST_F(OutputKinds, RegularFile) {
  testsupport::Result r = RunTo("out.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(PanicText(r.err), "open missing.go: no such file or directory");
  std::ifstream file(Path("out.txt"), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(Settled(text.str()), expected_);
}

TEST_F(OutputKinds, Terminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string terminal = ptsname(master);
  // Raw mode, so that the terminal passes the bytes on unchanged.
  int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

  std::string shown;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once no one has the terminal open
      shown.append(buffer, static_cast<size_t>(n));
    }
  });
  testsupport::Result r = RunTo(terminal);
  close(slave);
  reader.join();
  close(master);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(PanicText(r.err), "open missing.go: no such file or directory");
  EXPECT_EQ(Settled(shown), expected_);
}

}  // namespace
}  // namespace e2e
