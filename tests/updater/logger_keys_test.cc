#include "updater/logger_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/texts.h"
#include "tests/updater/scan_fixture.h"
#include "updater/records.h"
#include "updater/stop.h"

namespace updater {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::string InFunc(const std::string& body) {
  return "package p\n\nfunc f() {\n\t" + body + "\n}\n";
}

std::string UserLine(const Parsed& p) {
  return "SSSSS &{" + std::to_string(p.PosOf("\"user\"")) + " STRING \"user\"} u";
}

// ---- Which calls are logger With calls ----

struct CallRow {
  std::string receiver;
  std::string selector;
  bool logger;
};

class LoggerCall : public testing::TestWithParam<CallRow> {};

TEST_P(LoggerCall, ReceiverRenderingMustContainLog) {
  const CallRow& row = GetParam();
  Parsed p = Parse(InFunc(row.receiver + "." + row.selector + "(map[string]any{\"user\": u})"));
  Scan scan;
  scan.Keys(p);
  if (row.logger) {
    EXPECT_THAT(scan.Lines(), ElementsAre(UserLine(p)));
    EXPECT_THAT(EntriesOf(scan.fields), ElementsAre("Keyuser:string"));
  } else {
    EXPECT_THAT(scan.Captured(), IsEmpty());
    EXPECT_THAT(scan.fields.entries, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoggerCall,
    testing::Values(CallRow{"log", "With", true}, CallRow{"logger", "With", true},
                    CallRow{"Logger", "With", true}, CallRow{"LOG", "With", true},
                    CallRow{"s.log", "With", true},     // &{s log}
                    CallRow{"s.Logger", "With", true},  // &{s Logger}
                    CallRow{"a.b.log", "With", true},   // &{0x… log}
                    CallRow{"a.log.b", "With",
                            false},  // &{0x… b}: the inner selector is an address
                    CallRow{"getLogger()", "With", true},  // &{getLogger 351 [] 0 352}
                    CallRow{"getLogger(ctx)", "With", true},
                    CallRow{"c.Logger()", "With", false},  // &{0x… 350 [] 0 351}
                    CallRow{"catalog", "With", true},      // catalog contains log
                    CallRow{"blog", "With", true}, CallRow{"(logger)", "With", true},
                    CallRow{"(&l)", "With", false},  // &{342 0x… 345}
                    CallRow{"loggers[0]", "With", true}, CallRow{"l", "With", false},
                    CallRow{"lg", "With", false}, CallRow{"ctx", "With", false},
                    CallRow{"log", "WithField", false}, CallRow{"log", "with", false},
                    CallRow{"log", "WITH", false}, CallRow{"log", "Wit", false},
                    // Beyond ASCII: the full-width letters lower to full-width ones.
                    CallRow{"\uFF2C\uFF2F\uFF27", "With", false}),
    [](const auto& info) {
      return testsupport::CaseName(info.param.receiver + "." + info.param.selector);
    });

TEST(LoggerCall, PlainFunctionWithIsNotALoggerCall) {
  Parsed p = Parse(InFunc("With(map[string]any{\"user\": u})"));
  Scan scan;
  scan.Keys(p);
  EXPECT_THAT(scan.Captured(), IsEmpty());
  EXPECT_THAT(scan.fields.entries, IsEmpty());
}

// ---- Keys ----

struct KeyRow {
  std::string key;
  std::string rendered;  // "$K": the key's first byte plus K
  std::string entry;     // the registered name, or "" for none
};

class LiteralKey : public testing::TestWithParam<KeyRow> {};

TEST_P(LiteralKey, QuotesRemovedAndKeyPrefix) {
  const KeyRow& row = GetParam();
  Parsed p = Parse(InFunc("log.With(map[any]any{" + row.key + ": v})"));
  Scan scan;
  scan.Keys(p);
  std::string want = "SSSSS " + WithPositions(row.rendered, p.PosOf(row.key + ": v")) + " v";
  ASSERT_EQ(scan.Lines().size(), 1u);
  EXPECT_EQ(WithAddressesMasked(scan.Lines()[0]), want) << scan.Lines()[0];
  if (row.entry.empty()) {
    EXPECT_THAT(scan.fields.entries, IsEmpty());
  } else {
    EXPECT_THAT(EntriesOf(scan.fields), ElementsAre(row.entry + ":string"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiteralKey,
    testing::Values(KeyRow{"\"user\"", "&{$0 STRING \"user\"}", "Keyuser"},
                    KeyRow{"\"KeyRequest\"", "&{$0 STRING \"KeyRequest\"}", "KeyRequest"},
                    KeyRow{"\"CtxSpan\"", "&{$0 STRING \"CtxSpan\"}", "CtxSpan"},
                    KeyRow{"\"ctxSpan\"", "&{$0 STRING \"ctxSpan\"}", "KeyctxSpan"},
                    KeyRow{"\"Key\"", "&{$0 STRING \"Key\"}", "Key"},
                    KeyRow{"\"\"", "&{$0 STRING \"\"}", "Key"},
                    KeyRow{"\"request id\"", "&{$0 STRING \"request id\"}", "Keyrequest id"},
                    // Every double quote goes, an escaped inner one too; the
                    // backslash stays.
                    KeyRow{"\"a\\\"b\"", "&{$0 STRING \"a\\\"b\"}", "Keya\\b"},
                    // Back-quotes of a raw string stay.
                    KeyRow{"`user`", "&{$0 STRING `user`}", "Key`user`"},
                    KeyRow{"`\"q\"`", "&{$0 STRING `\"q\"`}", "Key`q`"},
                    KeyRow{"1", "&{$0 INT 1}", "Key1"}, KeyRow{"0x1F", "&{$0 INT 0x1F}", "Key0x1F"},
                    KeyRow{"1.5", "&{$0 FLOAT 1.5}", "Key1.5"},
                    KeyRow{"2i", "&{$0 IMAG 2i}", "Key2i"},
                    KeyRow{"'x'", "&{$0 CHAR 'x'}", "Key'x'"},
                    // Keys that are no literal print but register nothing.
                    KeyRow{"Level", "Level", ""}, KeyRow{"pkg.Name", "&{pkg Name}", ""},
                    KeyRow{"-1", "&{$0 - 0x…}", ""}, KeyRow{"(\"p\")", "&{$0 0x… $4}", ""}),
    [](const auto& info) {
      return testsupport::CaseName(std::to_string(info.index) + " " + info.param.key);
    });

// A raw string key written with carriage-return line ends: the rendering
// drops the carriage returns and keeps the line break, so the line spans two
// lines of output; the registered name holds the line break too.
TEST(LiteralKey, RawStringWithCarriageReturns) {
  Parsed p =
      Parse("package p\r\n\r\nfunc f() {\r\n\tlog.With(map[string]any{`a\r\nb`: v})\r\n}\r\n");
  Scan scan;
  scan.Keys(p);
  EXPECT_EQ(scan.Captured(), "SSSSS &{" + std::to_string(p.PosOf("`a")) + " STRING `a\nb`} v\n");
  EXPECT_THAT(EntriesOf(scan.fields), ElementsAre("Key`a\nb`:string"));
}

// ---- The key/value line ----

struct ValueRow {
  std::string literal_type;
  std::string value;
  std::string want;  // "$K": the value's first byte plus K
};

class PairLine : public testing::TestWithParam<ValueRow> {};

TEST_P(PairLine, RendersKeyAndValue) {
  const ValueRow& row = GetParam();
  Parsed p = Parse(InFunc("log.With(" + row.literal_type + "{\"k\": " + row.value + "})"));
  Scan scan;
  scan.Keys(p);
  std::string key = "&{" + std::to_string(p.PosOf("\"k\"")) + " STRING \"k\"}";
  std::string want = "SSSSS " + key + " " + WithPositions(row.want, p.PosOf("\"k\": ") + 5);
  ASSERT_EQ(scan.Lines().size(), 1u);
  EXPECT_EQ(WithAddressesMasked(scan.Lines()[0]), want) << scan.Lines()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, PairLine,
    testing::Values(ValueRow{"map[string]any", "u", "u"},
                    ValueRow{"map[string]any", "\"x\"", "&{$0 STRING \"x\"}"},
                    ValueRow{"map[string]any", "42", "&{$0 INT 42}"},
                    ValueRow{"map[string]any", "'x'", "&{$0 CHAR 'x'}"},
                    ValueRow{"map[string]any", "-1", "&{$0 - 0x…}"},
                    ValueRow{"map[string]any", "getX()", "&{getX $4 [] 0 $5}"},
                    ValueRow{"map[string]any", "f(xs...)", "&{f $1 [xs] $4 $7}"},
                    ValueRow{"map[string]any", "s.ID", "&{s ID}"},
                    ValueRow{"map[string]any", "&cfg", "&{$0 & cfg}"},
                    ValueRow{"map[string]any", "<-ch", "&{$0 <- ch}"},
                    ValueRow{"map[string]any", "n*2", "&{n $1 * 0x…}"},
                    ValueRow{"map[string]any", "a + b", "&{a $2 + b}"},
                    ValueRow{"map[string]any", "items[i]", "&{items $5 i $7}"},
                    ValueRow{"map[string]any", "xs[1:n]", "&{xs $2 0x… n <nil> false $6}"},
                    ValueRow{"map[string]any", "xs[:n:m]", "&{xs $2 <nil> n m true $7}"},
                    ValueRow{"map[string]any", "v.(Logger)", "&{v $2 Logger $9}"},
                    ValueRow{"map[string]any", "func() {}", "&{0x… 0x…}"},
                    ValueRow{"map[string]any", "Point{1, 2}", "&{Point $5 [0x… 0x…] $10 false}"},
                    ValueRow{"map[string][]int", "{1, 2}", "&{<nil> $0 [0x… 0x…] $5 false}"},
                    ValueRow{"map[string]any", "(x)", "&{$0 x $2}"}),
    [](const auto& info) {
      return testsupport::CaseName(std::to_string(info.index) + " " + info.param.literal_type +
                                   " " + info.param.value);
    });

// Elements that are not pairs are passed over; every composite argument
// gets its pairs printed, identifier keys included.
TEST(PairLine, OnlyPairsOfCompositeArguments) {
  Parsed p =
      Parse(InFunc("log.With([]any{\"a\", 1}, Config{Level: lvl}, ctx, map[string]any{}, "
                   "map[string]any{\"b\": 2, \"c\": 3})"));
  Scan scan;
  scan.Keys(p);
  EXPECT_THAT(scan.Lines(),
              ElementsAre("SSSSS Level lvl",
                          "SSSSS &{" + std::to_string(p.PosOf("\"b\"")) + " STRING \"b\"} &{" +
                              std::to_string(p.PosOf("2,")) + " INT 2}",
                          "SSSSS &{" + std::to_string(p.PosOf("\"c\"")) + " STRING \"c\"} &{" +
                              std::to_string(p.PosOf("3}")) + " INT 3}"));
  EXPECT_THAT(EntriesOf(scan.fields), ElementsAre("Keyb:string", "Keyc:string"));
}

// ---- From the first With call of the file on ----

// `pattern` with each "@TEXT@" replaced by the position of the first TEXT in
// the first of `files` that holds it, numbered as the driver numbers them.
std::string WithPositionsOf(std::string_view pattern, const std::vector<std::string>& files) {
  std::string out;
  size_t i = 0;
  for (size_t open; (open = pattern.find('@', i)) != std::string_view::npos;) {
    size_t close = pattern.find('@', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view needle = pattern.substr(open + 1, close - open - 1);
    out += pattern.substr(i, open - i);
    auto holder = std::find_if(files.begin(), files.end(), [&](const std::string& file) {
      return file.find(needle) != std::string::npos;
    });
    if (holder == files.end()) {
      ADD_FAILURE() << "no file holds " << needle;
    } else {
      out += std::to_string(gosyntax::FileBase(holder->size()) + holder->find(needle));
    }
    i = close + 1;
  }
  out += pattern.substr(i);
  return out;
}

// Sources walked in order into one table: the key/value lines they print
// (node addresses as "0x…", positions as "@TEXT@") and the entries they
// register.
struct WithFoundRow {
  std::string what;
  std::vector<std::string> files;
  std::vector<std::string> lines;
  std::vector<std::string> entries;
};

// A logger call sets withFound whatever its arguments: later literals count.
WithFoundRow ArgumentRow(const std::string& call) {
  return {
      "argument " + call, {InFunc(call + "\n\t_ = map[string]int{\"a\": 1}")}, {}, {"Keya:string"}};
}

class WithFound : public testing::TestWithParam<WithFoundRow> {};

TEST_P(WithFound, LiteralKeysFromTheFirstLoggerCallOn) {
  const WithFoundRow& row = GetParam();
  Scan scan;
  for (const std::string& src : row.files) {
    Parsed p = Parse(src);
    scan.Keys(p);
  }
  std::vector<std::string> lines, want;
  for (const std::string& line : scan.Lines()) lines.push_back(WithAddressesMasked(line));
  for (const std::string& line : row.lines) want.push_back(WithPositionsOf(line, row.files));
  EXPECT_EQ(lines, want);
  EXPECT_EQ(EntriesOf(scan.fields), row.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithFound,
    testing::Values(
        WithFoundRow{"pairs before the first call are not registered",
                     {"package p\n\nvar before = map[string]int{\"a\": 1}\n\n"
                      "func f() {\n\tm := map[string]int{\"b\": 2}\n"
                      "\tlog.With(map[string]any{\"c\": 3})\n\t_ = map[string]int{\"d\": 4}\n}\n\n"
                      "var after = map[string]int{\"e\": 5, Key: 6}\n"},
                     {"SSSSS &{@\"c\"@ STRING \"c\"} &{@3}@ INT 3}"},
                     {"Keyc:string", "Keyd:string", "Keye:string"}},
        // Pre-order: the arguments of an outer call are visited in source
        // order, so a pair before the With call among them is not registered.
        WithFoundRow{"walk order inside one statement",
                     {InFunc("fmt.Println(map[string]int{\"x\": 1}, "
                             "log.With(map[string]any{\"y\": 2}), map[string]int{\"z\": 3})")},
                     {"SSSSS &{@\"y\"@ STRING \"y\"} &{@2}@ INT 2}"},
                     {"Keyy:string", "Keyz:string"}},
        ArgumentRow("log.With(fields)"), ArgumentRow("log.With()"),
        ArgumentRow("log.With(map[string]any{})"), ArgumentRow("log.With(fields...)"),
        ArgumentRow("log.With(getFields())"),
        // An argument &Fields{...} is not a composite literal, so its pairs
        // are not printed, but they come after the call in the walk and are
        // registered.
        WithFoundRow{"address of a literal registers without a line",
                     {InFunc("log.With(&Fields{\"a\": 1})")},
                     {},
                     {"Keya:string"}},
        WithFoundRow{"starts false for every file",
                     {InFunc("log.With(map[string]any{\"a\": 1})"),
                      InFunc("_ = map[string]int{\"b\": 2}\n\tlog.With(map[string]any{\"c\": 3})")},
                     {"SSSSS &{@\"a\"@ STRING \"a\"} &{@1}@ INT 1}",
                      "SSSSS &{@\"c\"@ STRING \"c\"} &{@3}@ INT 3}"},
                     {"Keya:string", "Keyc:string"}},
        // The inner literal is the value: rendered at the top level, its type
        // and its element show as addresses. Its own pair is registered but
        // not printed.
        WithFoundRow{"function bodies and nested calls are walked",
                     {"package p\n\nfunc (s *Server) handle() {\n\tgo func() {\n\t\tif ok {\n"
                      "\t\t\ts.log.With(map[string]any{\"deep\": map[string]int{\"inner\": 1}})\n"
                      "\t\t}\n\t}()\n}\n"},
                     {"SSSSS &{@\"deep\"@ STRING \"deep\"} &{0x… @{\"inner\"@ [0x…] @}})@ false}"},
                     {"Keydeep:string", "Keyinner:string"}}),
    testsupport::CaseNamesBy<&WithFoundRow::what>());

// ---- Conflicts with record fields and across files ----

class KeyConflicts : public testing::TestWithParam<FilesRow> {};

TEST_P(KeyConflicts, LoggerKeysAreStrings) {
  ExpectScanOutcome(GetParam(), &Scan::Both);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyConflicts,
    testing::Values(
        FilesRow{"record int then key",
                 {"package p\ntype InfoA struct{ KeyUser int }\n"
                  "func f() { log.With(map[string]any{\"KeyUser\": u}) }\n"},
                 true,
                 {}},
        FilesRow{"record string then key",
                 {"package p\ntype InfoA struct{ KeyUser string }\n"
                  "func f() { log.With(map[string]any{\"KeyUser\": u}) }\n"},
                 false,
                 {"KeyUser:string"}},
        // The record pass of a file runs before its walk, wherever the record
        // stands in the file.
        FilesRow{"record after the call in the same file",
                 {"package p\nfunc f() { log.With(map[string]any{\"CtxID\": u}) }\n"
                  "type WarnA struct{ ID int }\n"},
                 true,
                 {}},
        FilesRow{"key then record of a later file",
                 {"package p\nfunc f() { log.With(map[string]any{\"KeyID\": u}) }\n",
                  "package q\ntype DebugB struct{ KeyID int64 }\n"},
                 true,
                 {}},
        FilesRow{"key then string record of a later file",
                 {"package p\nfunc f() { log.With(map[string]any{\"KeyID\": u}) }\n",
                  "package q\ntype DebugB struct{ KeyID string }\n"},
                 false,
                 {"KeyID:string"}},
        // An error field is not the text string.
        FilesRow{"error record then key",
                 {"package p\ntype ErrorA struct{ CtxErr error }\n"
                  "func f() { log.With(map[string]any{\"CtxErr\": err}) }\n"},
                 true,
                 {}},
        // Different derived names: CtxUser from the record, Keyuser and
        // KeyUser from the keys.
        FilesRow{"different derived names",
                 {"package p\ntype InfoA struct{ User int }\n"
                  "func f() { log.With(map[string]any{\"user\": u, \"User\": u, \"user\": w}) }\n"},
                 false,
                 {"CtxUser:int", "KeyUser:string", "Keyuser:string"}}),
    testsupport::CaseNamesBy<&FilesRow::what>());

// A logger call prints all its pairs before the walk reaches them, so a
// conflict on the first key still leaves the lines of every pair written and
// the later keys unregistered.
TEST(KeyConflicts, CallPrintsAllPairsBeforeTheConflict) {
  Parsed p = Parse(
      "package p\ntype InfoA struct{ KeyUser int }\n"
      "func f() { log.With(map[string]any{\"KeyUser\": u, \"b\": 2}) }\n");
  Scan scan;
  EXPECT_THROW(scan.Both(p), Stop);
  std::vector<std::string> lines = scan.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "AAA int <nil> [KeyUser]");
  EXPECT_THAT(lines[1], testing::StartsWith("SSSSS &{"));
  EXPECT_THAT(lines[2], testing::StartsWith("SSSSS &{"));
  EXPECT_THAT(EntriesOf(scan.fields), ElementsAre("KeyUser:int"));
}

}  // namespace
}  // namespace updater
