/*
 * Feeds small Go sources through the scan of record structs and checks what it yields: printed
 * lines in source order and a table of fields keyed by derived name. Each test parses a source,
 * hands it to a Scan and reads back both results, so a line and its entry are held to the same
 * type text. Type texts carry byte positions that depend on the file's length, so adding or
 * removing a byte in a source changes the expected numbers. The table lives in the Scan and
 * outlasts a single call, which is how a field can conflict with one scanned earlier.
 */
#include "updater/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/texts.h"
#include "tests/updater/scan_fixture.h"
#include "updater/stop.h"

namespace updater {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// ---- Type texts ----

struct TypeRow {
  // Pasted straight after "F " in the struct, so any spacing inside it counts: "chan <- int" has
  // its arrow at $5, while "chan<- int" has it at $4.
  std::string type;  // as written in the field declaration
  std::string want;  // "$K": the position of the type's first byte plus K; "0x…": an address
};

// Covers how each form of Go type is written out, one field per source, so that a failure points
// at a single type.
class RecordTypeText : public testing::TestWithParam<TypeRow> {};

// The expected text is built from the parsed file rather than fixed, because the length of the
// type under test changes the length of the file and with it every position.
TEST_P(RecordTypeText, RendersTypeIntoLineAndEntry) {
  const TypeRow& row = GetParam();
  Parsed p = Parse("package p\n\ntype InfoT struct {\n\tF " + row.type + "\n}\n");
  // PosOf gives the position of the tab in "\tF ", and the 3 steps over the tab, the F and the
  // space to the first byte of the type, which is what $0 stands for.
  std::string want = WithPositions(row.want, p.PosOf("\tF ") + 3);
  Scan scan;
  scan.Records(p);
  // Has to be an ASSERT: the next line dereferences begin(), which an empty table does not allow.
  // The size check on the lines below guards the [0] in the same way.
  ASSERT_EQ(scan.fields.entries.size(), 1u);
  const Field& field = scan.fields.entries.begin()->second.field;
  EXPECT_EQ(field.Name, "CtxF");
  // Addresses differ from one run to the next, so they are masked before comparing; positions are
  // not masked and must match exactly.
  EXPECT_EQ(WithAddressesMasked(field.Type), want) << field.Type;
  ASSERT_EQ(scan.Lines().size(), 1u);
  // Uses the entry's unmasked text, so the line and the entry must agree even on the digits of an
  // address, which shows that both carry one rendering of the type.
  EXPECT_EQ(scan.Lines()[0], "AAA " + field.Type + " <nil> [F]");
}

// In the channel rows the number before the element type is the direction: 1 for send, 2 for
// receive, 3 for both. The number before that is the arrow's position, 0 when there is no arrow.
// An array length given as a name shows as that name, but a literal length such as 4 is a node of
// its own and shows as an address. Closing brackets have positions too: in Pair[string, int] the ]
// is at $16, and a trailing comma moves it to $17.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordTypeText,
    testing::Values(
        TypeRow{"string", "string"}, TypeRow{"error", "error"},
        // A selector carries no position, so it reads the same everywhere.
        TypeRow{"time.Time", "&{time Time}"}, TypeRow{"*Config", "&{$0 Config}"},
        // A type inside a type shows only as its address.
        TypeRow{"*time.Time", "&{$0 0x…}"}, TypeRow{"**Config", "&{$0 0x…}"},
        TypeRow{"[]string", "&{$0 <nil> string}"}, TypeRow{"[N]int", "&{$0 N int}"},
        TypeRow{"[4]int", "&{$0 0x… int}"}, TypeRow{"[16]byte", "&{$0 0x… byte}"},
        TypeRow{"[][]byte", "&{$0 <nil> 0x…}"}, TypeRow{"map[string]any", "&{$0 string any}"},
        TypeRow{"map[string][]byte", "&{$0 string 0x…}"},
        TypeRow{"map[Key]*Value", "&{$0 Key 0x…}"}, TypeRow{"chan int", "&{$0 0 3 int}"},
        TypeRow{"chan<- int", "&{$0 $4 1 int}"}, TypeRow{"chan <- int", "&{$0 $5 1 int}"},
        TypeRow{"<-chan int", "&{$0 $0 2 int}"}, TypeRow{"chan<- <-chan int", "&{$0 $4 1 0x…}"},
        TypeRow{"func(string) error", "&{$0 <nil> 0x… 0x…}"},
        TypeRow{"func()", "&{$0 <nil> 0x… <nil>}"},
        TypeRow{"func(a, b int) (string, error)", "&{$0 <nil> 0x… 0x…}"},
        TypeRow{"interface{}", "&{$0 0x… false}"},
        TypeRow{"interface{ Log(string) }", "&{$0 0x… false}"},
        TypeRow{"struct{}", "&{$0 0x… false}"}, TypeRow{"struct{ A int }", "&{$0 0x… false}"},
        TypeRow{"(int)", "&{$0 int $4}"},
        // Generic instantiation: one argument in the index form, two or more
        // in the list form; a trailing comma adds no argument.
        TypeRow{"List[int]", "&{List $4 int $8}"}, TypeRow{"List[*Node]", "&{List $4 0x… $10}"},
        TypeRow{"Pair[string, int]", "&{Pair $4 [string int] $16}"},
        TypeRow{"Pair[string, int,]", "&{Pair $4 [string int] $17}"},
        TypeRow{"Pair[string, []int]", "&{Pair $4 [string 0x…] $18}"},
        TypeRow{"pkg.List[int]", "&{0x… $8 int $12}"}),
    [](const auto& info) { return testsupport::CaseName(info.param.type); });

// The example of a 300-byte file with the asterisk of *Config at offset 40,
// and how the position follows the file's length and the type's offset.
TEST(RecordTypeText, PositionFollowsFileLengthAndOffset) {
  // The head is exactly 40 bytes, three spaces after Cfg included, so the asterisk that opens the
  // tail lands at offset 40. Changing either string moves the numbers below; the two ASSERTs catch
  // that first.
  const std::string head = "package p\n\ntype InfoCfg struct {\n\tCfg   ";
  const std::string tail = "*Config\n}\n";
  std::string file = head + tail;
  // Pads with a comment after the struct, so the length grows while the asterisk stays where it
  // is. The 3 covers the two slashes and the newline: head and tail make 50 bytes, so 247 x's
  // bring the file to 300.
  file += "//" + std::string(300 - file.size() - 3, 'x') + "\n";
  ASSERT_EQ(file.size(), 300u);
  ASSERT_EQ(file.find('*'), 40u);

  struct Variant {
    std::string src;
    std::string want;
  };
  // The position is the file's length plus the type's offset plus 2: 300 + 40 + 2 = 342. Appending
  // a byte changes just the length, 301 + 40 + 2 = 343. Inserting one before the asterisk changes
  // both, 301 + 41 + 2 = 344, so that edit counts twice.
  const Variant variants[] = {
      {file, "&{342 Config}"},
      {file + "\n", "&{343 Config}"},                   // one byte appended at the end
      {head + " " + file.substr(40), "&{344 Config}"},  // one byte inserted before
  };
  for (const Variant& v : variants) {
    Parsed p = Parse(v.src);
    Scan scan;
    scan.Records(p);
    EXPECT_THAT(scan.Lines(), ElementsAre("AAA " + v.want + " <nil> [Cfg]"));
    EXPECT_THAT(EntriesOf(scan.fields), ElementsAre("CtxCfg:" + v.want));
  }
}

// ---- Names ----

struct NameRow {
  // The name as declared in the struct; the printed line shows it unchanged.
  std::string field;
  // The name the table entry gets, with "Ctx" in front unless the field already starts with "Key"
  // or "Ctx".
  std::string derived;
};

class RecordFieldName : public testing::TestWithParam<NameRow> {};

// The two results differ on purpose: the entry has the derived name and the line has the declared
// one, so a field ID gives CtxID:int but prints [ID].
TEST_P(RecordFieldName, KeepsKeyAndCtxElsePrefixesCtx) {
  Parsed p = Parse("package p\ntype InfoN struct{ " + GetParam().field + " int }\n");
  Scan scan;
  scan.Records(p);
  EXPECT_THAT(EntriesOf(scan.fields), ElementsAre(GetParam().derived + ":int"));
  EXPECT_THAT(scan.Lines(), ElementsAre("AAA int <nil> [" + GetParam().field + "]"));
}

// The prefix test is exact in case and needs all three letters: keyID, KEYS and Ke each get "Ctx"
// in front, even where that gives CtxctxID. A name that is nothing but the prefix, Key or Ctx,
// counts as having it.
INSTANTIATE_TEST_SUITE_P(Table, RecordFieldName,
                         testing::Values(NameRow{"KeyUser", "KeyUser"},
                                         NameRow{"CtxTrace", "CtxTrace"}, NameRow{"ID", "CtxID"},
                                         NameRow{"keyID", "CtxkeyID"}, NameRow{"ctxID", "CtxctxID"},
                                         NameRow{"Key", "Key"}, NameRow{"Ctx", "Ctx"},
                                         NameRow{"Ke", "CtxKe"}, NameRow{"KEYS", "CtxKEYS"},
                                         NameRow{"_", "Ctx_"}, NameRow{"Über", "CtxÜber"}),
                         [](const auto& info) { return testsupport::CaseName(info.param.field); });

struct RecordNameRow {
  std::string type;
  // Whether the struct's one field is expected to reach both the table and the output, or neither.
  bool collected;
};

class RecordTypeName : public testing::TestWithParam<RecordNameRow> {};

// The struct has a single field, so the counts are 1 or 0 and tell directly whether the type's
// name was accepted.
TEST_P(RecordTypeName, LevelWordIsCaseSensitivePrefix) {
  Parsed p = Parse("package p\ntype " + GetParam().type + " struct{ A int }\n");
  Scan scan;
  scan.Records(p);
  EXPECT_EQ(scan.fields.entries.size(), GetParam().collected ? 1u : 0u);
  EXPECT_EQ(scan.Lines().size(), GetParam().collected ? 1u : 0u);
}

// The name must begin with Info, Error, Debug or Warn, and anything may follow, even letters that
// make another word: Information and Debugger are collected. The word further in (LogInfo), in
// another case (INFO) or cut short (Err) does not count, nor do other level names such as Trace.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordTypeName,
    testing::Values(RecordNameRow{"Info", true}, RecordNameRow{"Error", true},
                    RecordNameRow{"Debug", true}, RecordNameRow{"Warn", true},
                    RecordNameRow{"Information", true}, RecordNameRow{"Errors", true},
                    RecordNameRow{"Debugger", true}, RecordNameRow{"Warning", true},
                    RecordNameRow{"InfoLogin", true}, RecordNameRow{"Warn_", true},
                    RecordNameRow{"info", false}, RecordNameRow{"warning", false},
                    RecordNameRow{"LogInfo", false}, RecordNameRow{"INFO", false},
                    RecordNameRow{"Inf", false}, RecordNameRow{"Err", false},
                    RecordNameRow{"Warm", false}, RecordNameRow{"Trace", false},
                    RecordNameRow{"Fatal", false}),
    [](const auto& info) { return testsupport::CaseName(info.param.type); });

// ---- Which declarations count ----

struct DeclRow {
  const char* what;
  std::string src;
  // In source order, one line per field declaration; a declaration of several names prints them
  // all, as in [A B].
  std::vector<std::string> lines;
  // In name order, not source order: CtxAttempts comes before CtxUser although User is declared
  // first.
  std::vector<std::string> entries;
};

class RecordDeclarations : public testing::TestWithParam<DeclRow> {};

TEST_P(RecordDeclarations, CollectsTopLevelStructRecordsInSourceOrder) {
  Parsed p = Parse(GetParam().src);
  Scan scan;
  scan.Records(p);
  EXPECT_EQ(scan.Lines(), GetParam().lines);
  EXPECT_EQ(EntriesOf(scan.fields), GetParam().entries);
}

// The choice rests on syntax alone. InfoName is skipped though its Base is a struct, because a
// name stands where the struct literal would have to be, while the alias InfoLit has the literal
// and counts. Variables, constants and types local to a function are passed over whatever their
// names. In the generic row the map type is at offset 59 of a 69-byte file, hence 69 + 59 + 2 =
// 130.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordDeclarations,
    testing::Values(
        DeclRow{"InfoLogin",
                "package p\ntype InfoLogin struct {\n\tUser string\n\tAttempts int\n}\n",
                {"AAA string <nil> [User]", "AAA int <nil> [Attempts]"},
                {"CtxAttempts:int", "CtxUser:string"}},
        DeclRow{"grouped",
                "package p\ntype (\n\tInfoA struct{ A int }\n\tOther struct{ B int }\n"
                "\tWarnC struct{ C string }\n)\n",
                {"AAA int <nil> [A]", "AAA string <nil> [C]"},
                {"CtxA:int", "CtxC:string"}},
        DeclRow{"only first name",
                "package p\ntype DebugM struct {\n\tA, B int\n\tC, D, E string\n}\n",
                {"AAA int <nil> [A B]", "AAA string <nil> [C D E]"},
                {"CtxA:int", "CtxC:string"}},
        DeclRow{"not structs",
                "package p\ntype Base struct{ B int }\ntype InfoInt int\ntype InfoName Base\n"
                "type InfoFn func(a int)\ntype InfoPtr *struct{ A int }\n"
                "type InfoIface interface{ M(a int) }\ntype InfoMap map[string]int\n"
                "type InfoAlias = Base\n",
                {},
                {}},
        DeclRow{"alias of a struct literal is a struct type",
                "package p\ntype InfoLit = struct{ A int }\n",
                {"AAA int <nil> [A]"},
                {"CtxA:int"}},
        DeclRow{"empty struct", "package p\ntype InfoEmpty struct{}\n", {}, {}},
        DeclRow{"embedded fields are skipped",
                "package p\ntype ErrorE struct {\n\tBase\n\t*Other\n\tpkg.Thing\n\tA int\n"
                "\tList[int]\n}\n",
                {"AAA int <nil> [A]"},
                {"CtxA:int"}},
        DeclRow{"tags play no part",
                "package p\ntype InfoTag struct {\n\tA int `json:\"a\"`\n}\n",
                {"AAA int <nil> [A]"},
                {"CtxA:int"}},
        DeclRow{"generic record",
                "package p\ntype InfoG[T any, U comparable] struct {\n\tV T\n\tM map[U]T\n}\n",
                {"AAA T <nil> [V]", "AAA &{130 U T} <nil> [M]"},
                {"CtxM:&{130 U T}", "CtxV:T"}},
        DeclRow{"other declarations",
                "package p\nimport \"time\"\nconst InfoC = 1\nvar InfoV struct{ A int }\n"
                "var (\n\tInfoW = struct{ B int }{}\n)\n"
                "func InfoF() { type InfoLocal struct{ L int }; _ = InfoLocal{} }\n"
                "func (InfoR) InfoM() {}\ntype InfoR struct{ T time.Duration }\n",
                {"AAA &{time Duration} <nil> [T]"},
                {"CtxT:&{time Duration}"}},
        DeclRow{"several records in source order",
                "package p\ntype WarnZ struct{ Z bool }\ntype InfoA struct{ A float64 }\n"
                "type ErrorM struct{ M error }\n",
                {"AAA bool <nil> [Z]", "AAA float64 <nil> [A]", "AAA error <nil> [M]"},
                {"CtxA:float64", "CtxM:error", "CtxZ:bool"}}),
    testsupport::CaseNamesBy<&DeclRow::what>());

// ---- Conflicts ----

class RecordConflicts : public testing::TestWithParam<FilesRow> {};

// Each row's files go through the same table, so a later file can conflict with an earlier one.
// What a stop leaves in the table is checked separately, in StopsAfterTheConflictingFieldsLine.
TEST_P(RecordConflicts, SameNameNeedsSameTypeText) {
  ExpectScanOutcome(GetParam(), &Scan::Records);
}

// Names collide after derivation, so ID and CtxID are one field. The positions in the entries show
// which declaration was kept: the two *Node types are at offsets 34 and 66 of a 74-byte file,
// which gives 110 and 142, and the entry has 110. For the nested types in two files, 79 comes from
// the first file alone, 43 + 34 + 2; lengths are not added up over files.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordConflicts,
    testing::Values(
        FilesRow{"same struct same type",
                 {"package p\ntype InfoA struct{ ID int; CtxID int }\n"},
                 false,
                 {"CtxID:int"}},
        FilesRow{"same struct other type",
                 {"package p\ntype InfoA struct{ ID int; CtxID string }\n"},
                 true,
                 {}},
        FilesRow{"two structs same type",
                 {"package p\ntype InfoA struct{ KeyUser string }\n"
                  "type WarnB struct{ KeyUser string }\n"},
                 false,
                 {"KeyUser:string"}},
        FilesRow{"two structs other type",
                 {"package p\ntype InfoA struct{ KeyUser string }\n"
                  "type WarnB struct{ KeyUser int }\n"},
                 true,
                 {}},
        FilesRow{"ID and CtxID in two structs",
                 {"package p\ntype InfoA struct{ ID int }\ntype InfoB struct{ CtxID int64 }\n"},
                 true,
                 {}},
        // Exact comparison: types differing only in case conflict.
        FilesRow{"case of type text",
                 {"package p\ntype InfoA struct{ A string }\ntype InfoB struct{ A String }\n"},
                 true,
                 {}},
        // The same pointer type at two places has two positions, and one
        // shape: the entry keeps the first text.
        FilesRow{"pointer at two places",
                 {"package p\ntype InfoA struct{ Next *Node }\n"
                  "type InfoB struct{ Next *Node }\n"},
                 false,
                 {"CtxNext:&{110 Node}"}},
        FilesRow{"pointers to two types",
                 {"package p\ntype InfoA struct{ Next *Node }\n"
                  "type InfoB struct{ Next *Leaf }\n"},
                 true,
                 {}},
        // A nested type shows as an address, which the next file's tree
        // need not share; its shape is the same.
        FilesRow{"nested types in two files",
                 {"package p\ntype InfoA struct{ Refs []*Foo }\n",
                  "package q\n\n// moved\ntype ErrorB struct{ Refs []*Foo }\n"},
                 false,
                 {"CtxRefs:&{79 <nil> 0x…}"}},
        FilesRow{"other nested types in two files",
                 {"package p\ntype InfoA struct{ Refs []*Foo }\n",
                  "package q\ntype ErrorB struct{ Refs []*Bar }\n"},
                 true,
                 {}},
        FilesRow{"two files same type",
                 {"package p\ntype InfoA struct{ User string }\n",
                  "package q\ntype ErrorB struct{ User string }\n"},
                 false,
                 {"CtxUser:string"}},
        FilesRow{"two files other type",
                 {"package p\ntype InfoA struct{ User string }\n",
                  "package q\ntype ErrorB struct{ User []string }\n"},
                 true,
                 {}},
        // Positions depend only on the file's own length and offsets, so the
        // same file scanned twice gives the same texts.
        FilesRow{"same file twice",
                 {"package p\ntype InfoA struct{ Cfg *Config; M map[string]int }\n",
                  "package p\ntype InfoA struct{ Cfg *Config; M map[string]int }\n"},
                 false,
                 {"CtxCfg:&{96 Config}", "CtxM:&{107 string int}"}}),
    testsupport::CaseNamesBy<&FilesRow::what>());

// The line of the conflicting field is written before the run stops; the
// fields after it are never looked at.
TEST(RecordConflicts, StopsAfterTheConflictingFieldsLine) {
  // A is entered as CtxA with type int, so the second field, CtxA bool, is the one that conflicts.
  // B is there to show that nothing after it is scanned.
  Parsed p = Parse("package p\ntype InfoA struct{ A int; CtxA bool; B string }\n");
  Scan scan;
  EXPECT_THROW(scan.Records(p), Stop);
  EXPECT_THAT(scan.Lines(), ElementsAre("AAA int <nil> [A]", "AAA bool <nil> [CtxA]"));
  // The first declaration stays in the table when the run stops; the conflicting type does not
  // replace it.
  EXPECT_THAT(EntriesOf(scan.fields), ElementsAre("CtxA:int"));
}

TEST(RecordDeclarations, FileWithoutRecordsPrintsNothing) {
  Parsed p = Parse("package p\n\nfunc main() {}\n");
  Scan scan;
  scan.Records(p);
  // Looks at the captured output itself rather than at the lines, so the scan may not write
  // anything at all for such a file.
  EXPECT_THAT(scan.Captured(), IsEmpty());
  EXPECT_THAT(scan.fields.entries, IsEmpty());
}

}  // namespace
}  // namespace updater
