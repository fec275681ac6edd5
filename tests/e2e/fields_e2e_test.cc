// The field updater end to end: small services scanned by the real binary
// against a collector on loopback, checking the whole standard output, the
// failure text and exactly what the collector was asked to add.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gosyntax/position.h"
#include "sorrelin.pb.h"
#include "tests/support/fake_collector.h"
#include "tests/support/h2_peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using Additions = std::map<std::string, std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;
using testing::ElementsAre;
using testing::StartsWith;
using testsupport::ReadFile;

// A scratch folder holding the given source files.
struct SourceDir : testsupport::ScratchDir {
  explicit SourceDir(const Files& files = {}) : ScratchDir("fields-e2e") {
    for (const auto& [name, text] : files) Write(name, text);
  }
};

// The position of the first byte of `needle` in a file with text `src`.
std::string PosOf(const std::string& src, const std::string& needle) {
  // Finds the first occurrence only, so the needle must not appear earlier in the text. The base
  // depends on the size of the file, so any change in a source's length moves every position
  // expected from it.
  size_t at = src.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return std::to_string(gosyntax::FileBase(src.size()) + static_cast<gosyntax::Pos>(at));
}

// Returns an ordered map, so the order of entries on the wire does not matter. An entry sent twice
// would collapse into one while parsing and then show up as a length difference.
Additions Decode(const std::string& bytes) {
  sorrelin::Fields2Add request;
  EXPECT_TRUE(request.ParseFromString(bytes));
  // Nothing but the map entries: the request encodes back to its own length.
  EXPECT_EQ(request.ByteSizeLong(), bytes.size());
  return {request.fields().begin(), request.fields().end()};
}

// The paths are relative to `cwd`, and the tool repeats them in its messages as given, so tests
// can expect short names such as `a.go`.
testsupport::Result RunUpdater(const std::string& host, const std::vector<std::string>& paths,
                               const std::string& cwd) {
  std::vector<std::string> argv = {testsupport::Binary("field-updater"), "-host", host};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return testsupport::Run(argv, "", 60, cwd);
}

// The two logger keys show both naming rules: `request` has no known prefix and becomes
// Keyrequest, while `KeyUser` is kept as it is. Cfg has a pointer type, which is printed with its
// source position instead of a plain name.
const std::string kLogin =
    "package svc\n"
    "\n"
    "type InfoLogin struct {\n"
    "\tUser     string\n"
    "\tAttempts int\n"
    "\tCfg      *Config\n"
    "}\n"
    "\n"
    "func login(s *Server, id, u string) {\n"
    "\ts.log.With(map[string]any{\"request\": id, \"KeyUser\": u})\n"
    "}\n";

// The map at package level adds nothing, so `free` is absent from the results, while the plain map
// inside the function adds CtxPlan without an SSSSS line. User and Owner share one declaration and
// are listed together, yet only the first name gets a table entry. User is a string in both files,
// so the repeat is no conflict.
const std::string kQuota =
    "package svc\n"
    "\n"
    "var limits = map[string]int{\"free\": 10}\n"
    "\n"
    "type WarnQuota struct {\n"
    "\tUser, Owner string\n"
    "\tLimit       int64\n"
    "}\n"
    "\n"
    "func quota(q int) {\n"
    "\tgetLogger().With(map[string]any{\"quota\": q})\n"
    "\t_ = map[string]int{\"CtxPlan\": 1}\n"
    "}\n";

TEST(FieldsEndToEnd, TwoFilesWholeOutputAndModifyRequest) {
  testsupport::FakeCollector collector;
  // keyrequest has its type in lower case and still matches, so it is not sent again. keytrace is
  // in no source file and must not appear in the request either. The reply is set before Start so
  // that it is in place for the first call.
  collector.get_fields_reply = testsupport::EncodeCatalogue(
      {{"ctxuser", "String"}, {"keyrequest", "string"}, {"keytrace", "String"}});
  collector.Start();
  SourceDir dir(Files{{"login.go", kLogin}, {"quota.go", kQuota}});

  testsupport::Result r =
      RunUpdater(collector.Address(), {"login.go", "quota.go"}, dir.path.string());

  // The position is that of the star. The same text serves as the printed type and as the type
  // sent to the collector.
  const std::string cfg = "&{" + PosOf(kLogin, "*Config") + " Config}";
  // Entries are in byte order, which puts KeyUser before Keyrequest because capital letters sort
  // before small ones. The closing bracket is left to the place of use.
  const std::string login_table = "map[CtxAttempts:{CtxAttempts int} CtxCfg:{CtxCfg " + cfg +
                                  "} CtxUser:{CtxUser string} KeyUser:{KeyUser string} "
                                  "Keyrequest:{Keyrequest string}";
  // The table is kept from file to file, so the second table line repeats the entries of login.go
  // among those of quota.go. Positions start afresh for each file and depend only on that file's
  // own text.
  const std::string want =
      "hhhh1 \n"
      "hhhh2 " +
      collector.Address() +
      "\n"
      // The connection attempt has begun when the state is first read.
      "CONNECTING\n"
      "READY\n"
      "TEST " +
      kLogin +
      "\n"
      "AAA string <nil> [User]\n"
      "AAA int <nil> [Attempts]\n"
      "AAA " +
      cfg +
      " <nil> [Cfg]\n"
      "SSSSS &{" +
      PosOf(kLogin, "\"request\"") +
      " STRING \"request\"} id\n"
      "SSSSS &{" +
      PosOf(kLogin, "\"KeyUser\"") + " STRING \"KeyUser\"} u\n" + login_table +
      "]\n"
      "TEST " +
      kQuota +
      "\n"
      "AAA string <nil> [User Owner]\n"
      "AAA int64 <nil> [Limit]\n"
      "SSSSS &{" +
      PosOf(kQuota, "\"quota\"") +
      " STRING \"quota\"} q\n"
      "map[CtxAttempts:{CtxAttempts int} CtxCfg:{CtxCfg " +
      cfg +
      "} CtxLimit:{CtxLimit int64} CtxPlan:{CtxPlan string} CtxUser:{CtxUser string} "
      "KeyUser:{KeyUser string} Keyquota:{Keyquota string} Keyrequest:{Keyrequest string}]\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Two files still mean one request for the catalogue and one for the additions, made after both
  // are scanned.
  EXPECT_EQ(collector.GetFieldsCalls(), 1);
  std::vector<std::string> sent = collector.ModifyRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The final table has eight names; ctxuser and keyrequest are already in the catalogue, which
  // leaves these six. Names are sent in lower case and simple types with a capital.
  EXPECT_EQ(Decode(sent[0]), (Additions{{"ctxattempts", "Int"},
                                        {"ctxcfg", cfg},
                                        {"ctxlimit", "Int64"},
                                        {"ctxplan", "String"},
                                        {"keyquota", "String"},
                                        {"keyuser", "String"}}));
}

// The files are written and passed to the tool in the order listed, which decides which of two
// clashing declarations comes second and stops the run.
struct StopRow {
  const char* what;
  Files files;
  std::vector<std::pair<std::string, std::string>> catalogue;
  std::string panic;     // the first line of standard error
  std::string last_out;  // the last line of standard output
};

class FieldsStop : public testing::TestWithParam<StopRow> {};

// A stop writes its text after "panic: ", ends with status 2, and sends
// nothing: the collector sees only the GetFields call.
TEST_P(FieldsStop, StopsBeforeModify) {
  const StopRow& row = GetParam();
  testsupport::FakeCollector collector;
  collector.get_fields_reply = testsupport::EncodeCatalogue(row.catalogue);
  collector.Start();
  SourceDir dir(row.files);
  std::vector<std::string> paths;
  for (const auto& file : row.files) paths.push_back(file.first);

  testsupport::Result r = RunUpdater(collector.Address(), paths, dir.path.string());

  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "panic: " + row.panic);
  // Drops the final newline, so that the text after the last remaining newline is the last line
  // written.
  std::string out = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), row.last_out);
  // The list of methods is checked whole, so a request to add fields, even an empty one, would
  // fail the test.
  EXPECT_THAT(collector.MethodsCalled(), ElementsAre("/sorrelin.Sorrelin/GetFields"));
}

// A clash with the catalogue is found after the table is printed, so those rows end with a `map[`
// line; a clash between declarations stops the scan at the AAA or SSSSS line just written. The
// literal positions follow from the sources: in the third row b.go has 44 bytes and a base of 46,
// and `[]byte` starts at offset 35, giving 81. In the fourth, the base is 97 and the key is at
// offset 78, giving 175. Editing a row's source means working these out again.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldsStop,
    testing::Values(
        StopRow{"catalogue type",
                {{"a.go", "package a\ntype InfoA struct{ KeyID int }\n"}},
                {{"keyid", "String"}},
                "filename: a.go, type Error: KeyID on server has String type, redeclared int",
                "map[KeyID:{KeyID int}]"},
        // The file named is the one just scanned; the catalogue's type is
        // compared without regard to case, so CtxID passes.
        StopRow{"catalogue type in second file",
                {{"a.go", "package a\ntype InfoA struct{ ID int }\n"},
                 {"b.go", "package a\ntype ErrorB struct{ Code uint8 }\n"}},
                {{"ctxid", "INT"}, {"ctxcode", "Int"}},
                "filename: b.go, type Error: CtxCode on server has Int type, redeclared uint8",
                "map[CtxCode:{CtxCode uint8} CtxID:{CtxID int}]"},
        StopRow{"record types of two files",
                {{"a.go", "package a\ntype InfoA struct{ User string }\n"},
                 {"b.go", "package a\ntype DebugB struct{ User []byte }\n"}},
                {},
                "Conflict duplicate!",
                "AAA &{81 <nil> byte} <nil> [User]"},
        StopRow{"record and logger key",
                {{"a.go",
                  "package a\ntype InfoA struct{ KeyUser int }\n"
                  "func f() { log.With(map[string]any{\"KeyUser\": 1}) }\n"}},
                {},
                "Conflict duplicate!",
                "SSSSS &{175 STRING \"KeyUser\"} &{186 INT 1}"}),
    [](const auto& info) { return testsupport::CaseName(info.param.what); });

// An empty catalogue takes every entry, lower-cased, its type title-cased.
TEST(FieldsEndToEnd, EmptyCatalogueTakesEverything) {
  // No reply is set, which stands for an empty catalogue. The keys cover a lower-case `ctxerr`,
  // which does not count as prefixed, a raw string that keeps its backquotes, and a number.
  testsupport::FakeCollector collector;
  collector.Start();
  SourceDir dir(Files{{"a.go",
                       "package a\ntype InfoA struct {\n\tWhen time.Time\n\tErr  error\n}\n"
                       "func f() { log.With(map[string]any{\"ctxerr\": e, `raw`: 1, 7: 2}) }\n"}});

  testsupport::Result r = RunUpdater(collector.Address(), {"a.go"}, dir.path.string());

  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> sent = collector.ModifyRequests();
  ASSERT_EQ(sent.size(), 1u);
  // CtxErr (error, so String) and Keyctxerr are distinct names; the
  // selector type of CtxWhen is title-cased word by word.
  EXPECT_EQ(Decode(sent[0]), (Additions{{"ctxwhen", "&{Time Time}"},
                                        {"ctxerr", "String"},
                                        {"keyctxerr", "String"},
                                        {"key`raw`", "String"},
                                        {"key7", "String"}}));
}

TEST(FieldsEndToEnd, NamesDifferingOnlyInCaseShareOneCatalogueName) {
  testsupport::FakeCollector collector;
  collector.Start();
  SourceDir dir(Files{{"a.go", "package a\ntype InfoA struct {\n\tID int\n\tId bool\n}\n"}});

  testsupport::Result r = RunUpdater(collector.Address(), {"a.go"}, dir.path.string());

  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> sent = collector.ModifyRequests();
  ASSERT_EQ(sent.size(), 1u);
  // Both names become ctxid in lower case. `D` sorts before `d`, so the bool entry is handled last
  // and its type replaces Int in the single entry sent.
  EXPECT_EQ(Decode(sent[0]), (Additions{{"ctxid", "Bool"}}));  // CtxId follows CtxID
}

// ---- The example service against the development collector ----

struct DevCollector {
  testsupport::Child child;
  std::string address;
  // The constructor returns only after the collector has written its address line, so it can be
  // contacted at once.
  explicit DevCollector(const std::string& catalogue) {
    child = testsupport::Start({testsupport::Binary("sorrelin-devcollector"), "--listen",
                                "127.0.0.1:0", "--catalogue", catalogue});
    address = testsupport::ReadLine(child);
  }
  // Ends the process on every way out of a test, including a failed assertion that returns early.
  ~DevCollector() { testsupport::Finish(child, SIGTERM); }
};

std::vector<std::string> ExamplePaths() {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(fs::path(FU_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() == ".go") {
      paths.push_back("examples/" + entry.path().filename().string());
    }
  }
  // Directory order is unspecified, and the order of the paths decides which file a failure names,
  // so the list is sorted to make runs repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ExampleService, AddsWhatTheCatalogueLacks) {
  SourceDir work;
  fs::path catalogue = work.path / "catalogue.json";
  // The collector writes additions into its file, so it works on a copy and the one in the source
  // tree stays as it is.
  fs::copy_file(fs::path(FU_SOURCE_DIR) / "examples/catalogue.json", catalogue);
  nlohmann::json before = nlohmann::json::parse(ReadFile(catalogue));
  // Declared after the folder and therefore destroyed first: the process has stopped by the time
  // the folder goes away.
  DevCollector collector(catalogue.string());
  ASSERT_THAT(collector.address, StartsWith("127.0.0.1:"));

  // The example paths begin with `examples/`, so the tool has to run in the source root to find
  // them.
  testsupport::Result r = RunUpdater(collector.address, ExamplePaths(), FU_SOURCE_DIR);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string records = ReadFile(std::string(FU_SOURCE_DIR) + "/examples/records.go");
  // Starting from the old contents means the comparison also catches an entry that was lost or
  // changed, not just a missing addition. A new field or logger key in the examples needs a line
  // here unless the catalogue already has it.
  nlohmann::json want = before;
  for (const auto& [name, type] : Additions{
           {"ctxelapsed", "&{Time Duration}"},
           {"ctxhits", "Int64"},
           {"ctxitems", "Int"},
           {"ctxretries", "Int"},
           {"ctxshard", "String"},
           {"ctxtags", "&{" + PosOf(records, "[]string") + " <Nil> String}"},
           {"ctxtotal", "Float64"},
           {"keycache", "String"},
           {"keyid", "String"},
           {"keyorder", "String"},
           {"keyservice", "String"},
       }) {
    want[name] = type;
  }
  EXPECT_EQ(nlohmann::json::parse(ReadFile(catalogue)), want);
}

TEST(ExampleService, ConflictingCatalogueStopsAndStaysUnchanged) {
  SourceDir work;
  fs::path catalogue = work.path / "catalogue.json";
  fs::copy_file(fs::path(FU_SOURCE_DIR) / "examples/catalogue-conflict.json", catalogue);
  // Kept as raw text, so that even a rewrite with equal contents would be noticed.
  const std::string before = ReadFile(catalogue);
  DevCollector collector(catalogue.string());

  testsupport::Result r = RunUpdater(collector.address, ExamplePaths(), FU_SOURCE_DIR);

  EXPECT_EQ(r.status, 2);
  // The file is named by the path given on the command line, including the folder.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "panic: filename: examples/records.go, type Error: CtxRetries on server has String "
            "type, redeclared int");
  EXPECT_EQ(ReadFile(catalogue), before);
}

}  // namespace
