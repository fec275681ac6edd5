// The run sequence in-process, against a collector that the test plays: the
// lines of a run, the calls it makes and in which order, what it sends, how
// each kind of failure stops it and where the trace says it was.
#include "updater/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/source_file.h"
#include "client/collector.h"
#include "gosyntax/ast.h"
#include "tests/support/captured_output.h"
#include "tests/support/case_names.h"
#include "tests/support/catalogues.h"
#include "tests/support/scratch_dir.h"
#include "updater/stop.h"

namespace {

using client::Additions;
using client::CatalogueReply;
using client::ConnectionState;
using client::Status;

// What the collector answers.
struct Script {
  std::string open_error = "";  // non-empty: Open fails with it
  // State() gives these in turn, the last one again and again.
  std::vector<ConnectionState> states = {ConnectionState::kConnecting, ConnectionState::kReady};
  std::vector<std::pair<std::string, std::string>> catalogue = {};  // what GetFields fetches
  // The Columns of Modify's reply: the names sent that the collector had
  // already, with the types it kept.
  std::vector<std::pair<std::string, std::string>> kept = {};
  Status get_fields = {};  // not OK: GetFields fails with it
  Status modify = {};      // not OK: Modify fails with it
};

// A collector that answers as its script says and keeps what the run did.
class FakeCollector : public client::Collector {
 public:
  explicit FakeCollector(Script script = {}) : script_(std::move(script)) {}

  bool Open(const std::string& target, std::string* error) override {
    calls.push_back("Open");
    this->target = target;
    if (script_.open_error.empty()) return true;
    *error = script_.open_error;
    return false;
  }
  ConnectionState State() const override {
    calls.push_back("State");
    ConnectionState state = script_.states[states_read_];
    if (states_read_ + 1 < script_.states.size()) ++states_read_;
    return state;
  }
  Status GetFields(CatalogueReply* catalogue) override {
    calls.push_back("GetFields");
    if (script_.get_fields.Ok()) *catalogue = testsupport::CatalogueOf(script_.catalogue);
    return script_.get_fields;
  }
  Status Modify(const Additions& additions, CatalogueReply* kept) override {
    calls.push_back("Modify");
    sent.push_back(additions);
    if (script_.modify.Ok()) *kept = testsupport::CatalogueOf(script_.kept);
    return script_.modify;
  }

  mutable std::vector<std::string> calls;  // in the order the run made them
  std::string target;                      // what Open was given
  std::vector<Additions> sent;             // the additions of each Modify

 private:
  Script script_;
  mutable size_t states_read_ = 0;
};

const std::vector<std::string> kAllCalls = {"Open", "State", "GetFields", "State", "Modify"};
const std::vector<std::string> kUpToGetFields = {"Open", "State", "GetFields", "State"};

// The lines up to the state after GetFields, with the collector's default
// script.
const std::string kAnswered = "CONNECTING\nREADY\n";

const char kHost[] = "collector.test:7113";

// How a run ended.
struct Outcome {
  std::string lines;    // the diagnostic lines it wrote
  std::string failure;  // the text of the Stop, "" when it went through
  std::string trace;    // updater::TraceText when it stopped
};

// Source files, and other things to be found at a path, for a run.
struct Entry {
  // kTooLarge: one byte more than the parser takes, all of it a hole, so
  // that it costs no disk and no time unless it is read.
  enum Kind { kFile, kDirectory, kFifo, kTooLarge };
  std::string name;
  std::string text;  // of a file, or what a FIFO's writer writes
  Kind kind = kFile;
};
using Entries = std::vector<Entry>;

// Runs in a scratch folder of its own, so that paths are written as a user
// gives them and failure texts show them so.
class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cwd_, 0);
    ASSERT_EQ(chdir(scratch_.path.c_str()), 0);
  }
  void TearDown() override {
    ReleaseFifos();
    EXPECT_EQ(fchdir(cwd_), 0);
    close(cwd_);
    scratch_.keep = HasFailure();
  }

  // Makes `entries` in the folder; a FIFO gets a writer that writes its
  // text and holds it open until the run is over.
  void Make(const Entries& entries) {
    for (const Entry& entry : entries) {
      switch (entry.kind) {
        case Entry::kFile:
          scratch_.Write(entry.name, entry.text);
          break;
        case Entry::kDirectory:
          ASSERT_EQ(mkdir(entry.name.c_str(), 0755), 0);
          break;
        case Entry::kFifo:
          ASSERT_EQ(mkfifo(entry.name.c_str(), 0600), 0);
          writers_.emplace_back([this, path = scratch_.File(entry.name), text = entry.text] {
            HoldFifo(path, text);
          });
          break;
        case Entry::kTooLarge:
          scratch_.Write(entry.name, "");
          ASSERT_EQ(truncate(entry.name.c_str(), gosyntax::kMaxParsedSize + 1), 0);
          break;
      }
    }
  }

  Outcome Run(const std::vector<std::string>& paths, FakeCollector& collector,
              const std::string& host = kHost) {
    updater::Options options;
    options.host = host;
    options.paths = paths;
    Outcome outcome;
    testsupport::CapturedOutput captured;
    updater::Progress progress;
    try {
      updater::RunSequence(options, collector, captured.out(), progress);
    } catch (const updater::Stop& stop) {
      outcome.failure = stop.message;
      outcome.trace = updater::TraceText(progress, stop.detail);
    }
    outcome.lines = captured.Text();
    ReleaseFifos();
    return outcome;
  }

 private:
  // The writers of the FIFOs close them and end.
  void ReleaseFifos() {
    over_ = true;
    for (std::thread& writer : writers_) writer.join();
    writers_.clear();
  }

  void HoldFifo(const std::string& path, const std::string& text) {
    int fd = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd < 0 && !over_ && std::chrono::steady_clock::now() < until) {
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) usleep(1000);  // no reader yet
    }
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    while (!over_) usleep(1000);
    close(fd);
  }

  testsupport::ScratchDir scratch_{"fu-run"};
  int cwd_ = -1;
  std::atomic<bool> over_{false};
  std::vector<std::thread> writers_;
};

// ---- Runs that go through ----

TEST_F(RunTest, FilesWithoutFieldsStillSendEmptyAdditions) {
  Make({{"a.go", "package a\n"}, {"b.go", "// Package b.\npackage b\n\nfunc f() {}\n"}});
  FakeCollector collector;
  Outcome run = Run({"a.go", "b.go", "a.go"}, collector);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.lines, kAnswered +
                           "TEST package a\n\n"
                           "map[]\n"
                           "TEST // Package b.\npackage b\n\nfunc f() {}\n\n"
                           "map[]\n"
                           "TEST package a\n\n"
                           "map[]\n");
  EXPECT_EQ(collector.calls, kAllCalls);
  EXPECT_EQ(collector.sent, std::vector<Additions>{{}});
}

TEST_F(RunTest, FileTextIsWrittenUnchanged) {
  std::string text = "package a\r\n\n// \xe2\x80\x9c\xc3\xa9\x01\t\n\n\n";
  Make({{"a.go", text}});
  FakeCollector collector;
  Outcome run = Run({"a.go"}, collector);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.lines, kAnswered + "TEST " + text + "\nmap[]\n");
}

TEST_F(RunTest, OpensTheHostGivenOrTheDefaultCollector) {
  Make({{"a.go", "package a\n"}});
  for (std::string host : {std::string(kHost), std::string()}) {
    FakeCollector collector;
    EXPECT_EQ(Run({"a.go"}, collector, host).failure, "");
    EXPECT_EQ(collector.target, host.empty() ? "localhost:7113" : host);
  }
}

// Record fields and logger keys of two files, against a catalogue that has
// one of them.
TEST_F(RunTest, AdditionsAreWhatTheCatalogueLacksOverAllFiles) {
  Make({{"a.go", "package a\ntype InfoA struct {\n\tUser string\n\tN int\n}\n"},
        {"b.go",
         "package a\ntype ErrorB struct{ Code uint8 }\n"
         "func f() { log.With(map[string]any{\"ctxuser\": u, \"trace\": t}) }\n"}});
  FakeCollector collector(Script{.catalogue = {{"ctxuser", "String"}, {"other", "Bool"}}});
  Outcome run = Run({"a.go", "b.go"}, collector);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(collector.sent, (std::vector<Additions>{{{"ctxcode", "Uint8"},
                                                     {"ctxn", "Int"},
                                                     {"keyctxuser", "String"},
                                                     {"keytrace", "String"}}}));
}

// An empty catalogue takes every entry, lower-cased, its type title-cased.
TEST_F(RunTest, EmptyCatalogueTakesEverything) {
  Make({{"a.go",
         "package a\ntype InfoA struct {\n\tWhen time.Time\n\tErr  error\n}\n"
         "func f() { log.With(map[string]any{\"ctxerr\": e, `raw`: 1, 7: 2}) }\n"}});
  FakeCollector collector;
  Outcome run = Run({"a.go"}, collector);
  EXPECT_EQ(run.failure, "");
  // CtxErr (error, so String) and Keyctxerr are distinct names; the
  // selector type of CtxWhen is title-cased word by word.
  EXPECT_EQ(collector.sent, (std::vector<Additions>{{{"ctxwhen", "&{Time Time}"},
                                                     {"ctxerr", "String"},
                                                     {"keyctxerr", "String"},
                                                     {"key`raw`", "String"},
                                                     {"key7", "String"}}}));
}

// Names that differ only in case are one field of the catalogue; of one
// type, the table keeps both and the catalogue gets the one name.
TEST_F(RunTest, NamesDifferingOnlyInCaseOfOneTypePass) {
  Make({{"a.go", "package a\n\ntype InfoA struct {\n\tUserID string\n}\n"},
        {"b.go", "package b\n\ntype InfoB struct {\n\tUserId string\n}\n"}});
  FakeCollector collector;
  Outcome run = Run({"a.go", "b.go"}, collector);
  EXPECT_EQ(run.failure, "");
  EXPECT_NE(run.lines.find("map[CtxUserID:{CtxUserID string} CtxUserId:{CtxUserId string}]\n"),
            std::string::npos);
  EXPECT_EQ(collector.sent, (std::vector<Additions>{{{"ctxuserid", "String"}}}));
  // The next run finds the catalogue that this one left in agreement.
  FakeCollector next(Script{.catalogue = {{"ctxuserid", "String"}}});
  EXPECT_EQ(Run({"a.go", "b.go"}, next).failure, "");
}

// Of one shape, written at other places: the catalogue gets the text of the
// later one, which agrees with both.
TEST_F(RunTest, NamesDifferingOnlyInCaseOfOneShapePass) {
  Make({{"a.go", "package a\n\ntype InfoA struct {\n\tTags []string\n}\n"},
        {"b.go", "package b\n\n\ntype InfoB struct {\n\ttags []string\n}\n"}});
  FakeCollector collector;
  Outcome run = Run({"a.go", "b.go"}, collector);
  EXPECT_EQ(run.failure, "");
  ASSERT_EQ(collector.sent.size(), 1u);
  ASSERT_EQ(collector.sent[0].size(), 1u);
  FakeCollector next(Script{.catalogue = {*collector.sent[0].begin()}});
  EXPECT_EQ(Run({"a.go", "b.go"}, next).failure, "");
}

// What the collector says it kept: a type that agrees with the one sent, or
// a name that the run did not send, changes nothing.
TEST_F(RunTest, KeptTypesThatAgreePass) {
  Make({{"a.go", "package a\n\ntype InfoA struct {\n\tDepth int\n\tErr error\n}\n"}});
  const std::vector<std::pair<std::string, std::string>> replies[] = {
      {},
      {{"ctxdepth", "INT"}, {"ctxerr", "string"}},
      {{"ctxother", "Bool"}, {"ctxdepth", "Int"}},
  };
  for (const auto& kept : replies) {
    FakeCollector collector(Script{.kept = kept});
    Outcome run = Run({"a.go"}, collector);
    EXPECT_EQ(run.failure, "") << testing::PrintToString(kept);
    EXPECT_EQ(collector.calls, kAllCalls);
  }
}

// ---- Types written at two places ----

// A field's type in a first file and in a second one, written further down
// there (or the same file once more), and whether the two agree: as two
// declarations in one run, and as the catalogue that a run over the first
// file left against a later run over the second. A nested type shows in the
// text only as an address, so the catalogue cannot tell when it changes;
// two declarations in one run can.
struct TypeChangeRow {
  const char* what;
  const char* first;
  const char* second;
  bool declarations_agree;
  bool catalogue_agrees;
  bool same_file = false;  // the second file is the first one again, unmoved
};

void PrintTo(const TypeChangeRow& row, std::ostream* out) {
  *out << row.what;
}

class TypeChanges : public RunTest, public testing::WithParamInterface<TypeChangeRow> {};

TEST_P(TypeChanges, AgreeWhenTheShapesAgree) {
  const TypeChangeRow& row = GetParam();
  std::string first = std::string("package a\n\ntype InfoA struct {\n\tF ") + row.first + "\n}\n";
  std::string second =
      row.same_file ? std::string("package a\n\ntype InfoA struct {\n\tF ") + row.second + "\n}\n"
                    : std::string(
                          "package a\n\n// an edit above the type\n\n"
                          "type ErrorB struct {\n\tOther int\n\tF ") +
                          row.second + "\n}\n";
  Make({{"a.go", first}, {"b.go", second}});

  FakeCollector both;
  Outcome one_run = Run({"a.go", "b.go"}, both);
  EXPECT_EQ(one_run.failure, row.declarations_agree ? "" : "Conflict duplicate!");

  FakeCollector earlier;
  ASSERT_EQ(Run({"a.go"}, earlier).failure, "");
  ASSERT_EQ(earlier.sent.size(), 1u);
  Script script;
  for (const auto& [name, type] : earlier.sent[0]) script.catalogue.emplace_back(name, type);
  FakeCollector later(script);
  Outcome later_run = Run({"b.go"}, later);
  if (row.catalogue_agrees) {
    EXPECT_EQ(later_run.failure, "");
    Additions want;
    if (!row.same_file) want["ctxother"] = "Int";
    EXPECT_EQ(later.sent, std::vector<Additions>{want});
  } else {
    EXPECT_NE(later_run.failure.find("type Error: CtxF on server has "), std::string::npos)
        << later_run.failure;
    EXPECT_NE(later_run.trace.find("\tfield CtxF: "), std::string::npos) << later_run.trace;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypeChanges,
    testing::Values(
        // Moved: positions change, and nested nodes lie elsewhere.
        TypeChangeRow{"name moved", "string", "string", true, true},
        TypeChangeRow{"qualified moved", "time.Time", "time.Time", true, true},
        TypeChangeRow{"pointer moved", "*Config", "*Config", true, true},
        TypeChangeRow{"slice moved", "[]string", "[]string", true, true},
        TypeChangeRow{"nested slice moved", "[]*Foo", "[]*Foo", true, true},
        TypeChangeRow{"nested qualified moved", "[]time.Duration", "[]time.Duration", true, true},
        TypeChangeRow{"pointer to qualified moved", "*time.Time", "*time.Time", true, true},
        TypeChangeRow{"array moved", "[5]int", "[5]int", true, true},
        TypeChangeRow{"map moved", "map[string]*T", "map[string]*T", true, true},
        TypeChangeRow{"channel moved", "chan<- int", "chan<- int", true, true},
        TypeChangeRow{"function moved", "func(string) error", "func(string) error", true, true},
        TypeChangeRow{"interface moved", "interface{ M() }", "interface{ M() }", true, true},
        TypeChangeRow{"struct moved", "struct{ A int }", "struct{ A int }", true, true},
        TypeChangeRow{"generic moved", "List[int]", "List[int]", true, true},
        TypeChangeRow{"generic of two moved", "Pair[string, int]", "Pair[string, int]", true, true},
        // Parsed again: the same positions, other addresses.
        TypeChangeRow{"nested slice again", "[]*Foo", "[]*Foo", true, true, true},
        TypeChangeRow{"map again", "map[string][]byte", "map[string][]byte", true, true, true},
        TypeChangeRow{"struct again", "struct{ A []int }", "struct{ A []int }", true, true, true},
        // Another nested type: only the declarations can tell.
        TypeChangeRow{"nested slice of another type", "[]*Foo", "[]*Bar", false, true},
        TypeChangeRow{"map of another value", "map[string]*T", "map[string]*U", false, true},
        TypeChangeRow{"pointer to another qualified", "*time.Time", "*time.Duration", false, true},
        TypeChangeRow{"struct of another field", "struct{ A int }", "struct{ B int }", false, true},
        TypeChangeRow{"array of another length", "[5]int", "[6]int", false, true},
        TypeChangeRow{"length of another operator", "[N+1]int", "[N-1]int", false, true},
        TypeChangeRow{"array and map", "[N]int", "map[N]int", false, true},
        // Another name, direction or kind that the text shows.
        TypeChangeRow{"another name", "string", "int", false, false},
        TypeChangeRow{"pointer to another name", "*Foo", "*Bar", false, false},
        TypeChangeRow{"slice of another name", "[]string", "[]int", false, false},
        TypeChangeRow{"map of another key", "map[string]int", "map[int]int", false, false},
        TypeChangeRow{"array of another named length", "[N]int", "[M]int", false, false},
        TypeChangeRow{"channel of another direction", "chan<- int", "<-chan int", false, false},
        TypeChangeRow{"channel one way", "chan int", "chan<- int", false, false},
        TypeChangeRow{"another generic", "List[int]", "Set[int]", false, false},
        TypeChangeRow{"slice and pointer", "[]string", "*string", false, false}),
    testsupport::CaseNamesBy<&TypeChangeRow::what>());

// The same path named twice, with a field of every composite kind: the
// second scan agrees with the first, and the table keeps the first texts.
TEST_F(RunTest, SamePathNamedTwicePasses) {
  Make({{"svc.go",
         "package a\n\ntype InfoA struct {\n\tRefs []*Foo\n\tIndex map[string]*T\n"
         "\tWaits []time.Duration\n\tWhen *time.Time\n\tSlots [5]int\n\tDir chan<- int\n"
         "\tFn func(string) error\n\tAny interface{ M() }\n\tIn struct{ A int }\n"
         "\tP Pair[string, []int]\n}\n"}});
  FakeCollector collector;
  Outcome run = Run({"svc.go", "svc.go"}, collector);
  EXPECT_EQ(run.failure, "");
  ASSERT_EQ(collector.sent.size(), 1u);
  EXPECT_EQ(collector.sent[0].size(), 10u);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = run.lines.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = run.lines.substr(at, end - at);
    if (line.starts_with("map[")) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
}

// ---- Runs that stop ----

struct StopRow {
  const char* what = "";
  Entries entries = {};
  std::vector<std::string> paths = {};
  Script script = {};
  std::string lines = "";    // every line written before the stop
  std::string failure = "";  // the text of the stop
  std::string trace = "";    // after "field-updater stopped in "
  std::vector<std::string> calls = kUpToGetFields;
};

// A failed case names its row, not the row's bytes.
void PrintTo(const StopRow& row, std::ostream* out) {
  *out << row.what;
}

class RunStops : public RunTest, public testing::WithParamInterface<StopRow> {};

// A stop has its text and its trace, and nothing is sent to the collector
// unless every file has gone through.
TEST_P(RunStops, WithItsTextAndTrace) {
  const StopRow& row = GetParam();
  Make(row.entries);
  FakeCollector collector(row.script);
  Outcome run = Run(row.paths, collector);
  EXPECT_EQ(run.lines, row.lines);
  EXPECT_EQ(run.failure, row.failure);
  EXPECT_EQ(run.trace, "field-updater stopped in " + row.trace);
  EXPECT_EQ(collector.calls, row.calls);
}

const char kCollector[] = "\tcollector: collector.test:7113\n";
const Status kUnreachable = {
    client::kUnavailable,
    "connection error: desc = \"transport: Error while dialing dial tcp 127.0.0.1:1: connect: "
    "connection refused\""};

INSTANTIATE_TEST_SUITE_P(
    Table, RunStops,
    testing::Values(
        StopRow{.what = "address that names no collector",
                .paths = {"missing.go"},
                .script = {.open_error = "invalid collector address \"collector.test\": missing "
                                         "port"},
                .lines = "",
                .failure = "invalid collector address \"collector.test\": missing port",
                .trace = std::string("opening the connection\n") + kCollector,
                .calls = {"Open"}},
        // Had the file been opened, the failure would be about it.
        StopRow{
            .what = "unreachable collector",
            .paths = {"missing.go"},
            .script = {.states = {ConnectionState::kConnecting, ConnectionState::kTransientFailure},
                       .get_fields = kUnreachable},
            .lines = "CONNECTING\nTRANSIENT_FAILURE\n",
            .failure = "rpc error: code = Unavailable desc = " + kUnreachable.message,
            .trace = std::string("the GetFields call\n") + kCollector},
        StopRow{.what = "GetFields error",
                .paths = {"missing.go"},
                .script = {.get_fields = {client::kPermissionDenied, "catalogue locked"}},
                .lines = kAnswered,
                .failure = "rpc error: code = PermissionDenied desc = catalogue locked",
                .trace = std::string("the GetFields call\n") + kCollector},
        StopRow{
            .what = "missing file among several",
            .entries = {{"a.go", "package a\n"}, {"b.go", "package b\n"}, {"c.go", "package c\n"}},
            .paths = {"a.go", "b.go", "sub/../missing.go", "c.go"},
            .lines = kAnswered + "TEST package a\n\nmap[]\nTEST package b\n\nmap[]\n",
            .failure = "open sub/../missing.go: no such file or directory",
            .trace = std::string("opening the file\n\tfile 3 of 4: sub/../missing.go\n") +
                     kCollector},
        // A directory opens; reading it fails, before its text line.
        StopRow{.what = "directory",
                .entries = {{"a.go", "package a\n"}, {"pkg", "", Entry::kDirectory}},
                .paths = {"a.go", "pkg"},
                .lines = kAnswered + "TEST package a\n\nmap[]\n",
                .failure = "read pkg: is a directory",
                .trace = std::string("reading the file\n\tfile 2 of 2: pkg\n") + kCollector},
        // The writer keeps the pipe open until the run is over, so the run
        // must not wait for its end.
        StopRow{.what = "FIFO",
                .entries = {{"pipe.go", "package a\n", Entry::kFifo}},
                .paths = {"pipe.go"},
                .lines = kAnswered + "TEST package a\n\n",
                .failure = "file size (0) does not match src len (10)",
                .trace = std::string("the size check\n\tfile 1 of 1: pipe.go\n") + kCollector},
        StopRow{.what = "proc file",
                .paths = {"/proc/sys/kernel/ostype"},
                .lines = kAnswered + "TEST Linux\n\n",
                .failure = "file size (0) does not match src len (6)",
                .trace = std::string("the size check\n\tfile 1 of 1: /proc/sys/kernel/ostype\n") +
                         kCollector},
        // Refused by its size before it is read: no text line.
        StopRow{
            .what = "file too large to parse",
            .entries = {{"a.go", "package a\n"}, {"huge.go", "", Entry::kTooLarge}},
            .paths = {"a.go", "huge.go"},
            .lines = kAnswered + "TEST package a\n\nmap[]\n",
            .failure = "huge.go: source file too large: 2147483647 bytes, the parser takes "
                       "at most 2147483646",
            .trace = std::string("taking the file's size\n\tfile 2 of 2: huge.go\n") + kCollector},
        StopRow{.what = "syntax error",
                .entries = {{"a.go", "package a\n"}, {"bad.go", "package\n"}},
                .paths = {"a.go", "bad.go"},
                .lines = kAnswered + "TEST package a\n\nmap[]\nTEST package\n\n",
                .failure = "bad.go:1:9: expected 'IDENT', found 'EOF'",
                .trace = std::string("parsing\n\tfile 2 of 2: bad.go\n") + kCollector},
        StopRow{.what = "catalogue type",
                .entries = {{"a.go", "package a\ntype InfoA struct{ KeyID int }\n"}},
                .paths = {"a.go"},
                .script = {.catalogue = {{"keyid", "String"}}},
                .lines = kAnswered + "TEST package a\ntype InfoA struct{ KeyID int }\n\n"
                                     "AAA int <nil> [KeyID]\n"
                                     "map[KeyID:{KeyID int}]\n",
                .failure =
                    "filename: a.go, type Error: KeyID on server has String type, redeclared int",
                .trace = std::string("the reconciliation\n\tfile 1 of 1: a.go\n"
                                     "\tfield KeyID: int at a.go:2:20, String in the catalogue\n") +
                         kCollector},
        // The file named is the one just scanned; the catalogue's type is
        // compared without regard to case, so CtxID passes.
        StopRow{
            .what = "catalogue type in second file",
            .entries = {{"a.go", "package a\ntype InfoA struct{ ID int }\n"},
                        {"b.go", "package a\ntype ErrorB struct{ Code uint8 }\n"}},
            .paths = {"a.go", "b.go"},
            .script = {.catalogue = {{"ctxid", "INT"}, {"ctxcode", "Int"}}},
            .lines = kAnswered + "TEST package a\ntype InfoA struct{ ID int }\n\n"
                                 "AAA int <nil> [ID]\n"
                                 "map[CtxID:{CtxID int}]\n"
                                 "TEST package a\ntype ErrorB struct{ Code uint8 }\n\n"
                                 "AAA uint8 <nil> [Code]\n"
                                 "map[CtxCode:{CtxCode uint8} CtxID:{CtxID int}]\n",
            .failure =
                "filename: b.go, type Error: CtxCode on server has Int type, redeclared uint8",
            .trace = std::string("the reconciliation\n\tfile 2 of 2: b.go\n"
                                 "\tfield CtxCode: uint8 at b.go:2:21, Int in the catalogue\n") +
                     kCollector},
        StopRow{.what = "record types of two files",
                .entries = {{"a.go", "package a\ntype InfoA struct{ User string }\n"},
                            {"b.go", "package a\ntype DebugB struct{ User []byte }\n"}},
                .paths = {"a.go", "b.go"},
                .lines = kAnswered + "TEST package a\ntype InfoA struct{ User string }\n\n"
                                     "AAA string <nil> [User]\n"
                                     "map[CtxUser:{CtxUser string}]\n"
                                     "TEST package a\ntype DebugB struct{ User []byte }\n\n"
                                     "AAA &{81 <nil> byte} <nil> [User]\n",
                .failure = "Conflict duplicate!",
                .trace = std::string("the record-type pass\n\tfile 2 of 2: b.go\n"
                                     "\tfield CtxUser: string at a.go:2:20, &{81 <nil> byte} at "
                                     "b.go:2:21\n") +
                         kCollector},
        StopRow{.what = "record and logger key",
                .entries = {{"a.go",
                             "package a\ntype InfoA struct{ KeyUser int }\n"
                             "func f() { log.With(map[string]any{\"KeyUser\": 1}) }\n"}},
                .paths = {"a.go"},
                .lines = kAnswered + "TEST package a\ntype InfoA struct{ KeyUser int }\n"
                                     "func f() { log.With(map[string]any{\"KeyUser\": 1}) }\n\n"
                                     "AAA int <nil> [KeyUser]\n"
                                     "SSSSS &{175 STRING \"KeyUser\"} &{186 INT 1}\n",
                .failure = "Conflict duplicate!",
                .trace = std::string("the logger-call walk\n\tfile 1 of 1: a.go\n"
                                     "\tfield KeyUser: int at a.go:2:20, string at a.go:3:36\n") +
                         kCollector},
        // UserID and UserId share the catalogue name ctxuserid, which can
        // hold one type: the first run stops, as the next would.
        StopRow{.what = "names differing only in case, of two types",
                .entries = {{"a.go", "package a\ntype InfoA struct{ UserID string }\n"},
                            {"b.go", "package b\ntype InfoB struct{ UserId int64 }\n"}},
                .paths = {"a.go", "b.go"},
                .lines = kAnswered + "TEST package a\ntype InfoA struct{ UserID string }\n\n"
                                     "AAA string <nil> [UserID]\n"
                                     "map[CtxUserID:{CtxUserID string}]\n"
                                     "TEST package b\ntype InfoB struct{ UserId int64 }\n\n"
                                     "AAA int64 <nil> [UserId]\n"
                                     "map[CtxUserID:{CtxUserID string} CtxUserId:{CtxUserId "
                                     "int64}]\n",
                .failure = "Conflict duplicate!",
                .trace = std::string("the reconciliation\n\tfile 2 of 2: b.go\n"
                                     "\tfields CtxUserID: string at a.go:2:20 and CtxUserId: "
                                     "int64 at b.go:2:20 share the catalogue name ctxuserid\n") +
                         kCollector},
        // Another run registered QueueDepth between this run's GetFields and
        // its Modify, as a string: the collector kept that.
        StopRow{.what = "type kept by the collector",
                .entries = {{"a.go", "package a\ntype InfoA struct{ QueueDepth int; N int }\n"}},
                .paths = {"a.go"},
                .script = {.kept = {{"ctxqueuedepth", "String"}}},
                .lines = kAnswered +
                         "TEST package a\ntype InfoA struct{ QueueDepth int; N int }\n\n"
                         "AAA int <nil> [QueueDepth]\n"
                         "AAA int <nil> [N]\n"
                         "map[CtxN:{CtxN int} CtxQueueDepth:{CtxQueueDepth int}]\n",
                .failure = "the collector kept another type for CtxQueueDepth: ctxqueuedepth is "
                           "String there, declared int at a.go:2:20",
                .trace = std::string("the Modify reply\n\tafter all 1 files\n"
                                     "\tfield CtxQueueDepth: int at a.go:2:20, String kept by the "
                                     "collector; stopped after Modify: the other 1 field sent "
                                     "is registered\n") +
                         kCollector,
                .calls = kAllCalls},
        StopRow{.what = "Modify error",
                .entries = {{"a.go", "package a\n"}},
                .paths = {"a.go"},
                .script = {.modify = {9, "read-only"}},
                .lines = kAnswered + "TEST package a\n\nmap[]\n",
                .failure = "rpc error: code = FailedPrecondition desc = read-only",
                .trace = std::string("the Modify call\n\tafter all 1 files\n") + kCollector,
                .calls = kAllCalls}),
    testsupport::CaseNamesBy<&StopRow::what>());

// ---- Reading a source file for the run ----

// Each step that fails stops the run with the text that base gives for it,
// and the progress names the step. A file larger than the parser takes is
// refused by the size the file system reports, with the parser's text.
TEST_F(RunTest, ReadSourceFileStopsWithTheFailingStep) {
  Make(
      {{"a.go", "package a\n"}, {"sub", "", Entry::kDirectory}, {"huge.go", "", Entry::kTooLarge}});
  ASSERT_EQ(symlink("loop", "loop"), 0);
  struct Case {
    std::string path;
    const char* step;
    std::string failure = "";  // when it is not base's
  } cases[] = {
      {"sub/../none.go", "opening the file"},
      {"", "opening the file"},
      {"a.go/b.go", "opening the file"},
      {"loop", "opening the file"},
      {"sub", "reading the file"},
      {"sub/", "reading the file"},
      {"huge.go", "taking the file's size",
       "huge.go: source file too large: 2147483647 bytes, the parser takes at most 2147483646"},
  };
  for (const Case& c : cases) {
    updater::Progress progress;
    std::string text, failure;
    try {
      updater::ReadSourceFile(c.path, text, progress);
    } catch (const updater::Stop& stop) {
      failure = stop.message;
    }
    EXPECT_EQ(text, "") << c.path;
    std::string expected = c.failure;
    if (expected.empty()) {
      std::string again;
      base::FileRead read = base::ReadFileWhole(c.path, again);
      EXPECT_NE(read.status, base::FileRead::kOk) << c.path;
      expected = base::FileErrorText(c.path, read);
    }
    EXPECT_EQ(failure, expected) << c.path;
    EXPECT_STREQ(progress.step, c.step) << c.path;
  }
}

// ---- The trace ----

TEST(TraceText, SaysWhereTheRunWas) {
  updater::Progress progress;
  progress.step = "the GetFields call";
  progress.collector = "localhost:7113";
  EXPECT_EQ(updater::TraceText(progress),
            "field-updater stopped in the GetFields call\n"
            "\tcollector: localhost:7113\n");

  progress.step = "the record-type pass";
  progress.files = 3;
  progress.file = 2;
  progress.path = "b.go";
  EXPECT_EQ(updater::TraceText(progress),
            "field-updater stopped in the record-type pass\n"
            "\tfile 2 of 3: b.go\n"
            "\tcollector: localhost:7113\n");
  // What the failure concerns comes after where the run was.
  EXPECT_EQ(updater::TraceText(progress, "field CtxID: string at a.go:4:2, int at b.go:9:5"),
            "field-updater stopped in the record-type pass\n"
            "\tfile 2 of 3: b.go\n"
            "\tfield CtxID: string at a.go:4:2, int at b.go:9:5\n"
            "\tcollector: localhost:7113\n");

  progress.step = "the Modify call";
  progress.file = 0;
  progress.path.clear();
  EXPECT_EQ(updater::TraceText(progress),
            "field-updater stopped in the Modify call\n"
            "\tafter all 3 files\n"
            "\tcollector: localhost:7113\n");
}

}  // namespace
