// The tool's command line, end to end: what is written before any collector
// is contacted, the usage, and the option errors.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"

namespace e2e {
namespace {

using CommandLine = ToolTest;

// Only the second and third cases name the collector; they give the host as a separate argument
// and after an equals sign. A bare `--` does not count as a path.
TEST_F(CommandLine, NoPathsEndsAfterTheMarkersWithoutContactingTheCollector) {
  testsupport::H2Peer collector;
  ASSERT_TRUE(collector.Start());
  struct Case {
    std::vector<std::string> args;
    std::string host;
  } cases[] = {
      {{}, ""},
      {{"-host", collector.Address()}, collector.Address()},
      {{"--host=" + collector.Address(), "--"}, collector.Address()},
  };
  for (const Case& c : cases) {
    testsupport::Result r = Tool(c.args);
    EXPECT_EQ(r.out, Header(c.host) + "No args\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The connections are counted too, because one opened and dropped without a call would leave the
  // call list empty.
  EXPECT_TRUE(CallsTo(collector).empty());
  EXPECT_EQ(collector.Connections(), 0);
}

TEST_F(CommandLine, HelpWritesTheUsageAfterTheFirstMarker) {
  // In the last case `x` is the value of -host, so the `-h` after it is still read as an option.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-host", "x", "-h", "a.go"}}) {
    testsupport::Result r = Tool(args);
    EXPECT_EQ(r.out, "hhhh1 \n") << args[0];
    EXPECT_EQ(r.err, Usage(program_)) << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
  }
}

TEST_F(CommandLine, UsageNamesTheProgramAsInvoked) {
  testsupport::Result r = testsupport::Run({program_, "-h"}, "", 60, dir_);
  EXPECT_EQ(r.err, Usage(program_));
  // Invoked through a relative path.
  std::string relative = "./field-updater";
  ASSERT_EQ(symlink(program_.c_str(), Path("field-updater").c_str()), 0);
  r = testsupport::Run({relative, "-help"}, "", 60, dir_);
  EXPECT_EQ(r.err, Usage(relative));
  EXPECT_EQ(r.status, 0);
  // A name that holds what does not show, escaped.
  std::string hostile = "fu\n::error::forged\x1b]0;owned\x07";
  ASSERT_EQ(symlink(program_.c_str(), Path(hostile).c_str()), 0);
  r = testsupport::Run({"./" + hostile, "-help"}, "", 60, dir_);
  EXPECT_EQ(r.err, Usage("./fu\\n::error::forged\\x1b]0;owned\\a"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(CommandLine, OptionErrorsComeWithTheUsageAndStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"-x", "a.go"}, "flag provided but not defined: -x"},
      {{"--verbose"}, "flag provided but not defined: -verbose"},
      {{"-port=1"}, "flag provided but not defined: -port"},
      {{"-host"}, "flag needs an argument: -host"},
      {{"-host=a", "--host"}, "flag needs an argument: -host"},
      {{"---host", "x"}, "bad flag syntax: ---host"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=", "a.go"}, "bad flag syntax: --="},
      // What an argument holds that does not show is escaped.
      {{"-\x1b]0;owned\x07", "a.go"}, "flag provided but not defined: -\\x1b]0;owned\\a"},
      {{"---host\n::error::forged"}, "bad flag syntax: ---host\\n::error::forged"},
  };
  for (const Case& c : cases) {
    testsupport::Result r = Tool(c.args);
    EXPECT_EQ(r.out, "hhhh1 \n") << c.complaint;
    EXPECT_EQ(r.err, c.complaint + "\n" + Usage(program_));
    EXPECT_EQ(r.status, 2) << c.complaint;
  }
}

TEST_F(CommandLine, PathBeforeTheOptionMakesTheRestPaths) {
  // a.go comes first, so "-host" and "x" are file paths and the default
  // collector is used. a.go is missing: whatever answers at the default
  // address, nothing can be sent.
  testsupport::Result r = Tool({"a.go", "-host", "x"});
  // Only the start is compared, since what follows depends on the default address. Had `-host x`
  // been read as an option, the second line would be `hhhh2 x`.
  EXPECT_EQ(r.out.compare(0, Header("").size(), Header("")), 0) << r.out;
  EXPECT_EQ(r.status, 2);
  // Called for its checks on the form of standard error; the text varies with the default address
  // and is dropped.
  PanicText(r.err);
}

TEST_F(CommandLine, OptionsAfterAPathAreOpenedAsFiles) {
  testsupport::H2Peer collector;
  ASSERT_TRUE(collector.Start());
  Write("a.go", "package a\n");
  testsupport::Result r = Tool({"-host", collector.Address(), "a.go", "-host", "x"});
  // a.go is scanned in full before the next path is opened, so its table line appears although the
  // run fails.
  EXPECT_EQ(Settled(r.out), Header(collector.Address()) +
                                "<opened>\n"
                                "READY\n"
                                "TEST package a\n\n"
                                "map[]\n");
  EXPECT_EQ(PanicText(r.err), "open -host: no such file or directory");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(CallsTo(collector), std::vector<std::string>{kGetFields});
}

}  // namespace
}  // namespace e2e
