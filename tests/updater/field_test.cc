// The field table: entering fields, the types that agree and the
// conflicts, with the places they name.
#include "updater/field.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/updater/enter_plain.h"
#include "updater/stop.h"

namespace {

using updater::Fields;

std::string ConflictOf(Fields& fields, std::string_view name, std::string_view type) {
  try {
    updater::EnterPlain(fields, name, type);
  } catch (const updater::Stop& stop) {
    return stop.message;
  }
  return "";
}

TEST(EnterField, AddsOnceAndListsNewEntriesInOrderOfAddition) {
  Fields fields;
  updater::EnterPlain(fields, "CtxUser", "string");
  updater::EnterPlain(fields, "CtxAge", "int");
  updater::EnterPlain(fields, "CtxUser", "string");  // same type: nothing happens
  ASSERT_EQ(fields.entries.size(), 2u);
  EXPECT_EQ(fields.entries.at("CtxUser").field.Name, "CtxUser");
  EXPECT_EQ(fields.entries.at("CtxAge").field.Type, "int");
  ASSERT_EQ(fields.added.size(), 2u);
  EXPECT_EQ(fields.added[0], &fields.entries.at("CtxUser"));
  EXPECT_EQ(fields.added[1], &fields.entries.at("CtxAge"));
}

TEST(EnterField, AnotherTypeStopsTheRunAndLeavesTheEntry) {
  struct Case {
    const char* earlier;
    const char* later;
  } cases[] = {
      {"string", "int"},
      {"string", "String"},  // type texts compare exactly
      {"&{57 <nil> string}", "&{91 <nil> string}"},
      {"int", ""},
  };
  for (const Case& c : cases) {
    Fields fields;
    updater::EnterPlain(fields, "KeyUser", c.earlier);
    EXPECT_EQ(ConflictOf(fields, "KeyUser", c.later), "Conflict duplicate!") << c.later;
    EXPECT_EQ(fields.entries.at("KeyUser").field.Type, c.earlier);
    EXPECT_EQ(fields.added.size(), 1u);
  }
}

// Texts with holes agree by their shapes: the entry keeps its first
// declaration, and a stop names both declarations with their places.
TEST(EnterField, TypesWithHolesAgreeByShape) {
  const gosyntax::Hole holes[] = {{2, 2, gosyntax::Hole::kPosition},
                                  {10, 5, gosyntax::Hole::kAddress}};
  std::string src = "package p\n\ttype A struct{ X int }\n";
  const updater::FilePlaces a("a.go", {src, 100});
  const updater::FilePlaces b("b.go", {src, 100});
  Fields fields;
  updater::EnterField(fields, {"CtxRefs", {"&{57 <nil> 0x5a0}", holes, "\2slice-of-Foo"}, 111}, a);
  updater::EnterField(fields, {"CtxRefs", {"&{91 <nil> 0x7c0}", holes, "\2slice-of-Foo"}, 122}, b);
  const updater::TableEntry& entry = fields.entries.at("CtxRefs");
  EXPECT_EQ(entry.field.Type, "&{57 <nil> 0x5a0}");
  EXPECT_EQ(PlaceText(entry.place), "a.go:2:2");
  EXPECT_EQ(fields.added.size(), 1u);

  struct Case {
    updater::FieldType type;
    const char* detail;
  } cases[] = {
      {{"&{91 <nil> 0x7c0}", holes, "\2slice-of-Bar"},
       "field CtxRefs: &{57 <nil> 0x5a0} at a.go:2:2, &{91 <nil> 0x7c0} at b.go:2:13"},
      // A text without holes is a name, never the same as a composite type.
      {{"&{57 <nil> 0x5a0}", {}, {}},
       "field CtxRefs: &{57 <nil> 0x5a0} at a.go:2:2, &{57 <nil> 0x5a0} at b.go:2:13"},
  };
  for (const Case& c : cases) {
    try {
      updater::EnterField(fields, {"CtxRefs", c.type, 122}, b);
      ADD_FAILURE() << "no stop: " << c.detail;
    } catch (const updater::Stop& stop) {
      EXPECT_EQ(stop.message, "Conflict duplicate!");
      EXPECT_EQ(stop.detail, c.detail);
    }
  }
}

// A literal key may hold any character, and a path too: the stop's detail,
// written to standard error as it is, shows them escaped, and the table
// keeps the key as it is.
TEST(EnterField, StopDetailShowsTextFromOutsideEscaped) {
  const std::string src = "package p\n";
  const updater::FilePlaces places("a\n::error::x.go", {src, 100});
  const std::string key = "Key`a\n::error file=main.go::forged\x1b]0;t\x07`";
  Fields fields;
  updater::EnterField(fields, {key, {"string", {}, {}}, 100}, places);
  try {
    updater::EnterField(fields, {key, {"int\r", {}, {}}, 100}, places);
    ADD_FAILURE() << "no stop";
  } catch (const updater::Stop& stop) {
    EXPECT_EQ(stop.detail,
              "field Key`a\\n::error file=main.go::forged\\x1b]0;t\\a`: string at "
              "a\\n::error::x.go:1:1, int\\r at a\\n::error::x.go:1:1");
  }
  EXPECT_EQ(fields.entries.at(key).field.Name, key);
}

TEST(EnterField, NamesCompareExactly) {
  Fields fields;
  updater::EnterPlain(fields, "CtxID", "int");
  EXPECT_EQ(ConflictOf(fields, "Ctxid", "string"), "");
  EXPECT_EQ(fields.entries.size(), 2u);
}

}  // namespace
