// Standard output and standard error on one pipe, as `field-updater ... 2>&1
// | less` has them: standard output is written in large blocks, yet the
// bytes and their order are those of a tool that writes each line at once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"
#include "tests/support/subprocess.h"

namespace e2e {
namespace {

class OutputOrderTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(collector_.Start());
  }

  // Runs the tool with `args`, its standard output and standard error both
  // on one pipe; everything that came through it, and the exit status.
  testsupport::Result Joined(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    int both[2];
    EXPECT_EQ(pipe2(both, O_CLOEXEC), 0);
    pid_t pid = testsupport::Spawn(argv, dir_, -1, both[1], both[1]);
    close(both[1]);
    testsupport::Result r;
    char buffer[65536];
    for (ssize_t n; (n = read(both[0], buffer, sizeof buffer)) > 0;) {
      r.out.append(buffer, static_cast<size_t>(n));
    }
    close(both[0]);
    int status = testsupport::WaitFor(pid);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  // A file with `fields` record fields, whose lines and table entry hold no
  // node address, so that two runs give the same bytes.
  std::string Records(const std::string& name, int fields) {
    std::string src = "package a\n\ntype InfoBig struct {\n";
    for (int i = 0; i < fields; i++) {
      src += "\tField" + std::to_string(i) + (i % 2 == 0 ? " string\n" : " []string\n");
    }
    return Write(name, src + "}\n");
  }

  testsupport::H2Peer collector_;
};

TEST_F(OutputOrderTest, UsageAndBadOptionsComeAfterTheFirstLine) {
  testsupport::Result help = Joined({"-h"});
  EXPECT_EQ(help.out, "hhhh1 \n" + Usage(program_));
  EXPECT_EQ(help.status, 0);

  testsupport::Result bad = Joined({"-x"});
  EXPECT_EQ(bad.out, "hhhh1 \nflag provided but not defined: -x\n" + Usage(program_));
  EXPECT_EQ(bad.status, 2);
}

TEST_F(OutputOrderTest, AFailureComesAfterEveryLineBeforeIt) {
  // Several buffers' worth of lines (a long TEST line, tens of thousands of
  // AAA lines and a long table line), then a file whose TEST line is still
  // in the buffer when its parse stops the run.
  std::string big = Records("big.go", 40000);
  std::string bad = Write("bad.go", "package a\n\nfunc {\n");
  std::string host = collector_.Address();
  std::vector<std::string> args{"-host", host, big, big, bad, big};

  testsupport::Result apart = Tool(args);
  ASSERT_EQ(apart.status, 2);
  ASSERT_GT(apart.out.size(), 3u << 20);
  EXPECT_EQ(PanicText(apart.err), "bad.go:3:6: expected 'IDENT', found '{'");
  const std::string last = "TEST package a\n\nfunc {\n\n";
  EXPECT_EQ(apart.out.substr(apart.out.size() - last.size()), last);

  testsupport::Result joined = Joined(args);
  EXPECT_EQ(joined.status, 2);
  EXPECT_TRUE(Settled(joined.out) == Settled(apart.out) + apart.err)
      << "joined " << joined.out.size() << " bytes, apart " << apart.out.size() << " + "
      << apart.err.size();
  EXPECT_EQ(CallsTo(collector_), (std::vector<std::string>{"/sorrelin.Sorrelin/GetFields",
                                                           "/sorrelin.Sorrelin/GetFields"}));
}

TEST_F(OutputOrderTest, ARunThatGoesThroughEndsWithAllItsLines) {
  std::string big = Records("big.go", 40000);
  std::string host = collector_.Address();
  testsupport::Result apart = Tool({"-host", host, big, big});
  ASSERT_EQ(apart.status, 0);
  EXPECT_EQ(apart.err, "");
  testsupport::Result joined = Joined({"-host", host, big, big});
  EXPECT_EQ(joined.status, 0);
  EXPECT_TRUE(Settled(joined.out) == Settled(apart.out))
      << "joined " << joined.out.size() << " bytes, apart " << apart.out.size();
  // The last line is the second file's table line.
  size_t last = joined.out.rfind('\n', joined.out.size() - 2) + 1;
  EXPECT_EQ(joined.out.compare(last, 4, "map["), 0);
}

}  // namespace
}  // namespace e2e
