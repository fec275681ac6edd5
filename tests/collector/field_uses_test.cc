// The use counts of field names: counted by one thread, read by others at
// any moment, bounded in the names they keep.
#include "collector/field_uses.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using devcollector::FieldUseTable;

// `stem` and `i` (g++ 12 at -O3 warns wrongly of `stem + std::to_string(i)`).
std::string Numbered(const char* stem, int i) {
  std::string name(stem);
  name.append(std::to_string(i));
  return name;
}
using devcollector::ValueKind;

TEST(FieldUseTable, CountsEachNameByKindWithItsLastTime) {
  FieldUseTable table(100);
  table.CountRecord();
  table.CountUse("keyuser", ValueKind::kStr, 10);
  table.CountUse("ctxage", ValueKind::kNum, 11);
  table.CountRecord();
  table.CountUse("keyuser", ValueKind::kNum, 12);
  devcollector::FieldUses uses = table.Now();
  EXPECT_EQ(uses.records, 2u);
  ASSERT_EQ(uses.fields.size(), 2u);
  const devcollector::FieldUse& user = uses.fields["keyuser"];
  EXPECT_EQ(user.records, 2u);
  EXPECT_EQ(user.by_kind[static_cast<int>(ValueKind::kStr)], 1u);
  EXPECT_EQ(user.by_kind[static_cast<int>(ValueKind::kNum)], 1u);
  EXPECT_EQ(user.last_ms, 12);
  EXPECT_EQ(uses.fields["ctxage"].records, 1u);
  EXPECT_EQ(uses.untallied, 0u);
}

TEST(FieldUseTable, KeepsAtMostItsNamesAndCountsTheRestTogether) {
  FieldUseTable table(2500);  // more than two blocks
  for (int i = 0; i < 3000; ++i) table.CountUse(Numbered("f", i), ValueKind::kFlag, i);
  table.CountUse("f0", ValueKind::kFlag, 5000);  // a name kept is still counted
  devcollector::FieldUses uses = table.Now();
  EXPECT_EQ(uses.fields.size(), 2500u);
  EXPECT_EQ(uses.untallied, 500u);
  EXPECT_EQ(uses.fields["f0"].records, 2u);
  EXPECT_EQ(uses.fields["f2499"].records, 1u);
  EXPECT_EQ(uses.fields.count("f2500"), 0u);
}

TEST(FieldUseTable, LongNamesAreKeptCutAndTheNamesKeptAreBoundedInBytes) {
  // Names of a megabyte each: each is kept under its first bytes, and what
  // is kept stays within the table's bytes.
  const size_t kMax = devcollector::kMaxKeptNameBytes;
  const std::string mark(devcollector::kCutMark);
  // Room for forty of them and one short name.
  FieldUseTable table(1000, 40 * (kMax + mark.size()) + 8);
  std::string name(1 << 20, 'x');
  for (int i = 0; i < 50; ++i) {
    std::string number = Numbered("n", 100 + i);
    name.replace(0, number.size(), number);
    table.CountUse(name, ValueKind::kStr, i);
  }
  std::string again = name;
  again.replace(0, 4, "n100");
  table.CountUse(again, ValueKind::kStr, 99);  // the first one's cut form, counted again
  table.CountUse("ctxshort", ValueKind::kNum, 100);
  devcollector::FieldUses uses = table.Now();
  EXPECT_EQ(uses.cut, 51u);
  EXPECT_EQ(uses.fields.size(), 41u);
  EXPECT_EQ(uses.untallied, 10u);
  size_t bytes = 0;
  for (const auto& [kept, use] : uses.fields) bytes += kept.size();
  EXPECT_LE(bytes, 40 * (kMax + mark.size()) + 8);
  std::string first = name.substr(0, kMax) + mark;
  first.replace(0, 4, "n100");
  EXPECT_EQ(uses.fields[first].records, 2u);
  EXPECT_EQ(uses.fields["ctxshort"].records, 1u);
  // Names that share their first bytes are counted together.
  FieldUseTable shared(10);
  shared.CountUse(std::string(kMax, 'y') + "1", ValueKind::kStr, 1);
  shared.CountUse(std::string(kMax, 'y') + "2", ValueKind::kNum, 2);
  uses = shared.Now();
  ASSERT_EQ(uses.fields.size(), 1u);
  EXPECT_EQ(uses.fields.begin()->first, std::string(kMax, 'y') + mark);
  EXPECT_EQ(uses.fields.begin()->second.records, 2u);
  EXPECT_EQ(uses.cut, 2u);
}

// A reader that takes the counts while the writer adds names sees only
// whole names, each counted at least once, and never more names than came.
TEST(FieldUseTable, ReadersSeeWholeNamesWhileTheWriterAddsThem) {
  FieldUseTable table(50000);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 40000; ++i) table.CountUse(Numbered("name-", i), ValueKind::kStr, i);
    done = true;
  });
  size_t seen = 0;
  while (!done) {
    devcollector::FieldUses uses = table.Now();
    EXPECT_GE(uses.fields.size(), seen);
    seen = uses.fields.size();
    for (const auto& [name, use] : uses.fields) {
      ASSERT_EQ(name.rfind("name-", 0), 0u) << name;
      ASSERT_LE(use.records, 1u);
    }
  }
  writer.join();
  EXPECT_EQ(table.Now().fields.size(), 40000u);
}

}  // namespace
