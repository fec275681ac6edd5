// The field table: entering fields, conflicts, and the table line.
#include "updater/field.h"

#include <gtest/gtest.h>

#include <string>

#include "updater/stop.h"

namespace {

using updater::Fields;

std::string conflictOf(Fields& fields, std::string_view name, std::string_view type) {
  try {
    updater::enterField(fields, name, type);
  } catch (const updater::Stop& stop) {
    return stop.message;
  }
  return "";
}

TEST(EnterField, AddsOnceAndListsNewEntriesInOrderOfAddition) {
  Fields fields;
  updater::enterField(fields, "CtxUser", "string");
  updater::enterField(fields, "CtxAge", "int");
  updater::enterField(fields, "CtxUser", "string");  // same type: nothing happens
  ASSERT_EQ(fields.entries.size(), 2u);
  EXPECT_EQ(fields.entries.at("CtxUser").Name, "CtxUser");
  EXPECT_EQ(fields.entries.at("CtxAge").Type, "int");
  ASSERT_EQ(fields.fresh.size(), 2u);
  EXPECT_EQ(fields.fresh[0], &fields.entries.at("CtxUser"));
  EXPECT_EQ(fields.fresh[1], &fields.entries.at("CtxAge"));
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
    updater::enterField(fields, "KeyUser", c.earlier);
    EXPECT_EQ(conflictOf(fields, "KeyUser", c.later), "Conflict duplicate!") << c.later;
    EXPECT_EQ(fields.entries.at("KeyUser").Type, c.earlier);
    EXPECT_EQ(fields.fresh.size(), 1u);
  }
}

TEST(EnterField, NamesCompareExactly) {
  Fields fields;
  updater::enterField(fields, "CtxID", "int");
  EXPECT_EQ(conflictOf(fields, "Ctxid", "string"), "");
  EXPECT_EQ(fields.entries.size(), 2u);
}

TEST(FieldTableLine, EmptyTable) {
  EXPECT_EQ(updater::fieldTableLine(Fields{}), "map[]");
}

TEST(FieldTableLine, EntriesInByteOrderOfTheKeys) {
  Fields fields;
  updater::enterField(fields, "CtxCfg", "&{342 Config}");
  updater::enterField(fields, "CtxAge", "int");
  EXPECT_EQ(updater::fieldTableLine(fields),
            "map[CtxAge:{CtxAge int} CtxCfg:{CtxCfg &{342 Config}}]");
}

TEST(FieldTableLine, PrefixFirstCapitalsBeforeSmallNonAsciiLast) {
  Fields fields;
  updater::enterField(fields, "Key\xc3\xa9", "string");  // Keyé: bytes above 0x7F sort last
  updater::enterField(fields, "Keya", "string");
  updater::enterField(fields, "KeyZ", "string");
  updater::enterField(fields, "Key", "string");
  updater::enterField(fields, "Keyab", "string");
  EXPECT_EQ(updater::fieldTableLine(fields),
            "map[Key:{Key string} KeyZ:{KeyZ string} Keya:{Keya string} "
            "Keyab:{Keyab string} Key\xc3\xa9:{Key\xc3\xa9 string}]");
}

}  // namespace
