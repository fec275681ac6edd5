// The field updater end to end: small services scanned by the real binary.
// One run against a scripted collector, checking its whole standard output
// and exactly what the collector was asked to add; the example service
// against the development collector, whose catalogue file shows what it got.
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
#include "tests/support/h2_peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using Additions = std::map<std::string, std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;
using testing::StartsWith;
using testsupport::ReadFile;

// The scripted collector tells its two calls apart by this path, and the test expects it on the
// first request; gRPC builds it as a slash, the service's full name, a slash and the method.
const char kGetFields[] = "/sorrelin.Sorrelin/GetFields";

// A scratch folder holding the given source files.
struct SourceDir : testsupport::ScratchDir {
  // The files are written before the body of a test goes on, so a run can name them at once. With
  // no files the folder starts empty, for tests that copy or write their own.
  explicit SourceDir(const Files& files = {}) : ScratchDir("fields-e2e") {
    for (const auto& [name, text] : files) Write(name, text);
  }
};

// The position of the first byte of `needle` in a file with text `src`.
std::string PosOf(const std::string& src, const std::string& needle) {
  // Finds the first occurrence only, so a needle must be long enough to hit the meant place: the
  // quotes in "\"request\"" are part of it. In kLogin, "*Config" is at offset 78, and the result
  // is FileBase of the text's length plus 78. The base depends on the length, so src must be the
  // whole text that the tool read, byte for byte.
  size_t at = src.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return std::to_string(gosyntax::FileBase(src.size()) + static_cast<gosyntax::Pos>(at));
}

Additions Decode(const std::string& bytes) {
  sorrelin::Fields2Add request;
  // A key that came twice on the wire would be merged by the parse and the request would encode
  // shorter, so the length check below also catches duplicate additions, which the returned map
  // could not show.
  EXPECT_TRUE(request.ParseFromString(bytes));
  // Nothing but the map entries: the request encodes back to its own length.
  EXPECT_EQ(request.ByteSizeLong(), bytes.size());
  return {request.fields().begin(), request.fields().end()};
}

testsupport::Result RunUpdater(const std::string& host, const std::vector<std::string>& paths,
                               const std::string& cwd) {
  // The paths go to the tool as they are given and in that order. They are relative to cwd, and
  // messages repeat them in this form, such as "examples/records.go", so a change here changes the
  // expected texts.
  std::vector<std::string> argv = {testsupport::Binary("field-updater"), "-host", host};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return testsupport::Run(argv, "", 60, cwd);
}

// The fields give names with Ctx before them. Of the two With keys, "request" becomes Keyrequest
// while "KeyUser", which has its prefix already, stays as it is.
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

// Holds the cases that are easy to get wrong. The key "free" is expected to add nothing, while
// "CtxPlan" counts by its prefix alone, outside any With call, and is a string although the map's
// values are int. Of "User, Owner" only the first name is registered.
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

// The one run whose whole standard output is compared byte for byte, the
// state lines of the real connection included.
TEST(FieldsEndToEnd, TwoFilesWholeOutputAndModifyRequest) {
  testsupport::H2Peer collector;
  // The catalogue has "String" for one string field and "string" for another, and both must agree
  // with a Go string. keytrace is declared in neither file and must cause no complaint. Modify
  // gets an empty message, which reports no field kept with another type.
  collector.answer = [](const testsupport::PeerRequest& request) {
    if (request.path != kGetFields) return testsupport::PeerReply::Message("");
    return testsupport::PeerReply::Message(testsupport::EncodeCatalogue(
        {{"ctxuser", "String"}, {"keyrequest", "string"}, {"keytrace", "String"}}));
  };
  ASSERT_TRUE(collector.Start());
  SourceDir dir(Files{{"login.go", kLogin}, {"quota.go", kQuota}});

  testsupport::Result r =
      RunUpdater(collector.Address(), {"login.go", "quota.go"}, dir.path.string());

  // The type text of a pointer holds its position in the source, so it is computed from kLogin;
  // the same text is expected in both tables and in the Modify request.
  const std::string cfg = "&{" + PosOf(kLogin, "*Config") + " Config}";
  const std::string login_table = "map[CtxAttempts:{CtxAttempts int} CtxCfg:{CtxCfg " + cfg +
                                  "} CtxUser:{CtxUser string} KeyUser:{KeyUser string} "
                                  "Keyrequest:{Keyrequest string}";
  // The table grows over the run: the map after quota.go still has the fields of login.go. Its
  // keys are in byte order, which puts KeyUser before Keyquota, as capitals sort before small
  // letters. CtxPlan has no SSSSS line, since it does not come from a With call, and Owner shows
  // in the AAA line but not in the map.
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

  std::vector<testsupport::PeerRequest> calls = collector.Requests();
  // Two files still make one GetFields and one Modify, so the additions of both files are expected
  // in a single request.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, kGetFields);
  EXPECT_EQ(calls[1].path, "/sorrelin.Sorrelin/Modify");
  // A gRPC message on the wire follows a 5-byte prefix, a compression flag and a 4-byte length,
  // which substr drops. A shorter body would make substr throw, hence the ASSERT.
  ASSERT_GE(calls[1].body.size(), 5u);
  // Names arrive in lower case and types with a capital, int64 as Int64. ctxuser and keyrequest
  // are absent because the catalogue has them already.
  EXPECT_EQ(Decode(calls[1].body.substr(5)), (Additions{{"ctxattempts", "Int"},
                                                        {"ctxcfg", cfg},
                                                        {"ctxlimit", "Int64"},
                                                        {"ctxplan", "String"},
                                                        {"keyquota", "String"},
                                                        {"keyuser", "String"}}));
}

// ---- The example service against the development collector ----

struct DevCollector {
  testsupport::Child child;
  std::string address;
  // Port 0 lets the system pick a free port, so tests can run side by side; the collector's first
  // output line tells which one. A constructor cannot use ASSERT, so a failed start shows only as
  // a wrong address, which the tests can check.
  explicit DevCollector(const std::string& catalogue) {
    child = testsupport::Start({testsupport::Binary("sorrelin-devcollector"), "--listen",
                                "127.0.0.1:0", "--catalogue", catalogue});
    address = testsupport::ReadLine(child);
  }
  // Tests declare the collector after their scratch folder, so it is stopped first and the folder
  // with its catalogue goes only afterwards.
  ~DevCollector() { testsupport::Finish(child, SIGTERM); }
};

std::vector<std::string> ExamplePaths() {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(fs::path(FU_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() == ".go") {
      paths.push_back("examples/" + entry.path().filename().string());
    }
  }
  // The order of a directory iteration is unspecified. Sorting fixes the order in which the tool
  // reads the files, and with it which file a stop names.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ExampleService, AddsWhatTheCatalogueLacks) {
  SourceDir work;
  fs::path catalogue = work.path / "catalogue.json";
  // The collector writes additions into its catalogue file, so it works on a copy and the example
  // in the source tree stays as it is.
  fs::copy_file(fs::path(FU_SOURCE_DIR) / "examples/catalogue.json", catalogue);
  nlohmann::json before = nlohmann::json::parse(ReadFile(catalogue));
  DevCollector collector(catalogue.string());
  ASSERT_THAT(collector.address, StartsWith("127.0.0.1:"));

  testsupport::Result r = RunUpdater(collector.address, ExamplePaths(), FU_SOURCE_DIR);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Read at run time so that the expected position follows edits to the example; the first
  // "[]string" in it must be the type of the Tags field.
  const std::string records = ReadFile(std::string(FU_SOURCE_DIR) + "/examples/records.go");
  nlohmann::json want = before;
  // Added on top of the old entries, so the comparison also fails if an existing entry was lost or
  // changed. Words inside a composite type text are capitalised too: what the tool prints as
  // "<nil> string" is registered as "<Nil> String".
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
  const std::string before = ReadFile(catalogue);
  DevCollector collector(catalogue.string());

  testsupport::Result r = RunUpdater(collector.address, ExamplePaths(), FU_SOURCE_DIR);

  EXPECT_EQ(r.status, 2);
  // Only the first line is compared; the trace after it names the collector's address, whose port
  // differs between runs.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "panic: filename: examples/records.go, type Error: CtxRetries on server has String "
            "type, redeclared int");
  // Compared as bytes, not as JSON, so even a rewrite with the same entries in another layout
  // would fail.
  EXPECT_EQ(ReadFile(catalogue), before);
}

// ---- A service whose record types hold composite types, run again ----

// Record fields of every composite kind: their type texts hold positions and
// node addresses, which differ from one run to the next and move with any
// edit above them.
const std::string kComposite =
    "package svc\n"
    "\n"
    "import \"time\"\n"
    "\n"
    "type InfoRequest struct {\n"
    "\tRefs  []*Foo\n"
    "\tTags  []string\n"
    "\tIndex map[string]*Foo\n"
    "\tWaits []time.Duration\n"
    "\tWhen  *time.Time\n"
    "\tSlots [5]int\n"
    "\tDone  chan<- int\n"
    "\tFn    func(string) error\n"
    "\tAny   interface{ M() }\n"
    "\tInner struct{ A int }\n"
    "\tNext  *Node\n"
    "\tPair  Pair[string, []int]\n"
    "}\n"
    "\n"
    "type ErrorReply struct {\n"
    "\tNext *Node\n"
    "\tRefs []*Foo\n"
    "}\n";

// The first line of standard error and the trace's line that names the
// field.
std::pair<std::string, std::string> StopOf(const std::string& err) {
  // Adding 2 skips the newline and the tab, so the result starts at "field". For "panic:
  // x\n\tfield A\n" the match is at 8, the text starts at 10, the next newline is at 17, and 17 -
  // 8 - 2 gives the 7 characters of "field A". Without a last newline substr stops at the end of
  // the text.
  size_t field = err.find("\n\tfield ");
  return {err.substr(0, err.find('\n')),
          field == std::string::npos
              ? ""
              : err.substr(field + 2, err.find('\n', field + 2) - field - 2)};
}

TEST(CompositeTypes, LaterRunsPassUntilATypeReallyChanges) {
  SourceDir work({{"svc.go", kComposite}, {"other.go", "package svc\n"}});
  fs::path catalogue = work.path / "catalogue.json";
  work.Write("catalogue.json", "{}");
  DevCollector collector(catalogue.string());
  ASSERT_THAT(collector.address, StartsWith("127.0.0.1:"));
  std::string cwd = work.path.string();

  testsupport::Result first = RunUpdater(collector.address, {"svc.go"}, cwd);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string registered = ReadFile(catalogue);
  // InfoRequest has 12 fields; Next and Refs of ErrorReply repeat two of them at other positions,
  // and must neither conflict nor add entries.
  EXPECT_EQ(nlohmann::json::parse(registered).size(), 12u);

  // Unchanged, the same file named twice, and moved by an edit above.
  testsupport::Result second = RunUpdater(collector.address, {"svc.go"}, cwd);
  EXPECT_EQ(second.status, 0) << second.err;
  testsupport::Result twice = RunUpdater(collector.address, {"svc.go", "svc.go"}, cwd);
  EXPECT_EQ(twice.status, 0) << twice.err;
  // The two new lines move every declaration by 33 bytes, so no position in the registered texts
  // matches any more. The run must pass all the same and leave the old texts in the catalogue.
  work.Write("svc.go", "// Package svc serves requests.\n\n" + kComposite);
  testsupport::Result moved = RunUpdater(collector.address, {"svc.go"}, cwd);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(ReadFile(catalogue), registered);

  // A real change of type stops, naming where the field was declared.
  std::string changed = "// Package svc serves requests.\n\n" + kComposite;
  // The first "[]string" in the text is the type of Tags, and 8 is its length.
  changed.replace(changed.find("[]string"), 8, "[]int");
  work.Write("svc.go", changed);
  testsupport::Result retyped = RunUpdater(collector.address, {"svc.go"}, cwd);
  EXPECT_EQ(retyped.status, 2);
  std::string tags = nlohmann::json::parse(registered)["ctxtags"];
  EXPECT_EQ(StopOf(retyped.err),
            std::make_pair("panic: filename: svc.go, type Error: CtxTags on server has " + tags +
                               " type, redeclared &{" + PosOf(changed, "[]int") + " <nil> int}",
                           "field CtxTags: &{" + PosOf(changed, "[]int") +
                               " <nil> int} at svc.go:9:2, " + tags + " in the catalogue"));

  // Within one run, two declarations of one field with other nested types.
  work.Write("svc.go", kComposite);
  // Both types are slices of pointers and differ only in the name under the pointer, so the tool
  // must compare the nested types, not just the outer kind. svc.go is restored first, so that Tags
  // agrees with the catalogue again and Refs is the only conflict.
  work.Write("other.go", "package svc\n\ntype WarnSlow struct {\n\tRefs []*Bar\n}\n");
  testsupport::Result conflict = RunUpdater(collector.address, {"svc.go", "other.go"}, cwd);
  EXPECT_EQ(conflict.status, 2);
  auto [panic, field] = StopOf(conflict.err);
  EXPECT_EQ(panic, "panic: Conflict duplicate!");
  // The nested pointer prints as a memory address that changes from run to run, so it is masked to
  // a bare 0x; the positions stay exact.
  EXPECT_EQ(testsupport::MaskAddresses(field),
            "field CtxRefs: &{" + PosOf(kComposite, "[]*Foo") + " <nil> 0x} at svc.go:6:2, &{" +
                PosOf("package svc\n\ntype WarnSlow struct {\n\tRefs []*Bar\n}\n", "[]*Bar") +
                " <nil> 0x} at other.go:4:2");
  EXPECT_EQ(ReadFile(catalogue), registered);
}

}  // namespace
