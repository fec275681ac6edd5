#include "updater/reconcile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/texts.h"
#include "updater/stop.h"

namespace updater {
namespace {

using client::Additions;
using client::Catalogue;
using client::CatalogueOf;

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

std::map<std::string, std::string> AdditionsOf(const Additions& toModify) {
  return toModify;
}

struct ReconcileRow {
  const char* what;
  Pairs table;
  Pairs catalogue;
  std::map<std::string, std::string> want;
};

class ReconcileTest : public testing::TestWithParam<ReconcileRow> {};

TEST_P(ReconcileTest, FillsAdditions) {
  const ReconcileRow& row = GetParam();
  Fields fields;
  Add(fields, row.table);
  Additions toModify;
  size_t checked = 0;
  Reconcile(fields, checked, CatalogueOf(row.catalogue), toModify, "a.go");
  EXPECT_EQ(AdditionsOf(toModify), row.want);
  EXPECT_EQ(checked, fields.added.size());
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
        // Names that differ only in case share one catalogue name; of two
        // missing ones the later in key order decides.
        ReconcileRow{"names differing in case",
                     {{"CtxID", "int"}, {"Ctxid", "string"}},
                     {},
                     {{"ctxid", "String"}}},
        ReconcileRow{
            "non-ASCII name lowered", {{"CtxÜBER", "string"}}, {}, {{"ctxüber", "String"}}}),
    testsupport::CaseNamesBy<&ReconcileRow::what>());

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
    size_t checked = 0;
    Reconcile(fields, checked, CatalogueOf(row.catalogue), toModify, "a.go");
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
      // Without holes the texts must be equal but for case.
      {"&{342 Config}", "&{300 Config}", false},
      {"&{time Time}", "&{Time Time}", true},
  };
  for (const Case& c : cases) {
    Marked local = Unmark(c.local);
    EXPECT_EQ(CatalogueAgrees(c.server, local.text, local.holes), c.agrees)
        << c.local << " against " << c.server;
  }
}

TEST(Reconcile, StopNamesTheFieldsPlaceAndTheCataloguesType) {
  Fields fields;
  Additions toModify;
  Add(fields, {{"CtxRefs", "&{#57# <nil> @0x5611f0@}"}});
  try {
    size_t checked = 0;
    Reconcile(fields, checked, CatalogueOf({{"ctxrefs", "&{57 <Nil> String}"}}), toModify, "b.go");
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
  Catalogue catalogue = CatalogueOf({{"keyid", "String"}});
  size_t checked = 0;
  Add(fields, {{"CtxUser", "string"}});
  Reconcile(fields, checked, catalogue, toModify, "first.go");
  Add(fields, {{"KeyID", "int"}});
  try {
    Reconcile(fields, checked, catalogue, toModify, "dir/second file.go");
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
  Catalogue catalogue = CatalogueOf({{"ctxuser", "String"}});
  Add(fields, {{"CtxUser", "string"}, {"CtxAge", "int"}});
  size_t checked = 0;
  Reconcile(fields, checked, catalogue, toModify, "a.go");
  EXPECT_EQ(AdditionsOf(toModify), (std::map<std::string, std::string>{{"ctxage", "Int"}}));
  Reconcile(fields, checked, catalogue, toModify, "b.go");  // nothing new
  EXPECT_EQ(AdditionsOf(toModify), (std::map<std::string, std::string>{{"ctxage", "Int"}}));
  Add(fields, {{"Keyreq", "string"}});
  Reconcile(fields, checked, catalogue, toModify, "c.go");
  EXPECT_EQ(AdditionsOf(toModify),
            (std::map<std::string, std::string>{{"ctxage", "Int"}, {"keyreq", "String"}}));
}

}  // namespace
}  // namespace updater
