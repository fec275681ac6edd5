// The field table's line: entries in byte order of their keys, kept in runs
// that new entries are spliced or merged into, and, into a pipe, lent as
// sealed copies of the runs that stay as they were written while the table
// changes.
#include "updater/table_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/updater/enter_plain.h"
#include "updater/output.h"

namespace {

using updater::Fields;

// The line's bytes as one text.
std::string TextOf(const updater::TableLine& line) {
  std::string text;
  for (std::string_view part : line.parts) text.append(part);
  return text;
}

// The line of a table filled in one go.
std::string LineOf(Fields& fields) {
  updater::TableLine line;
  updater::UpdateTableLine(line, fields);
  return TextOf(line);
}

TEST(TableLine, EmptyTable) {
  Fields fields;
  EXPECT_EQ(LineOf(fields), "map[]");
}

TEST(TableLine, EntriesInByteOrderOfTheKeys) {
  Fields fields;
  updater::EnterPlain(fields, "CtxCfg", "&{342 Config}");
  updater::EnterPlain(fields, "CtxAge", "int");
  updater::TableLine line;
  updater::UpdateTableLine(line, fields);
  const char want[] = "map[CtxAge:{CtxAge int} CtxCfg:{CtxCfg &{342 Config}}]";
  EXPECT_EQ(TextOf(line), want);
  updater::UpdateTableLine(line, fields);  // nothing new: each entry is taken once
  EXPECT_EQ(TextOf(line), want);
}

TEST(TableLine, PrefixFirstCapitalsBeforeSmallNonAsciiLast) {
  Fields fields;
  updater::EnterPlain(fields, "Key\xc3\xa9", "string");  // Keyé: bytes above 0x7F sort last
  updater::EnterPlain(fields, "Keya", "string");
  updater::EnterPlain(fields, "KeyZ", "string");
  updater::EnterPlain(fields, "Key", "string");
  updater::EnterPlain(fields, "Keyab", "string");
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
    for (auto [name, type] : files[f]) updater::EnterPlain(fields, name, type);
    updater::UpdateTableLine(line, fields);
    EXPECT_EQ(TextOf(line), WholeLine(fields)) << "after file " << f;
  }
}

// Random names of 1 to 6 characters after "Key", which fall all over the
// table: `count` of them.
void EnterRandomKeys(Fields& fields, std::mt19937& draw, int count) {
  for (int k = 0; k < count; ++k) {
    std::string name = "Key";
    for (int c = static_cast<int>(draw() % 6); c >= 0; --c) name += "aZ_9\xc3"[draw() % 5];
    updater::EnterPlain(fields, name, "string");
  }
}

TEST(TableLine, ManyFilesOfFieldsAllOverTheTable) {
  // The first files' entries are merged with the line, the later ones
  // (fewer than 1/kSpliceRatio of the line) spliced into its runs.
  std::mt19937 draw(7);
  Fields fields;
  updater::TableLine line;
  for (int f = 0; f < 600; ++f) {
    EnterRandomKeys(fields, draw, static_cast<int>(draw() % 30));
    updater::UpdateTableLine(line, fields);
    ASSERT_EQ(TextOf(line), WholeLine(fields)) << "after file " << f;
  }
  EXPECT_GT(fields.entries.size(), 30 * updater::TableLine::kSpliceRatio);
  EXPECT_GT(line.runs.size(), 3u);
}

// The lines written to a pipe as the run writes them, read as they come.
struct PipedLines {
  PipedLines() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    reader = std::thread([this] { got = testsupport::ReadToEnd(fds[0]); });
  }
  // What was read once the writer has gone.
  std::string Got() {
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return got;
  }
  int fds[2] = {-1, -1};
  std::thread reader;
  std::string got;
};

TEST(TableLine, LentLinesIntoAPipeAreTheLinesAndTheirMemoryFollowsTheLine) {
  // Sealed, the parts are copies that are made again for the runs that
  // changed, in a store that is made afresh as copies given up pile up: the
  // memory follows the line, not the sum of the lines written.
  std::mt19937 draw(7);
  PipedLines piped;
  std::string want;
  size_t most = 0, renewed = 0;
  {
    updater::StandardOutput out(piped.fds[1]);
    Fields fields;
    updater::TableLine line;
    for (int k = 0; k < 4000; ++k) {
      updater::EnterPlain(fields, "KeyN" + std::to_string(k * 7919 % 100003), "string");
    }
    for (int f = 0; f < 600; ++f) {
      EnterRandomKeys(fields, draw, static_cast<int>(draw() % 30));
      updater::UpdateTableLine(line, fields);
      updater::WriteTableLine(line, out);
      want += WholeLine(fields) + "\n";
      updater::SealedText* store = out.LendingStoreFor(line.bytes);
      if (store == nullptr) break;  // no huge pages: failed below
      if (store->Mapped() < most) ++renewed;
      most = std::max(most, store->Mapped());
    }
  }
  std::string got = piped.Got();
  ASSERT_GT(most, 0u) << "not lent: this system gives no huge pages";
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
  EXPECT_GT(renewed, 0u);
  EXPECT_LT(most, want.size() / 10);
}

TEST(TableLine, ASmallLineIsCopiedAndNothingIsMapped) {
  PipedLines piped;
  updater::StandardOutput out(piped.fds[1]);
  Fields fields;
  updater::TableLine line;
  updater::EnterPlain(fields, "CtxUser", "string");
  updater::UpdateTableLine(line, fields);
  updater::WriteTableLine(line, out);
  out.Flush();
  EXPECT_EQ(line.sealed_in, nullptr);
  updater::SealedText* store = out.LendingStoreFor(updater::StandardOutput::kLongLine);
  ASSERT_NE(store, nullptr) << "this system gives no huge pages";
  EXPECT_EQ(store->Mapped(), 0u);
  EXPECT_EQ(piped.Got(), "map[CtxUser:{CtxUser string}]\n");
}

TEST(TableLine, SealedLinesLentToAPipeStayAsTheyWereWrittenWhileTheTableChanges) {
  // Three lines wait in the pipe, unread, while the table changes under
  // them: entries spliced all over it after the first line, and merged
  // after the second. What is read is each line as it was.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string want;
  {
    updater::StandardOutput out(fds[1]);
    ASSERT_GE(fcntl(fds[1], F_GETPIPE_SZ), 1 << 20) << "too small a pipe for three lines";
    Fields fields;
    updater::TableLine line;
    size_t batches[] = {3000, 150, 3000};
    int next = 0;
    for (size_t batch : batches) {
      for (size_t k = 0; k < batch; ++k, ++next) {
        updater::EnterPlain(fields, "Key" + std::to_string(next * 7919 % 100003), "string");
      }
      updater::UpdateTableLine(line, fields);
      ASSERT_GE(TextOf(line).size(), updater::StandardOutput::kLongLine);
      updater::WriteTableLine(line, out);
      ASSERT_NE(line.sealed_in, nullptr) << "not lent";
      want += TextOf(line) + "\n";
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
    for (const auto& [name, type] : files[f]) updater::EnterPlain(fields, name, type);
    updater::UpdateTableLine(line, fields);
    ASSERT_EQ(TextOf(line), WholeLine(fields)) << "after file " << f;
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
