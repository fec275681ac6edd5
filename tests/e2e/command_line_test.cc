// The tool's command line, end to end: what is written before any collector
// is contacted, the usage, and the option errors.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fake_collector.h"

namespace e2e {
namespace {

using CommandLine = ToolTest;

TEST_F(CommandLine, NoPathsEndsAfterTheMarkersWithoutContactingTheCollector) {
  testsupport::FakeCollector collector;
  collector.Start();
  struct Case {
    std::vector<std::string> args;
    std::string host;
  } cases[] = {
      {{}, ""},
      {{"-host", collector.address()}, collector.address()},
      {{"--host=" + collector.address(), "--"}, collector.address()},
  };
  for (const Case& c : cases) {
    testsupport::Result r = tool(c.args);
    EXPECT_EQ(r.out, header(c.host) + "No args\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(collector.methodsCalled().empty());
}

TEST_F(CommandLine, HelpWritesTheUsageAfterTheFirstMarker) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-host", "x", "-h", "a.go"}}) {
    testsupport::Result r = tool(args);
    EXPECT_EQ(r.out, "hhhh1 \n") << args[0];
    EXPECT_EQ(r.err, usage(program_)) << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
  }
}

TEST_F(CommandLine, UsageNamesTheProgramAsInvoked) {
  testsupport::Result r = testsupport::run({program_, "-h"}, "", 60, dir_);
  EXPECT_EQ(r.err, usage(program_));
  // Invoked through a relative path.
  std::string relative = "./field-updater";
  ASSERT_EQ(symlink(program_.c_str(), path("field-updater").c_str()), 0);
  r = testsupport::run({relative, "-help"}, "", 60, dir_);
  EXPECT_EQ(r.err, usage(relative));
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
  };
  for (const Case& c : cases) {
    testsupport::Result r = tool(c.args);
    EXPECT_EQ(r.out, "hhhh1 \n") << c.complaint;
    EXPECT_EQ(r.err, c.complaint + "\n" + usage(program_));
    EXPECT_EQ(r.status, 2) << c.complaint;
  }
}

TEST_F(CommandLine, PathBeforeTheOptionMakesTheRestPaths) {
  // a.go comes first, so "-host" and "x" are file paths and the default
  // collector is used. a.go is missing: whatever answers at the default
  // address, nothing can be sent.
  testsupport::Result r = tool({"a.go", "-host", "x"});
  EXPECT_EQ(r.out.compare(0, header("").size(), header("")), 0) << r.out;
  EXPECT_EQ(r.status, 2);
  panicText(r.err);
}

TEST_F(CommandLine, OptionsAfterAPathAreOpenedAsFiles) {
  testsupport::FakeCollector collector;
  collector.Start();
  write("a.go", "package a\n");
  testsupport::Result r = tool({"-host", collector.address(), "a.go", "-host", "x"});
  EXPECT_EQ(settled(r.out), header(collector.address()) +
                                "<opened>\n"
                                "READY\n"
                                "TEST package a\n\n"
                                "map[]\n");
  EXPECT_EQ(panicText(r.err), "open -host: no such file or directory");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(collector.modifyRequests().empty());
}

}  // namespace
}  // namespace e2e
