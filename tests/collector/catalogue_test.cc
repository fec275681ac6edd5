// The catalogue file of the development collector: reading it, and replacing
// it so that a crash never leaves half of it.
#include "collector/catalogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace {

using devcollector::FieldTypes;
using testsupport::ScratchDir;

// A file that isn't there counts as an empty catalogue, not as an error, so a collector can start
// before anything has been added. The map is filled beforehand to show that loading clears what
// the caller left in it instead of adding to it.
TEST(LoadCatalogue, MissingFileIsEmpty) {
  ScratchDir dir;
  FieldTypes catalogue{{"left", "over"}};
  std::string error;
  EXPECT_TRUE(devcollector::LoadCatalogue(dir.File("none.json"), &catalogue, &error));
  EXPECT_TRUE(catalogue.empty());
  EXPECT_EQ(error, "");
}

TEST(LoadCatalogue, ReadsNamesAndTypes) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String", "ctxage": "Int", "caf\u00e9": "", "": "X"})");
  FieldTypes catalogue;
  std::string error;
  ASSERT_TRUE(devcollector::LoadCatalogue(dir.File("c.json"), &catalogue, &error)) << error;
  EXPECT_EQ(catalogue,
            (FieldTypes{{"keyuser", "String"}, {"ctxage", "Int"}, {"caf\xc3\xa9", ""}, {"", "X"}}));
}

TEST(LoadCatalogue, MalformedFilesAreErrors) {
  struct Case {
    std::string text, error;
  };
  // Lines and columns count from 1 and give the byte at which the parser stopped. {"a": "b" is
  // nine bytes long, so the missing brace is reported at 1:10. In the trailing text, the t at
  // column 12 and the r at 13 still fit the literal true, so the stop comes at the a in column 14.
  const Case cases[] = {
      // Where the parser stopped, as LINE:COLUMN after the path, and what it
      // found, without the bytes it read last.
      {"",
       "1:1: not valid JSON: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"{\"a\": \"b\"",
       "1:10: not valid JSON: syntax error while parsing object - unexpected "
       "end of input; expected '}'"},
      {"{\"a\": \"b\"} trailing",
       "1:14: not valid JSON: syntax error while parsing value - "
       "invalid literal; expected end of input"},
      {"{\n  \"a\": \"b\",\n  \"c\" 1\n}",
       "3:7: not valid JSON: syntax error while parsing "
       "object separator - unexpected number literal; expected "
       "':'"},
      {"{\n\"a\": \"x\xff\"}",
       "2:8: not valid JSON: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte"},
      {"[]", "not a JSON object of field names to type names"},
      {"\"String\"", "not a JSON object of field names to type names"},
      {"null", "not a JSON object of field names to type names"},
      {R"({"a": 1})", "the type of field \"a\" is not a string"},
      {R"({"a": "String", "b": null})", "the type of field \"b\" is not a string"},
      {R"({"a": {"b": "c"}})", "the type of field \"a\" is not a string"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.Write("bad.json", c.text);
    FieldTypes catalogue;
    std::string error;
    EXPECT_FALSE(devcollector::LoadCatalogue(dir.File("bad.json"), &catalogue, &error)) << c.text;
    // Errors with a position begin with a digit and follow the path after a bare colon, as in
    // bad.json:1:10. The others begin with a letter, which sorts after '9' in ASCII, and get a
    // colon and a space.
    EXPECT_EQ(error, dir.File("bad.json") + (c.error[0] <= '9' ? ":" : ": ") + c.error) << c.text;
  }
}

TEST(LoadCatalogue, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // A FIFO without a writer would hold a blocking open for ever.
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, kind;
  };
  // Each kind needs the type check for its own reason: the FIFO would block on open, /dev/zero
  // would supply bytes without end, and a folder can be opened for reading but not read as a file.
  const Case cases[] = {
      {dir.path.string(), "a folder"},
      {dir.File("fifo"), "a FIFO"},
      {"/dev/zero", "a character device"},
  };
  for (const Case& c : cases) {
    FieldTypes catalogue;
    std::string error;
    EXPECT_FALSE(devcollector::LoadCatalogue(c.path, &catalogue, &error)) << c.path;
    EXPECT_EQ(error, c.path + " is " + c.kind + ", not a regular file");
  }
}

TEST(LoadCatalogue, FileLargerThanAnyCatalogueThatFitsAReplyIsRefused) {
  ScratchDir dir;
  dir.Write("big.json", "{}");
  // Truncating upwards extends the two-byte file with a hole that reads as zeros, so the test gets
  // a file one byte over the limit without writing 64 MiB. The expected message names the size
  // limit and not a JSON error, although the zeros after {} would be malformed too.
  ASSERT_EQ(truncate(dir.File("big.json").c_str(), devcollector::kMaxCatalogueFileBytes + 1), 0);
  FieldTypes catalogue;
  std::string error;
  EXPECT_FALSE(devcollector::LoadCatalogue(dir.File("big.json"), &catalogue, &error));
  EXPECT_EQ(error, dir.File("big.json") +
                       ": larger than 67108864 bytes, far more than a catalogue that fits a "
                       "GetFields reply of 4194304 bytes");
}

TEST(ResolveCataloguePath, FollowsLinksToTheFileTheyEndAt) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  dir.Write("data/target.json", "{}");
  // Expected targets are built on the canonical folder because the scratch folder may itself be
  // reached through a link, as temporary folders are on some systems. Resolving follows links in
  // the parent folders too, so comparing with dir.path would fail there.
  std::string real = std::filesystem::canonical(dir.path).string();
  ASSERT_EQ(symlink("data/target.json", dir.File("relative.json").c_str()), 0);
  // This makes a chain of two links, an absolute one that leads to a relative one. Resolving must
  // go on until it reaches something that isn't a link.
  ASSERT_EQ(symlink(dir.File("relative.json").c_str(), dir.File("chain.json").c_str()), 0);
  // The text of a relative link counts from the folder that holds the link. Taken from the scratch
  // folder instead, target.json would look like a missing file and resolve to the wrong place
  // without an error.
  ASSERT_EQ(symlink("target.json", dir.File("data/sibling.json").c_str()), 0);
  ASSERT_EQ(symlink("data/new.json", dir.File("dangling.json").c_str()), 0);
  struct Case {
    std::string path, target;
  };
  const Case cases[] = {
      {dir.File("data/target.json"), real + "/data/target.json"},
      {dir.File("data/../data/./target.json"), real + "/data/target.json"},
      {dir.File("relative.json"), real + "/data/target.json"},
      {dir.File("chain.json"), real + "/data/target.json"},
      {dir.File("data/sibling.json"), real + "/data/target.json"},  // relative to the link's folder
      // Missing files are made by the first Modify, where the link points.
      {dir.File("missing.json"), real + "/missing.json"},
      {dir.File("dangling.json"), real + "/data/new.json"},
  };
  for (const Case& c : cases) {
    std::string target, error;
    EXPECT_TRUE(devcollector::ResolveCataloguePath(c.path, &target, &error)) << error;
    EXPECT_EQ(target, c.target) << c.path;
  }
}

TEST(ResolveCataloguePath, RefusesWhatCannotHoldACatalogue) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // The refusal for this link names the FIFO it leads to, not the link, so that the user sees
  // which file is the wrong kind.
  ASSERT_EQ(symlink("fifo", dir.File("to-fifo").c_str()), 0);
  // A link to itself never reaches a file. The kernel gives up with ELOOP, and its text must come
  // through in the error.
  ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
  dir.Write("file", "{}");
  const char kMust[] = "; the catalogue must be a regular file, or a path where one can be made";
  struct Case {
    std::string path, error;
  };
  // A missing last component is allowed, but a missing folder is not: no/c.json fails while its
  // folder is being resolved. In file/c.json the parent exists but is a regular file, so the
  // failure only shows when the whole path is looked up, as "Not a directory".
  const Case cases[] = {
      {dir.File("fifo"), dir.File("fifo") + " is a FIFO" + kMust},
      {dir.File("to-fifo"), dir.File("fifo") + " is a FIFO" + kMust},
      {"/dev/zero", "/dev/zero is a character device" + std::string(kMust)},
      {dir.path.string(), dir.path.string() + " is a folder" + kMust},
      {dir.File("loop"), "resolve " + dir.File("loop") + ": Too many levels of symbolic links"},
      {dir.File("no/c.json"), "resolve " + dir.File("no") + ": No such file or directory"},
      {dir.File("file/c.json"), "stat " + dir.File("file/c.json") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    std::string target, error;
    EXPECT_FALSE(devcollector::ResolveCataloguePath(c.path, &target, &error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

TEST(SaveCatalogue, WritesPrettyJsonThatReadsBack) {
  ScratchDir dir;
  // The entries are given out of order because the map sorts them by name, which makes the saved
  // text predictable. The quote and the backslash check the escaping in a name and in a type.
  FieldTypes catalogue{{"keyuser", "String"}, {"ctxage", "Int"}, {"q\"uote", "A\\B"}};
  std::string error;
  ASSERT_TRUE(devcollector::SaveCatalogue(dir.File("c.json"), catalogue, &error)) << error;
  // The exact bytes are compared: two spaces of indent, one field per line and a newline at the
  // end, so the file stays readable and gives small diffs when edited by hand.
  EXPECT_EQ(
      dir.Read("c.json"),
      "{\n  \"ctxage\": \"Int\",\n  \"keyuser\": \"String\",\n  \"q\\\"uote\": \"A\\\\B\"\n}\n");
  FieldTypes back;
  ASSERT_TRUE(devcollector::LoadCatalogue(dir.File("c.json"), &back, &error)) << error;
  EXPECT_EQ(back, catalogue);
  // Nothing but the catalogue is left in the folder.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.json"});
}

TEST(SaveCatalogue, ReplacesTheFileInsteadOfWritingIntoIt) {
  // A second name for the old file still shows the old text afterwards: the
  // new text went to a new file that took the name over in one step.
  ScratchDir dir;
  dir.Write("c.json", R"({"old": "String"})");
  // Both names now refer to one inode. Writing into the file in place would change the text seen
  // through before.json as well, while a rename over c.json leaves the old inode to the other
  // name.
  ASSERT_EQ(link(dir.File("c.json").c_str(), dir.File("before.json").c_str()), 0);
  chmod(dir.File("c.json").c_str(), 0600);
  std::string error;
  ASSERT_TRUE(devcollector::SaveCatalogue(dir.File("c.json"), {{"new", "Int"}}, &error)) << error;
  EXPECT_EQ(dir.Read("before.json"), R"({"old": "String"})");
  EXPECT_EQ(dir.Read("c.json"), "{\n  \"new\": \"Int\"\n}\n");
  struct stat st;
  ASSERT_EQ(stat(dir.File("c.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // permissions kept
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"before.json", "c.json"}));
}

TEST(SaveCatalogue, FailureLeavesNoTemporaryFile) {
  ScratchDir dir;
  // The name is taken by a folder that is not empty, so the rename fails
  // after the temporary file was written.
  std::filesystem::create_directory(dir.path / "c.json");
  dir.Write("c.json/keep", "x");
  std::string error;
  EXPECT_FALSE(devcollector::SaveCatalogue(dir.File("c.json"), {{"a", "B"}}, &error));
  // Only the start of the message is compared, since the six characters that mkstemp puts after
  // the prefix differ in each run.
  EXPECT_EQ(error.rfind("rename " + dir.path.string() + "/.catalogue-", 0), 0u) << error;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.json"});
  EXPECT_EQ(dir.Read("c.json/keep"), "x");
}

TEST(SaveCatalogue, MissingFolderIsAnError) {
  ScratchDir dir;
  std::string error;
  // The temporary file goes into the catalogue's own folder, because a rename is atomic only
  // within one file system. A missing folder therefore shows up when that file is created, and
  // saving doesn't make the folder.
  EXPECT_FALSE(devcollector::SaveCatalogue(dir.File("no/c.json"), {{"a", "B"}}, &error));
  EXPECT_EQ(error, "create temporary file in " + dir.File("no") + ": No such file or directory");
  EXPECT_TRUE(dir.Names().empty());
}

// The uid that the tests give to another user's files and links.
constexpr uid_t kOther = 65534;

// Sets the umask for as long as it lives.
struct Umask {
  // umask() sets the new mask and returns the old one, so one call does both. The mask belongs to
  // the whole process, and without the restore in the destructor it would leak into the tests that
  // run later.
  explicit Umask(mode_t mask) : before(umask(mask)) {}
  ~Umask() { umask(before); }
  mode_t before;
};

// Uses lstat, so a link would report its own mode and not that of its target. The check is EXPECT
// because ASSERT can't be used in a function that returns a value; on failure the zeroed struct
// makes the result 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ClaimCataloguePath, MakesAMissingFileAtOnceWithThePermissionsTheUmaskLeaves) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  ASSERT_EQ(symlink("data/new.json", dir.File("dangling.json").c_str()), 0);
  std::string real = std::filesystem::canonical(dir.path).string();
  struct Case {
    std::string path, target;
    mode_t umask, mode;
  };
  // The modes are 0666 with the bits of the umask cleared: 077 leaves 0600, 022 leaves 0644 and
  // 027 leaves 0640. The last case also shows that a dangling link gets its file where it points.
  const Case cases[] = {
      {dir.File("c.json"), real + "/c.json", 077, 0600},
      {dir.File("open.json"), real + "/open.json", 022, 0644},
      {dir.File("dangling.json"), real + "/data/new.json", 027, 0640},
  };
  for (const Case& c : cases) {
    Umask mask(c.umask);
    std::string target, error;
    bool created = false;
    ASSERT_TRUE(devcollector::ClaimCataloguePath(c.path, &target, &created, &error)) << error;
    EXPECT_EQ(target, c.target);
    EXPECT_TRUE(created) << c.path;
    EXPECT_EQ(ModeOf(target), c.mode) << c.path;
    // The claimed file has to load as an empty catalogue. A file of zero bytes wouldn't do, since
    // LoadCatalogue rejects empty text as malformed, so claiming must leave an empty JSON object
    // in it.
    FieldTypes catalogue{{"left", "over"}};
    ASSERT_TRUE(devcollector::LoadCatalogue(target, &catalogue, &error)) << error;
    EXPECT_TRUE(catalogue.empty());
    // Made once: a second start takes the file as it is.
    dir.Write(target.substr(real.size() + 1), R"({"a": "B"})");
    // created is still true from the first call, so this also checks that it is set back to false
    // when the file was already there.
    ASSERT_TRUE(devcollector::ClaimCataloguePath(c.path, &target, &created, &error)) << error;
    EXPECT_FALSE(created);
    EXPECT_EQ(dir.Read(target.substr(real.size() + 1)), R"({"a": "B"})");
  }
}

TEST(ClaimCataloguePath, RefusesALinkThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link of another user";
  // A shared folder, as /tmp is, with another user's link where the
  // catalogue is to be, pointing at a file only root may read.
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  dir.Write("secret.json", R"({"ctxsecret": "String"})");
  ASSERT_EQ(chmod(dir.File("secret.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.File("secret.json").c_str(), dir.File("c.json").c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and give away secret.json
  // instead.
  ASSERT_EQ(lchown(dir.File("c.json").c_str(), kOther, kOther), 0);
  // A link of root's, or of the collector's user, to it is followed.
  ASSERT_EQ(symlink("c.json", dir.File("mine.json").c_str()), 0);
  ASSERT_EQ(symlink("secret.json", dir.File("root.json").c_str()), 0);
  const std::string refusal =
      " is a symbolic link of uid 65534, neither this collector's user "
      "nor root: another user's link may point at a file that is not "
      "theirs to read; give the path of the file itself";
  // mine.json belongs to root but leads to c.json, which doesn't. Both fail with c.json named, so
  // the owner is checked for each link on the way and not just for the first one.
  for (const char* name : {"c.json", "mine.json"}) {
    std::string target, error;
    // Starts as true so that a failing call has to clear it; a caller must not take a refused path
    // for a file it has just made.
    bool created = true;
    EXPECT_FALSE(devcollector::ClaimCataloguePath(dir.File(name), &target, &created, &error));
    EXPECT_EQ(error, dir.File("c.json") + refusal) << name;
    EXPECT_FALSE(created);
  }
  std::string target, error;
  bool created = true;
  EXPECT_TRUE(devcollector::ClaimCataloguePath(dir.File("root.json"), &target, &created, &error))
      << error;
  EXPECT_EQ(target, std::filesystem::canonical(dir.path / "secret.json").string());
  EXPECT_FALSE(created);
}

TEST(SaveCatalogue, KeepsTheOwnerAndPermissionsOfTheFileItReplaces) {
  ScratchDir dir;
  dir.Write("c.json", R"({"old": "String"})");
  ASSERT_EQ(chmod(dir.File("c.json").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    // Only root may give a file away, so the owner is changed and checked only when the tests run
    // as root. The permissions are checked in either case.
    ASSERT_EQ(chown(dir.File("c.json").c_str(), kOther, kOther), 0);
  }
  // With this umask a newly created file would get 0600. Finding 0640 after the save proves that
  // the mode was copied from the old file and not left to the umask.
  Umask mask(077);
  std::string error;
  ASSERT_TRUE(devcollector::SaveCatalogue(dir.File("c.json"), {{"new", "Int"}}, &error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(dir.File("c.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, kOther);
    EXPECT_EQ(info.st_gid, kOther);
  }
  // With no file to replace, the umask decides.
  ASSERT_TRUE(devcollector::SaveCatalogue(dir.File("new.json"), {{"new", "Int"}}, &error)) << error;
  EXPECT_EQ(ModeOf(dir.File("new.json")), 0600u);
}

TEST(RemoveStaleTemporaryFiles, RemovesUnlockedFilesOfItsOwnNamePatternOnly) {
  ScratchDir dir;
  dir.Write("c.json", "{}");
  const char* stale[] = {".catalogue-AbC123", ".catalogue-000000"};
  const char* kept[] = {
      ".catalogue-abc",      // too short for mkstemp's six characters
      ".catalogue-abcdefg",  // too long
      ".catalogue-ab_def",   // not a letter or digit
      "catalogue-abcdef",    // no dot
      ".catalogue-Locked",   // held by a rewrite under way
  };
  for (const char* name : stale) dir.Write(name, "{\"half");
  for (const char* name : kept) dir.Write(name, "x");
  std::filesystem::create_directory(dir.path / ".catalogue-Folder");
  ASSERT_EQ(symlink("c.json", dir.File(".catalogue-Link00").c_str()), 0);
  // The lock belongs to this open file description, so it also conflicts with a descriptor that
  // the cleanup opens in the same process. That lets the test play the part of another collector
  // in the middle of a rewrite.
  int locked = open(dir.File(".catalogue-Locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);

  std::string problems;
  // Only the two stale files count. Folder and Link00 have six valid characters, so it is their
  // file type that saves them, and Locked is saved by its lock alone. None of the files passed
  // over is reported as a problem.
  EXPECT_EQ(devcollector::RemoveStaleTemporaryFiles(dir.File("c.json"), &problems), 2);
  EXPECT_EQ(problems, "");
  // Closing the descriptor drops the lock, so it must stay open until the cleanup has returned.
  close(locked);
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{".catalogue-Folder", ".catalogue-Link00", ".catalogue-Locked",
                                      ".catalogue-ab_def", ".catalogue-abc", ".catalogue-abcdefg",
                                      "c.json", "catalogue-abcdef"}));
  EXPECT_EQ(dir.Read("c.json"), "{}");
}

TEST(RemoveStaleTemporaryFiles, UnreadableFolderIsAProblemNotAFailure) {
  ScratchDir dir;
  std::string problems;
  // Cleaning up is optional work: the count is 0 and the reason goes into the text, so a caller
  // can report it and still start.
  EXPECT_EQ(devcollector::RemoveStaleTemporaryFiles(dir.File("no/c.json"), &problems), 0);
  EXPECT_EQ(problems, "read folder " + dir.File("no") + ": No such file or directory\n");
}

}  // namespace
