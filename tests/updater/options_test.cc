// The command line: the option syntax, where the file paths begin, and the
// texts of the complaints and the usage.
#include "updater/options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/texts.h"

namespace {

using updater::Options;
using updater::ParseOptions;
using updater::ParseOutcome;

// One row of the table: an argument list and what ParseOptions must make of it. Which of the last
// three members is compared depends on the outcome, so a row fills the others with empty values
// that claim nothing.
struct Case {
  const char* what;
  // The arguments after the program name, so an empty list is a bare call, which runs with no host
  // and no paths. The views point at string literals and stay valid for the whole run.
  std::vector<std::string_view> args;
  ParseOutcome outcome;
  // Empty both when the option is absent and when it is given an empty value, as in "-host=", so
  // the two cannot be told apart here.
  std::string host;                // on Run
  std::vector<std::string> paths;  // on Run
  std::string error;               // on Error
};

class ParseOptionsTest : public testing::TestWithParam<Case> {};

// Options and error start fresh for each row, so nothing that one row parsed can satisfy the next.
TEST_P(ParseOptionsTest, Parses) {
  const Case& c = GetParam();
  Options options;
  std::string error;
  ParseOutcome outcome = ParseOptions(c.args, options, &error);
  // This has to be an ASSERT: the branches below go by the outcome and would compare the wrong
  // members of the row if it differed. The error text is streamed to explain a run that was
  // refused unexpectedly.
  ASSERT_EQ(outcome, c.outcome) << c.what << ": " << error;
  // Options are compared on Run alone. The row "help after host" reads "-host x" before "-h" and
  // still lists an empty host, because Help leaves the options unchecked.
  if (outcome == ParseOutcome::Run) {
    EXPECT_EQ(options.host, c.host) << c.what;
    EXPECT_EQ(options.paths, c.paths) << c.what;
  }
  // The two kinds of complaint quote differently: an unknown or incomplete option is named with
  // one dash ("--verbose" gives "-verbose"), while bad syntax repeats the argument as typed
  // ("---host").
  if (outcome == ParseOutcome::Error) {
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// Options are read from the left until an argument that is not one. In {"-host", "x", "--", "-h",
// "--"} the host takes "x", the first "--" is dropped, and "-h" and the second "--" are paths, so
// no help is shown.
const Case kCases[] = {
    // What runs.
    {"nothing", {}, ParseOutcome::Run, "", {}, ""},
    {"paths only", {"a.go", "b.go"}, ParseOutcome::Run, "", {"a.go", "b.go"}, ""},
    {"value as next argument", {"-host", "h:1", "a.go"}, ParseOutcome::Run, "h:1", {"a.go"}, ""},
    {"two dashes", {"--host", "h:1"}, ParseOutcome::Run, "h:1", {}, ""},
    {"value after =", {"-host=h:1", "a.go"}, ParseOutcome::Run, "h:1", {"a.go"}, ""},
    {"two dashes and =", {"--host=h:1"}, ParseOutcome::Run, "h:1", {}, ""},
    {"only the first = splits", {"-host=a=b"}, ParseOutcome::Run, "a=b", {}, ""},
    {"empty value after =", {"-host=", "a.go"}, ParseOutcome::Run, "", {"a.go"}, ""},
    {"next argument taken whatever it looks like",
     {"-host", "-x", "a.go"},
     ParseOutcome::Run,
     "-x",
     {"a.go"},
     ""},
    {"next argument may be --", {"-host", "--", "a.go"}, ParseOutcome::Run, "--", {"a.go"}, ""},
    {"empty next argument", {"-host", "", "a.go"}, ParseOutcome::Run, "", {"a.go"}, ""},
    {"last one counts", {"-host", "a:1", "--host=b:2"}, ParseOutcome::Run, "b:2", {}, ""},
    {"path before the option",
     {"a.go", "-host", "x"},
     ParseOutcome::Run,
     "",
     {"a.go", "-host", "x"},
     ""},
    {"lone dash begins the paths",
     {"-", "-host", "x"},
     ParseOutcome::Run,
     "",
     {"-", "-host", "x"},
     ""},
    {"-- ends the options and is dropped",
     {"-host", "x", "--", "-h", "--"},
     ParseOutcome::Run,
     "x",
     {"-h", "--"},
     ""},
    {"-- first", {"--", "a.go"}, ParseOutcome::Run, "", {"a.go"}, ""},
    {"bad options after the paths are paths",
     {"a.go", "---x", "-nope"},
     ParseOutcome::Run,
     "",
     {"a.go", "---x", "-nope"},
     ""},
    {"empty argument begins the paths",
     {"", "-host", "x"},
     ParseOutcome::Run,
     "",
     {"", "-host", "x"},
     ""},

    // Help, before or after a good option; a value does not matter.
    {"-h", {"-h"}, ParseOutcome::Help, "", {}, ""},
    {"-help", {"-help", "a.go"}, ParseOutcome::Help, "", {}, ""},
    {"--help", {"--help"}, ParseOutcome::Help, "", {}, ""},
    {"--h", {"--h"}, ParseOutcome::Help, "", {}, ""},
    {"-h with a value", {"-h=1"}, ParseOutcome::Help, "", {}, ""},
    {"help after host", {"-host", "x", "-h"}, ParseOutcome::Help, "", {}, ""},

    // Complaints.
    {"unknown option",
     {"-x", "a.go"},
     ParseOutcome::Error,
     "",
     {},
     "flag provided but not defined: -x"},
    {"unknown with two dashes is named with one",
     {"--verbose"},
     ParseOutcome::Error,
     "",
     {},
     "flag provided but not defined: -verbose"},
    {"unknown option with a value",
     {"-port=7"},
     ParseOutcome::Error,
     "",
     {},
     "flag provided but not defined: -port"},
    {"names compare exactly",
     {"-Host", "x"},
     ParseOutcome::Error,
     "",
     {},
     "flag provided but not defined: -Host"},
    {"help is not a prefix",
     {"-hel"},
     ParseOutcome::Error,
     "",
     {},
     "flag provided but not defined: -hel"},
    {"host without its value",
     {"-host"},
     ParseOutcome::Error,
     "",
     {},
     "flag needs an argument: -host"},
    {"host without its value, two dashes",
     {"--host"},
     ParseOutcome::Error,
     "",
     {},
     "flag needs an argument: -host"},
    {"--host last",
     {"-host=x", "--host"},
     ParseOutcome::Error,
     "",
     {},
     "flag needs an argument: -host"},
    {"three dashes", {"---host", "x"}, ParseOutcome::Error, "", {}, "bad flag syntax: ---host"},
    {"dash and =", {"-=x"}, ParseOutcome::Error, "", {}, "bad flag syntax: -=x"},
    {"two dashes then =", {"--=x", "a.go"}, ParseOutcome::Error, "", {}, "bad flag syntax: --=x"},
    {"lone = after dashes", {"--="}, ParseOutcome::Error, "", {}, "bad flag syntax: --="},
    {"bad syntax after a good option",
     {"-host", "x", "---"},
     ParseOutcome::Error,
     "",
     {},
     "bad flag syntax: ---"},
};

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores, so
// descriptions as close as "-h" and "--h" must still differ once CaseName has converted them.
INSTANTIATE_TEST_SUITE_P(Table, ParseOptionsTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return testsupport::CaseName(info.param.what); });

// The name goes into the text unchanged, with its directories. The option's description is set off
// by four blanks and a tab, which an editor that replaces tabs would break.
TEST(UsageText, NamesTheProgramAsInvoked) {
  EXPECT_EQ(updater::UsageText("./build/field-updater"),
            "Usage of ./build/field-updater:\n"
            "  -host string\n"
            "    \tspecify host:port of sorrelin to update\n");
  // An empty name gets no substitute: the blank before the colon stays.
  EXPECT_EQ(updater::UsageText(""),
            "Usage of :\n"
            "  -host string\n"
            "    \tspecify host:port of sorrelin to update\n");
}

}  // namespace
