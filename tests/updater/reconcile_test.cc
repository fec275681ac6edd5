#include "updater/reconcile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text_case.h"
#include "tests/support/case_names.h"
#include "tests/support/catalogues.h"
#include "tests/support/texts.h"
#include "updater/stop.h"

namespace updater {
namespace {

using client::Additions;
using client::CatalogueReply;
using testsupport::CatalogueOf;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A type text with its holes marked: "#57#" a position, "@0x1f@" an
// address; the marks are not part of the text.
struct Marked {
  std::string text;
  std::vector<gosyntax::Hole> holes;
};

Marked Unmark(std::string_view marked) {
  Marked out;
  for (size_t i = 0; i < marked.size(); ++i) {
    char mark = marked[i];
    if (mark != '#' && mark != '@') {
      out.text += mark;
      continue;
    }
    size_t end = marked.find(mark, i + 1);
    std::string_view hole = marked.substr(i + 1, end - i - 1);
    out.holes.push_back({static_cast<uint32_t>(out.text.size()), static_cast<uint32_t>(hole.size()),
                         mark == '#' ? gosyntax::Hole::kPosition : gosyntax::Hole::kAddress});
    out.text += hole;
    i = end;
  }
  return out;
}

// Adds entries to a table the way the scanner passes do, declared at
// a.go:3:2.
void Add(Fields& fields, const Pairs& entries) {
  std::string src = "package p\n\n\tX int\n";
  FilePlaces places("a.go", {src, 100});
  for (const auto& [name, type] : entries) {
    size_t before = fields.added.size();
    Marked marked = Unmark(type);
    EnterField(fields, {name, {marked.text, marked.holes, "\2shape of " + marked.text}, 112},
               places);
    ASSERT_EQ(fields.added.size(), before + 1) << name;
  }
}

// Gives the additions as a plain ordered map, the type the rows use for what they expect.
std::map<std::string, std::string> AdditionsOf(const Additions& toModify) {
  return toModify;
}

// A scan result and a catalogue that agree wherever they share a name, with the additions that
// must follow.
struct ReconcileRow {
  const char* what;
  Pairs table;
  Pairs catalogue;
  // Keyed by the lower-cased name, with the type's words capitalised: CtxAge of type int becomes
  // {"ctxage", "Int"}.
  std::map<std::string, std::string> want;
};

class ReconcileTest : public testing::TestWithParam<ReconcileRow> {};

TEST_P(ReconcileTest, FillsAdditions) {
  const ReconcileRow& row = GetParam();
  Fields fields;
  Add(fields, row.table);
  Additions toModify;
  Reconciliation reconciliation;
  Reconcile(fields, reconciliation, CatalogueOf(row.catalogue), toModify, "a.go");
  EXPECT_EQ(AdditionsOf(toModify), row.want);
  // Every entry has been seen: against a catalogue that has each of them
  // with another type, the next file's reconciliation looks at none again.
  Pairs against;
  for (const auto& [name, type] : row.table) against.emplace_back(base::LowerSimple(name), "Other");
  EXPECT_NO_THROW(Reconcile(fields, reconciliation, CatalogueOf(against), toModify, "b.go"));
  EXPECT_EQ(AdditionsOf(toModify), row.want);
  EXPECT_EQ(fields.entries.size(), row.table.size());  // the table is not changed
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconcileTest,
    testing::Values(
        ReconcileRow{"known with the same type in another case",
                     {{"CtxUser", "string"}},
                     {{"ctxuser", "String"}},
                     {}},
        ReconcileRow{"error counts as string", {{"CtxErr", "error"}}, {{"ctxerr", "String"}}, {}},
        ReconcileRow{"error is added as String", {{"CtxErr", "error"}}, {}, {{"ctxerr", "String"}}},
        ReconcileRow{"only the exact text error is string",
                     {{"CtxErr", "Error"}},
                     {},
                     {{"ctxerr", "Error"}}},
        ReconcileRow{"empty catalogue takes everything",
                     {{"CtxAge", "int"},
                      {"CtxCfg", "&{342 Config}"},
                      {"CtxWhen", "&{time Time}"},
                      {"CtxList", "&{57 <nil> string}"},
                      {"Keyuser", "string"}},
                     {},
                     {{"ctxage", "Int"},
                      {"ctxcfg", "&{342 Config}"},
                      {"ctxwhen", "&{Time Time}"},
                      {"ctxlist", "&{57 <Nil> String}"},
                      {"keyuser", "String"}}},
        ReconcileRow{"empty table adds nothing", {}, {{"ctxuser", "String"}}, {}},
        ReconcileRow{"address keeps its lower-case x",
                     {{"CtxP", "&{342 0xc00012a0f0}"}},
                     {},
                     {{"ctxp", "&{342 0xc00012a0f0}"}}},
        ReconcileRow{"only the missing ones are added",
                     {{"CtxUser", "string"}, {"KeyRequest", "string"}, {"CtxAttempts", "int64"}},
                     {{"ctxuser", "string"}, {"other", "Bool"}},
                     {{"keyrequest", "String"}, {"ctxattempts", "Int64"}}},
        // A catalogue name with capitals is never matched: lookups use the
        // lower-cased name, so the field is offered again.
        ReconcileRow{"catalogue name with capitals",
                     {{"CtxUser", "int"}},
                     {{"CtxUser", "String"}},
                     {{"ctxuser", "Int"}}},
        // The catalogue's type is compared without regard to case, beyond
        // ASCII as well.
        ReconcileRow{"catalogue type beyond ASCII", {{"CtxÄ", "Ärger"}}, {{"ctxä", "äRGER"}}, {}},
        // Names that differ only in case share one catalogue name; of one
        // type, both stay in the table and the catalogue gets the name once.
        ReconcileRow{"names differing in case, of one type",
                     {{"CtxID", "int"}, {"Ctxid", "int"}},
                     {},
                     {{"ctxid", "Int"}}},
        ReconcileRow{
            "non-ASCII name lowered", {{"CtxÜBER", "string"}}, {}, {{"ctxüber", "String"}}}),
    testsupport::CaseNamesBy<&ReconcileRow::what>());

// A table and a catalogue that disagree on the type of a shared name, with the full text of the
// resulting stop.
struct StopRow {
  Pairs table;
  Pairs catalogue;
  std::string message;
};

class ReconcileStop : public testing::TestWithParam<StopRow> {};

TEST_P(ReconcileStop, NamesFileFieldAndBothTypes) {
  const StopRow& row = GetParam();
  Fields fields;
  Add(fields, row.table);
  Additions toModify;
  try {
    Reconciliation reconciliation;
    Reconcile(fields, reconciliation, CatalogueOf(row.catalogue), toModify, "a.go");
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message, row.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconcileStop,
    testing::Values(
        StopRow{{{"KeyID", "int"}},
                {{"keyid", "String"}},
                "filename: a.go, type Error: KeyID on server has String type, redeclared int"},
        // The local type after the error rule, not case-changed.
        StopRow{{{"CtxErr", "error"}},
                {{"ctxerr", "Int"}},
                "filename: a.go, type Error: CtxErr on server has Int type, redeclared string"},
        StopRow{{{"CtxCfg", "&{#342# Config}"}},
                {{"ctxcfg", "&{300 Settings}"}},
                "filename: a.go, type Error: CtxCfg on server has &{300 Settings} type, "
                "redeclared &{342 Config}"},
        // The first disagreement in key order stops the run.
        StopRow{{{"CtxB", "int"}, {"CtxA", "bool"}},
                {{"ctxa", "String"}, {"ctxb", "String"}},
                "filename: a.go, type Error: CtxA on server has String type, redeclared bool"}),
    [](const auto& info) { return testsupport::CaseName(info.param.message); });

// Where the local text has a position or an address, the catalogue's may
// hold any: the type was written elsewhere, or parsed by another process.
// Everything else must be equal but for case.
TEST(CatalogueAgrees, AnyPositionOrAddressInTheHoles) {
  struct Case {
    const char* local;  // holes marked
    const char* server;
    bool agrees;
  } cases[] = {
      {"&{#57# <nil> string}", "&{57 <Nil> String}", true},
      {"&{#57# <nil> string}", "&{1093 <Nil> String}", true},
      {"&{#57# <nil> string}", "&{0 <nil> string}", true},
      {"&{#57# <nil> @0x5611f0@}", "&{133 <Nil> 0x56378fceb578}", true},
      {"&{#57# <nil> @0x5611f0@}", "&{133 <Nil> 0X56378FCEB578}", true},
      {"&{#342# #346# 1 int}", "&{12 16 1 Int}", true},
      {"&{Pair #346# [@0xa0@ string] #358#}", "&{Pair 9 [0xb8 String] 10}", true},
      // What is not a hole counts, a direction included.
      {"&{#342# #346# 1 int}", "&{342 346 2 Int}", false},
      {"&{#57# <nil> string}", "&{57 <Nil> Int}", false},
      {"&{#342# Config}", "&{342 Settings}", false},
      // A hole takes a number or an address, as its kind says, and only
      // that.
      {"&{#57# <nil> string}", "&{ <nil> string}", false},
      {"&{#57# <nil> string}", "&{0x57 <nil> string}", false},
      {"&{#57# <nil> string}", "&{57x <nil> string}", false},
      {"&{#57# <nil> @0x5611f0@}", "&{57 <nil> 5611}", false},
      {"&{#57# <nil> @0x5611f0@}", "&{57 <nil> 0x}", false},
      {"&{#57# <nil> @0x5611f0@}", "&{57 <nil> Foo}", false},
      {"&{#57# <nil> @0x5611f0@}", "&{57 <nil> 0xzz}", false},
      {"&{#57# <nil> string}", "&{57 <nil> string}}", false},
      {"&{#57# <nil> string}", "&{57 <nil> strin", false},
      // What a run registers for the text agrees with it, though the title
      // case of ſ and ı lowers to another letter.
      {"ſ", "S", true},
      {"&{#57# <nil> ıd}", "&{90 <Nil> Id}", true},
      {"ſ", "T", false},
      // Without holes the texts must be equal but for case.
      {"&{342 Config}", "&{300 Config}", false},
      {"&{time Time}", "&{Time Time}", true},
  };
  for (const Case& c : cases) {
    Marked local = Unmark(c.local);
    EXPECT_EQ(CatalogueAgrees(c.server, {local.text, local.holes, {}}), c.agrees)
        << c.local << " against " << c.server;
  }
}

TEST(Reconcile, StopNamesTheFieldsPlaceAndTheCataloguesType) {
  Fields fields;
  Additions toModify;
  Add(fields, {{"CtxRefs", "&{#57# <nil> @0x5611f0@}"}});
  try {
    Reconciliation reconciliation;
    Reconcile(fields, reconciliation, CatalogueOf({{"ctxrefs", "&{57 <Nil> String}"}}), toModify,
              "b.go");
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.detail,
              "field CtxRefs: &{57 <nil> 0x5611f0} at a.go:3:2, &{57 <Nil> String} in the "
              "catalogue");
  }
}

TEST(Reconcile, StopNamesFileJustScanned) {
  Fields fields;
  Additions toModify;
  CatalogueReply catalogue = CatalogueOf({{"keyid", "String"}});
  Reconciliation reconciliation;
  Add(fields, {{"CtxUser", "string"}});
  Reconcile(fields, reconciliation, catalogue, toModify, "first.go");
  Add(fields, {{"KeyID", "int"}});
  try {
    Reconcile(fields, reconciliation, catalogue, toModify, "dir/second file.go");
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message,
              "filename: dir/second file.go, type Error: KeyID on server has String type, "
              "redeclared int");
  }
}

// Across files the additions accumulate and are never removed; entries of
// earlier files stay in them.
TEST(Reconcile, AdditionsAccumulateOverFiles) {
  Fields fields;
  Additions toModify;
  CatalogueReply catalogue = CatalogueOf({{"ctxuser", "String"}});
  Add(fields, {{"CtxUser", "string"}, {"CtxAge", "int"}});
  Reconciliation reconciliation;
  Reconcile(fields, reconciliation, catalogue, toModify, "a.go");
  EXPECT_EQ(AdditionsOf(toModify), (std::map<std::string, std::string>{{"ctxage", "Int"}}));
  Reconcile(fields, reconciliation, catalogue, toModify, "b.go");  // nothing new
  EXPECT_EQ(AdditionsOf(toModify), (std::map<std::string, std::string>{{"ctxage", "Int"}}));
  Add(fields, {{"Keyreq", "string"}});
  Reconcile(fields, reconciliation, catalogue, toModify, "c.go");
  EXPECT_EQ(AdditionsOf(toModify),
            (std::map<std::string, std::string>{{"ctxage", "Int"}, {"keyreq", "String"}}));
}

// Two entries whose names share a catalogue name are one field there, held
// to the rule for two declarations of one field: another shape stops the run
// with "Conflict duplicate!", whether they came in one file or in two.
TEST(Reconcile, NamesSharingACatalogueNameWithAnotherTypeStop) {
  struct Case {
    const char* what;
    Pairs first_file, second_file;
    std::string detail;
  } cases[] = {
      {"one file",
       {{"CtxUserID", "string"}, {"CtxUserId", "int64"}},
       {},
       "fields CtxUserID: string at a.go:3:2 and CtxUserId: int64 at a.go:3:2 share the "
       "catalogue name ctxuserid"},
      {"two files",
       {{"CtxUserId", "int64"}},
       {{"CtxUserID", "string"}},
       "fields CtxUserId: int64 at a.go:3:2 and CtxUserID: string at a.go:3:2 share the "
       "catalogue name ctxuserid"},
      // Types are compared as written, as two declarations are: error is not
      // string here, though the catalogue would take both as String.
      {"error and string",
       {{"CtxErr", "error"}, {"Ctxerr", "string"}},
       {},
       "fields CtxErr: error "
       "at a.go:3:2 and Ctxerr: string at a.go:3:2 share the catalogue name ctxerr"},
      {"shapes",
       {{"CtxP", "&{#57# <nil> string}"}, {"Ctxp", "&{#57# <nil> int}"}},
       {},
       "fields CtxP: &{57 <nil> string} at a.go:3:2 and Ctxp: &{57 <nil> int} at a.go:3:2 share "
       "the catalogue name ctxp"},
      {"beyond ASCII",
       {{"CtxÜber", "int"}, {"Ctxüber", "bool"}},
       {},
       "fields CtxÜber: int at a.go:3:2 and Ctxüber: bool at a.go:3:2 share the catalogue name "
       "ctxüber"},
  };
  for (const Case& c : cases) {
    Fields fields;
    Additions toModify;
    Reconciliation reconciliation;
    try {
      Add(fields, c.first_file);
      Reconcile(fields, reconciliation, {}, toModify, "a.go");
      Add(fields, c.second_file);
      Reconcile(fields, reconciliation, {}, toModify, "b.go");
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const Stop& stop) {
      EXPECT_EQ(stop.message, "Conflict duplicate!") << c.what;
      EXPECT_EQ(stop.detail, c.detail) << c.what;
    }
  }
}

// The types that Modify's reply says the collector kept, against what the
// run sent: the catalogue rule, as the reconciliation applies it.
TEST(CheckKept, StopsOnlyOnASentNameKeptWithATypeThatDisagrees) {
  struct Case {
    const char* what;
    Pairs kept;
    std::string message;  // "" when it passes
  } cases[] = {
      {"nothing kept", {}, ""},
      {"kept as sent, case aside", {{"ctxdepth", "INT"}, {"ctxerr", "String"}}, ""},
      {"a name that was not sent", {{"ctxother", "Bool"}}, ""},
      {"a position anywhere", {{"ctxrefs", "&{1093 <Nil> String}"}}, ""},
      {"another type",
       {{"ctxdepth", "String"}},
       "the collector kept another type for CtxDepth: ctxdepth is String there, declared int at "
       "a.go:3:2"},
      {"error is string, and nothing else",
       {{"ctxerr", "Error"}},
       "the collector kept another type for CtxErr: ctxerr is Error there, declared error at "
       "a.go:3:2"},
      {"another shape",
       {{"ctxrefs", "&{57 <Nil> Int}"}},
       "the collector kept another type for CtxRefs: ctxrefs is &{57 <Nil> Int} there, declared "
       "&{57 <nil> string} at a.go:3:2"},
  };
  for (const Case& c : cases) {
    Fields fields;
    Add(fields, {{"CtxDepth", "int"}, {"CtxErr", "error"}, {"CtxRefs", "&{#57# <nil> string}"}});
    Additions toModify;
    Reconciliation reconciliation;
    Reconcile(fields, reconciliation, {}, toModify, "a.go");
    try {
      CheckKept(fields, reconciliation, toModify, CatalogueOf(c.kept));
      EXPECT_EQ(c.message, "") << c.what << ": no stop";
    } catch (const Stop& stop) {
      EXPECT_EQ(stop.message, c.message) << c.what;
    }
  }
}

// The trace says that the run stopped after Modify, and how many of the
// fields sent the collector took.
TEST(CheckKept, TraceSaysTheOtherFieldsWereRegistered) {
  Fields fields;
  Add(fields, {{"CtxA", "int"}, {"CtxB", "int"}, {"CtxC", "int"}});
  Additions toModify;
  Reconciliation reconciliation;
  Reconcile(fields, reconciliation, {}, toModify, "a.go");
  try {
    CheckKept(fields, reconciliation, toModify, CatalogueOf({{"ctxb", "Bool"}, {"ctxc", "Bool"}}));
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.detail,
              "field CtxB: int at a.go:3:2, Bool kept by the collector; 1 more field kept with "
              "another type; stopped after Modify: the other 1 field sent is registered");
  }
}

}  // namespace
}  // namespace updater
