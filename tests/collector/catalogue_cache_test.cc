// The catalogue held between calls: kept while the file is the one that was
// read or written, read again as soon as its inode, size or modification
// time says it is another.
#include "collector/catalogue_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "sorrelin.pb.h"
#include "tests/support/scratch_dir.h"

namespace {

using devcollector::CatalogueCache;
using devcollector::CatalogueState;
using devcollector::FieldTypes;
using testsupport::ScratchDir;

// Hands out the shared pointer itself, because the tests tell a kept state from a newly read one
// by comparing pointers, not contents. A failed read is recorded as a test failure without
// stopping the caller.
std::shared_ptr<const CatalogueState> CurrentOf(CatalogueCache& cache) {
  std::shared_ptr<const CatalogueState> state;
  std::string error;
  EXPECT_TRUE(cache.Current(&state, &error)) << error;
  return state;
}

// Returns the full timespec, since the nanoseconds matter to the comparisons below.
timespec ModifiedAt(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mtim;
}

// Sets the access time as well, because utimensat takes the two as a pair, access time first. The
// function returns void, as ASSERT_EQ requires.
void SetModified(const std::string& path, timespec when) {
  timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes `text` into the file at `path` itself, keeping its inode.
void WriteInPlace(const std::string& path, const std::string& text) {
  // O_TRUNC without O_CREAT empties the existing file and fails when there is none, so the inode
  // cannot change here.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A short write fails the test, as the cases depend on the exact size.
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

TEST(CatalogueCache, KeepsTheStateWhileTheFileIsTheSame) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  CatalogueCache cache(dir.File("c.json"));
  auto first = CurrentOf(cache);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->fields, (FieldTypes{{"keyuser", "String"}}));
  EXPECT_EQ(CurrentOf(cache), first);

  // Proof that it is not read again: new bytes of the same size, the
  // modification time put back, the inode the same. (Only an edit that
  // keeps all three within one tick of the clock goes unseen like this.)
  timespec before = ModifiedAt(dir.File("c.json"));
  // Both texts are 21 bytes long: the name loses a letter and the type gains one.
  WriteInPlace(dir.File("c.json"), R"({"keyuse": "Strings"})");
  // This has to follow the write, which moves the modification time itself.
  SetModified(dir.File("c.json"), before);
  EXPECT_EQ(CurrentOf(cache), first);
  EXPECT_EQ(CurrentOf(cache)->fields, (FieldTypes{{"keyuser", "String"}}));
}

// The second row changes the modification time alone and the third the inode alone, so each proves
// that this one difference is enough. Each row works in a folder and with a cache of its own.
TEST(CatalogueCache, ReadsAgainWhenInodeSizeOrModificationTimeChange) {
  struct Case {
    const char* change;
    std::function<void(const ScratchDir&)> make;
    FieldTypes after;
  };
  // One letter differs from the starting text, so the size stays at 21 bytes.
  const std::string same_size = R"({"keyuser": "Strong"})";
  const Case cases[] = {
      {"another size, written in place",
       [](const ScratchDir& dir) {
         WriteInPlace(dir.File("c.json"), R"({"keyuser": "String", "ctxage": "Int"})");
       },
       {{"keyuser", "String"}, {"ctxage", "Int"}}},
      {"the same size in place, another time",
       [&](const ScratchDir& dir) {
         // One nanosecond is enough of a difference. The remainder keeps tv_nsec below the
         // 1000000000 that utimensat refuses: 999999999 becomes 0 within the same second, which is
         // an earlier time but still another one.
         timespec before = ModifiedAt(dir.File("c.json"));
         WriteInPlace(dir.File("c.json"), same_size);
         SetModified(dir.File("c.json"), {before.tv_sec, (before.tv_nsec + 1) % 1000000000});
       },
       {{"keyuser", "Strong"}}},
      {"the same size and time, another file renamed over it",
       [&](const ScratchDir& dir) {
         timespec before = ModifiedAt(dir.File("c.json"));
         dir.Write("new.json", same_size);
         // Done before the rename, which carries the new file's inode and modification time over
         // to c.json. Both files exist at once until then, so their inodes differ.
         SetModified(dir.File("new.json"), before);
         ASSERT_EQ(std::rename(dir.File("new.json").c_str(), dir.File("c.json").c_str()), 0);
       },
       {{"keyuser", "Strong"}}},
      {"removed", [](const ScratchDir& dir) { unlink(dir.File("c.json").c_str()); }, {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("c.json", R"({"keyuser": "String"})");
    CatalogueCache cache(dir.File("c.json"));
    // Holding the old state keeps its memory in use, so a new state cannot land at the same
    // address and look unchanged.
    auto before = CurrentOf(cache);
    c.make(dir);
    auto after = CurrentOf(cache);
    EXPECT_NE(after, before) << c.change;
    EXPECT_EQ(after->fields, c.after) << c.change;
  }
}

// A missing file is not an error: it gives an empty catalogue whose identity says that nothing
// exists. That state is kept between calls like any other, until the file appears.
TEST(CatalogueCache, FileThatAppearsIsRead) {
  ScratchDir dir;
  CatalogueCache cache(dir.File("c.json"));
  auto none = CurrentOf(cache);
  EXPECT_TRUE(none->fields.empty());
  EXPECT_FALSE(none->identity.exists);
  EXPECT_EQ(CurrentOf(cache), none);
  dir.Write("c.json", R"({"ctxage": "Int"})");
  EXPECT_EQ(CurrentOf(cache)->fields, (FieldTypes{{"ctxage", "Int"}}));
}

TEST(CatalogueCache, InstalledStateOfItsOwnRewriteIsTakenWithoutReading) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  CatalogueCache cache(dir.File("c.json"));
  // Loads the old catalogue first, so that Install has a state to replace.
  CurrentOf(cache);
  FieldTypes fields{{"keyuser", "String"}, {"ctxage", "Int"}};
  // The identity starts out empty; SaveCatalogue fills it in from the file it writes, which lets
  // the cache recognise that file later.
  std::unique_ptr<CatalogueState> written = devcollector::MakeCatalogueState(fields, {});
  std::string error;
  ASSERT_TRUE(devcollector::SaveCatalogue(dir.File("c.json"), fields, &error, &written->identity))
      << error;
  // Becomes shared and const only now, after the identity has been filled in.
  std::shared_ptr<const CatalogueState> installed = std::move(written);
  cache.Install(installed);
  // The same pointer shows that the file was not read into a new state.
  EXPECT_EQ(CurrentOf(cache), installed);

  // An edit made afterwards is still seen.
  WriteInPlace(dir.File("c.json"), "{}");
  EXPECT_TRUE(CurrentOf(cache)->fields.empty());
}

TEST(CatalogueCache, FileThatCannotBeReadFailsUntilItIsMended) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  CatalogueCache cache(dir.File("c.json"));
  CurrentOf(cache);
  // The text breaks off after 12 bytes, so the parser meets the end of input at column 13, as the
  // message below says.
  WriteInPlace(dir.File("c.json"), "{\"keyuser\": ");
  std::shared_ptr<const CatalogueState> state;
  std::string error;
  // The call fails although a good state was read earlier: the old catalogue is not served in
  // place of a broken file.
  EXPECT_FALSE(cache.Current(&state, &error));
  EXPECT_EQ(error, dir.File("c.json") +
                       ":1:13: not valid JSON: syntax error while parsing value - unexpected end "
                       "of input; expected '[', '{', or a literal");
  WriteInPlace(dir.File("c.json"), R"({"ctxage": "Int"})");
  EXPECT_EQ(CurrentOf(cache)->fields, (FieldTypes{{"ctxage", "Int"}}));
}

TEST(MakeCatalogueState, EncodesTheReplyOnce) {
  // The entry with an empty name and an empty type has to survive the encoding too.
  FieldTypes fields{{"keyuser", "String"}, {"ctxage", "Int"}, {"", ""}};
  auto state = devcollector::MakeCatalogueState(fields, {});
  sorrelin::Fields2Add reply;
  ASSERT_TRUE(reply.ParseFromArray(state->reply.begin(), static_cast<int>(state->reply.size())));
  EXPECT_EQ(FieldTypes(reply.fields().begin(), reply.fields().end()), fields);
  // ReplySize has to agree with the encoded length to the byte.
  EXPECT_EQ(state->reply.size(), devcollector::ReplySize(fields));
}

}  // namespace
