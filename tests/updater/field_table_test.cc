// The field table: entering fields, conflicts, and the table line.
#include "updater/field.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "updater/output.h"
#include "updater/stop.h"

namespace {

using updater::Fields;

// Enters `name` with a type that its text shows whole, declared nowhere in
// particular.
void Enter(Fields& fields, std::string_view name, std::string_view type) {
  static const updater::FilePlaces nowhere("", {});
  updater::EnterField(fields, {name, {type, {}, {}}, 0}, nowhere);
}

std::string ConflictOf(Fields& fields, std::string_view name, std::string_view type) {
  try {
    Enter(fields, name, type);
  } catch (const updater::Stop& stop) {
    return stop.message;
  }
  return "";
}

TEST(EnterField, AddsOnceAndListsNewEntriesInOrderOfAddition) {
  Fields fields;
  Enter(fields, "CtxUser", "string");
  Enter(fields, "CtxAge", "int");
  Enter(fields, "CtxUser", "string");  // same type: nothing happens
  ASSERT_EQ(fields.entries.size(), 2u);
  EXPECT_EQ(fields.entries.at("CtxUser").field.Name, "CtxUser");
  EXPECT_EQ(fields.entries.at("CtxAge").field.Type, "int");
  ASSERT_EQ(fields.fresh.size(), 2u);
  EXPECT_EQ(fields.fresh[0], &fields.entries.at("CtxUser"));
  EXPECT_EQ(fields.fresh[1], &fields.entries.at("CtxAge"));
  ASSERT_EQ(fields.unlisted.size(), 2u);
  EXPECT_EQ(fields.unlisted[0], &fields.fresh[0]->field);
  EXPECT_EQ(fields.unlisted[1], &fields.fresh[1]->field);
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
    Enter(fields, "KeyUser", c.earlier);
    EXPECT_EQ(ConflictOf(fields, "KeyUser", c.later), "Conflict duplicate!") << c.later;
    EXPECT_EQ(fields.entries.at("KeyUser").field.Type, c.earlier);
    EXPECT_EQ(fields.fresh.size(), 1u);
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
  const updater::Entry& entry = fields.entries.at("CtxRefs");
  EXPECT_EQ(entry.field.Type, "&{57 <nil> 0x5a0}");
  EXPECT_EQ(PlaceText(entry.place), "a.go:2:2");
  EXPECT_EQ(fields.fresh.size(), 1u);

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

TEST(EnterField, NamesCompareExactly) {
  Fields fields;
  Enter(fields, "CtxID", "int");
  EXPECT_EQ(ConflictOf(fields, "Ctxid", "string"), "");
  EXPECT_EQ(fields.entries.size(), 2u);
}

// The line of a table filled in one go.
std::string LineOf(Fields& fields) {
  updater::TableLine line;
  updater::UpdateTableLine(line, fields);
  return updater::TextOf(line);
}

TEST(TableLine, EmptyTable) {
  Fields fields;
  EXPECT_EQ(LineOf(fields), "map[]");
}

TEST(TableLine, EntriesInByteOrderOfTheKeys) {
  Fields fields;
  Enter(fields, "CtxCfg", "&{342 Config}");
  Enter(fields, "CtxAge", "int");
  EXPECT_EQ(LineOf(fields), "map[CtxAge:{CtxAge int} CtxCfg:{CtxCfg &{342 Config}}]");
  EXPECT_TRUE(fields.unlisted.empty());
}

TEST(TableLine, PrefixFirstCapitalsBeforeSmallNonAsciiLast) {
  Fields fields;
  Enter(fields, "Key\xc3\xa9", "string");  // Keyé: bytes above 0x7F sort last
  Enter(fields, "Keya", "string");
  Enter(fields, "KeyZ", "string");
  Enter(fields, "Key", "string");
  Enter(fields, "Keyab", "string");
  EXPECT_EQ(LineOf(fields),
            "map[Key:{Key string} KeyZ:{KeyZ string} Keya:{Keya string} "
            "Keyab:{Keyab string} Key\xc3\xa9:{Key\xc3\xa9 string}]");
}

// The line built whole from the table, to hold the spliced one against.
std::string WholeLine(const Fields& fields) {
  std::map<std::string, const updater::Field*> sorted;
  for (const auto& [key, entry] : fields.entries) sorted[key] = &entry.field;
  std::string line = "map[";
  for (const auto& [key, field] : sorted) {
    if (line.size() > 4) line += ' ';
    line += key + ":{" + field->Name + " " + field->Type + "}";
  }
  return line + "]";
}

TEST(TableLine, EachFilesEntriesGoInAtTheirPlaces) {
  // Batches of one file each: before, between and after the entries there,
  // at both ends at once, a batch with nothing new, keys that are prefixes
  // of others, and type texts holding the line's own separators.
  std::vector<std::vector<std::pair<const char*, const char*>>> files = {
      {{"CtxM", "int"}},
      {{"CtxA", "&{57 <nil> string}"}},
      {{"CtxZ", "bool"}},
      {},
      {{"CtxMa", "x} y:{z"}, {"CtxB", "&{12 Config}"}, {"CtxY", "error"}},
      {{"Ctx", "int"}, {"CtxZz", "string"}, {"CtxM", "int"}},
      {{"KeyQ", "string"}, {"KeyP", "string"}, {"Key", "string"}, {"CtxA0", ""}},
  };
  Fields fields;
  updater::TableLine line;
  for (size_t f = 0; f < files.size(); ++f) {
    for (auto [name, type] : files[f]) Enter(fields, name, type);
    updater::UpdateTableLine(line, fields);
    EXPECT_EQ(updater::TextOf(line), WholeLine(fields)) << "after file " << f;
  }
}

TEST(TableLine, ManyFilesOfFieldsAllOverTheTable) {
  // The first files' entries are merged with the line, the later ones
  // (fewer than 1/kSpliceRatio of the line) spliced into its runs. Sealed,
  // the parts are copies that are made again for the runs that changed, in
  // a store that is made afresh before it holds much more than the line.
  for (bool seal : {false, true}) {
    std::mt19937 draw(7);
    Fields fields;
    updater::TableLine line;
    line.seal = seal;
    for (int f = 0; f < 600; ++f) {
      int added = static_cast<int>(draw() % 30);
      for (int k = 0; k < added; ++k) {
        std::string name = "Key";
        for (int c = static_cast<int>(draw() % 6); c >= 0; --c) name += "aZ_9\xc3"[draw() % 5];
        Enter(fields, name, "string");
      }
      updater::UpdateTableLine(line, fields);
      ASSERT_EQ(updater::TextOf(line), WholeLine(fields))
          << "after file " << f << ", seal " << seal;
      size_t bytes = updater::TextOf(line).size();
      EXPECT_LE(line.store.Mapped(),
                2 * bytes + updater::TableLine::kStoreSlack + base::SealedText::kBlockSize);
    }
    EXPECT_GT(fields.entries.size(), 30 * updater::TableLine::kSpliceRatio);
    EXPECT_GT(line.runs.size(), 3u);
    if (!seal) {
      EXPECT_EQ(line.store.Mapped(), 0u);
    }
  }
}

TEST(TableLine, SealedLinesLentToAPipeStayAsTheyWereWrittenWhileTheTableChanges) {
  // Three lines wait in the pipe, unread, while the table changes under
  // them: entries spliced all over it after the first line, and merged
  // after the second. What is read is each line as it was.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string want;
  {
    updater::Diagnostics out(fds[1]);
    ASSERT_TRUE(out.LendsSealedParts());
    ASSERT_GE(fcntl(fds[1], F_GETPIPE_SZ), 1 << 20) << "too small a pipe for three lines";
    Fields fields;
    updater::TableLine line;
    line.seal = true;
    size_t batches[] = {3000, 150, 3000};
    int next = 0;
    for (size_t batch : batches) {
      for (size_t k = 0; k < batch; ++k, ++next) {
        Enter(fields, "Key" + std::to_string(next * 7919 % 100003), "string");
      }
      updater::UpdateTableLine(line, fields);
      ASSERT_GE(updater::TextOf(line).size(), updater::Diagnostics::kLongLine);
      out.LineOfParts(line.parts, true);
      want += updater::TextOf(line) + "\n";
    }
  }
  close(fds[1]);
  std::string got = testsupport::ReadToEnd(fds[0]);
  close(fds[0]);
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST(TableLine, EntriesLongerThanARunStandAloneAndOthersGoAroundThem) {
  const size_t limit = updater::TableLine::kRunLimit;
  std::vector<std::pair<std::string, std::string>> files[] = {
      {{"KeyM", std::string(limit, 't')}},
      {{"KeyA", "string"}, {"KeyZ", "string"}},
      {{"KeyN", std::string(2 * limit, 'u')}, {"KeyMa", "string"}},
      {{"KeyN0", "int"}, {"KeyL", "int"}, {"KeyMb", std::string(limit / 2, 'v')}},
      {},                                    // many small entries, merged
      {{"KeyM1", std::string(limit, 'w')}},  // and the rest spliced
      {{"KeyMc", "int"}, {"KeyA0", std::string(3 * limit, 'x')}},
      {{"KeyM0", "int"}, {"KeyMd", "int"}, {"KeyZz", std::string(limit / 2, 'y')}},
  };
  for (int k = 0; k < 1000; ++k) {
    files[4].emplace_back("KeyMm" + std::to_string(k * 7 % 1000), k % 3 == 0 ? "int" : "string");
  }
  Fields fields;
  updater::TableLine line;
  for (size_t f = 0; f < std::size(files); ++f) {
    for (const auto& [name, type] : files[f]) Enter(fields, name, type);
    updater::UpdateTableLine(line, fields);
    ASSERT_EQ(updater::TextOf(line), WholeLine(fields)) << "after file " << f;
    for (const updater::TableLine::Run& run : line.runs) {
      EXPECT_FALSE(run.starts.empty());
      if (run.starts.size() > 1) {
        EXPECT_LE(run.text.size(), limit) << "after file " << f;
      }
    }
  }
  EXPECT_EQ(line.parts.size(), line.runs.size() + 2);
}

}  // namespace
