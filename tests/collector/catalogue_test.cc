// The catalogue file of the development collector: reading it, and replacing
// it so that a crash never leaves half of it.
#include "collector/catalogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/collector/scratch_dir.h"

namespace {

using collectortest::ScratchDir;
using devcollector::Catalogue;

TEST(LoadCatalogue, MissingFileIsEmpty) {
  ScratchDir dir;
  Catalogue catalogue{{"left", "over"}};
  std::string error;
  EXPECT_TRUE(devcollector::loadCatalogue(dir.file("none.json"), &catalogue, &error));
  EXPECT_TRUE(catalogue.empty());
  EXPECT_EQ(error, "");
}

TEST(LoadCatalogue, ReadsNamesAndTypes) {
  ScratchDir dir;
  dir.write("c.json", R"({"keyuser": "String", "ctxage": "Int", "caf\u00e9": "", "": "X"})");
  Catalogue catalogue;
  std::string error;
  ASSERT_TRUE(devcollector::loadCatalogue(dir.file("c.json"), &catalogue, &error)) << error;
  EXPECT_EQ(catalogue,
            (Catalogue{{"keyuser", "String"}, {"ctxage", "Int"}, {"caf\xc3\xa9", ""}, {"", "X"}}));
}

TEST(LoadCatalogue, MalformedFilesAreErrors) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"", "not valid JSON"},
      {"{\"a\": \"b\"", "not valid JSON"},
      {"{\"a\": \"b\"} trailing", "not valid JSON"},
      {"[]", "not a JSON object of field names to type names"},
      {"\"String\"", "not a JSON object of field names to type names"},
      {"null", "not a JSON object of field names to type names"},
      {R"({"a": 1})", "the type of field \"a\" is not a string"},
      {R"({"a": "String", "b": null})", "the type of field \"b\" is not a string"},
      {R"({"a": {"b": "c"}})", "the type of field \"a\" is not a string"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.write("bad.json", c.text);
    Catalogue catalogue;
    std::string error;
    EXPECT_FALSE(devcollector::loadCatalogue(dir.file("bad.json"), &catalogue, &error)) << c.text;
    EXPECT_EQ(error, dir.file("bad.json") + ": " + c.error) << c.text;
  }
}

TEST(LoadCatalogue, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // A FIFO without a writer would hold a blocking open for ever.
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, kind;
  };
  const Case cases[] = {
      {dir.path.string(), "a folder"},
      {dir.file("fifo"), "a FIFO"},
      {"/dev/zero", "a character device"},
  };
  for (const Case& c : cases) {
    Catalogue catalogue;
    std::string error;
    EXPECT_FALSE(devcollector::loadCatalogue(c.path, &catalogue, &error)) << c.path;
    EXPECT_EQ(error, c.path + " is " + c.kind + ", not a regular file");
  }
}

TEST(LoadCatalogue, FileLargerThanAnyCatalogueThatFitsAReplyIsRefused) {
  ScratchDir dir;
  dir.write("big.json", "{}");
  ASSERT_EQ(truncate(dir.file("big.json").c_str(), devcollector::kMaxCatalogueFileBytes + 1), 0);
  Catalogue catalogue;
  std::string error;
  EXPECT_FALSE(devcollector::loadCatalogue(dir.file("big.json"), &catalogue, &error));
  EXPECT_EQ(error, dir.file("big.json") +
                       ": larger than 67108864 bytes, far more than a catalogue that fits a "
                       "GetFields reply of 4194304 bytes");
}

TEST(ResolveCataloguePath, FollowsLinksToTheFileTheyEndAt) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  dir.write("data/target.json", "{}");
  std::string real = std::filesystem::canonical(dir.path).string();
  ASSERT_EQ(symlink("data/target.json", dir.file("relative.json").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("relative.json").c_str(), dir.file("chain.json").c_str()), 0);
  ASSERT_EQ(symlink("target.json", dir.file("data/sibling.json").c_str()), 0);
  ASSERT_EQ(symlink("data/new.json", dir.file("dangling.json").c_str()), 0);
  struct Case {
    std::string path, target;
  };
  const Case cases[] = {
      {dir.file("data/target.json"), real + "/data/target.json"},
      {dir.file("data/../data/./target.json"), real + "/data/target.json"},
      {dir.file("relative.json"), real + "/data/target.json"},
      {dir.file("chain.json"), real + "/data/target.json"},
      {dir.file("data/sibling.json"), real + "/data/target.json"},  // relative to the link's folder
      // Missing files are made by the first Modify, where the link points.
      {dir.file("missing.json"), real + "/missing.json"},
      {dir.file("dangling.json"), real + "/data/new.json"},
  };
  for (const Case& c : cases) {
    std::string target, error;
    EXPECT_TRUE(devcollector::ResolveCataloguePath(c.path, &target, &error)) << error;
    EXPECT_EQ(target, c.target) << c.path;
  }
}

TEST(ResolveCataloguePath, RefusesWhatCannotHoldACatalogue) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", dir.file("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  dir.write("file", "{}");
  const char kMust[] = "; the catalogue must be a regular file, or a path where one can be made";
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {dir.file("fifo"), dir.file("fifo") + " is a FIFO" + kMust},
      {dir.file("to-fifo"), dir.file("fifo") + " is a FIFO" + kMust},
      {"/dev/zero", "/dev/zero is a character device" + std::string(kMust)},
      {dir.path.string(), dir.path.string() + " is a folder" + kMust},
      {dir.file("loop"), "resolve " + dir.file("loop") + ": Too many levels of symbolic links"},
      {dir.file("no/c.json"), "resolve " + dir.file("no") + ": No such file or directory"},
      {dir.file("file/c.json"), "stat " + dir.file("file/c.json") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    std::string target, error;
    EXPECT_FALSE(devcollector::ResolveCataloguePath(c.path, &target, &error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

TEST(SaveCatalogue, WritesPrettyJsonThatReadsBack) {
  ScratchDir dir;
  Catalogue catalogue{{"keyuser", "String"}, {"ctxage", "Int"}, {"q\"uote", "A\\B"}};
  std::string error;
  ASSERT_TRUE(devcollector::saveCatalogue(dir.file("c.json"), catalogue, &error)) << error;
  EXPECT_EQ(
      dir.read("c.json"),
      "{\n  \"ctxage\": \"Int\",\n  \"keyuser\": \"String\",\n  \"q\\\"uote\": \"A\\\\B\"\n}\n");
  Catalogue back;
  ASSERT_TRUE(devcollector::loadCatalogue(dir.file("c.json"), &back, &error)) << error;
  EXPECT_EQ(back, catalogue);
  // Nothing but the catalogue is left in the folder.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"c.json"});
}

TEST(SaveCatalogue, ReplacesTheFileInsteadOfWritingIntoIt) {
  // A second name for the old file still shows the old text afterwards: the
  // new text went to a new file that took the name over in one step.
  ScratchDir dir;
  dir.write("c.json", R"({"old": "String"})");
  ASSERT_EQ(link(dir.file("c.json").c_str(), dir.file("before.json").c_str()), 0);
  chmod(dir.file("c.json").c_str(), 0600);
  std::string error;
  ASSERT_TRUE(devcollector::saveCatalogue(dir.file("c.json"), {{"new", "Int"}}, &error)) << error;
  EXPECT_EQ(dir.read("before.json"), R"({"old": "String"})");
  EXPECT_EQ(dir.read("c.json"), "{\n  \"new\": \"Int\"\n}\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("c.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // permissions kept
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"before.json", "c.json"}));
}

TEST(SaveCatalogue, FailureLeavesNoTemporaryFile) {
  ScratchDir dir;
  // The name is taken by a folder that is not empty, so the rename fails
  // after the temporary file was written.
  std::filesystem::create_directory(dir.path / "c.json");
  dir.write("c.json/keep", "x");
  std::string error;
  EXPECT_FALSE(devcollector::saveCatalogue(dir.file("c.json"), {{"a", "B"}}, &error));
  EXPECT_EQ(error.rfind("rename " + dir.path.string() + "/.catalogue-", 0), 0u) << error;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"c.json"});
  EXPECT_EQ(dir.read("c.json/keep"), "x");
}

TEST(SaveCatalogue, MissingFolderIsAnError) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(devcollector::saveCatalogue(dir.file("no/c.json"), {{"a", "B"}}, &error));
  EXPECT_EQ(error, "create temporary file in " + dir.file("no") + ": No such file or directory");
  EXPECT_TRUE(dir.names().empty());
}

TEST(RemoveStaleTemporaryFiles, RemovesUnlockedFilesOfItsOwnNamePatternOnly) {
  ScratchDir dir;
  dir.write("c.json", "{}");
  const char* stale[] = {".catalogue-AbC123", ".catalogue-000000"};
  const char* kept[] = {
      ".catalogue-abc",      // too short for mkstemp's six characters
      ".catalogue-abcdefg",  // too long
      ".catalogue-ab_def",   // not a letter or digit
      "catalogue-abcdef",    // no dot
      ".catalogue-Locked",   // held by a rewrite under way
  };
  for (const char* name : stale) dir.write(name, "{\"half");
  for (const char* name : kept) dir.write(name, "x");
  std::filesystem::create_directory(dir.path / ".catalogue-Folder");
  ASSERT_EQ(symlink("c.json", dir.file(".catalogue-Link00").c_str()), 0);
  int locked = open(dir.file(".catalogue-Locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);

  std::string problems;
  EXPECT_EQ(devcollector::RemoveStaleTemporaryFiles(dir.file("c.json"), &problems), 2);
  EXPECT_EQ(problems, "");
  close(locked);
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{".catalogue-Folder", ".catalogue-Link00", ".catalogue-Locked",
                                      ".catalogue-ab_def", ".catalogue-abc", ".catalogue-abcdefg",
                                      "c.json", "catalogue-abcdef"}));
  EXPECT_EQ(dir.read("c.json"), "{}");
}

TEST(RemoveStaleTemporaryFiles, UnreadableFolderIsAProblemNotAFailure) {
  ScratchDir dir;
  std::string problems;
  EXPECT_EQ(devcollector::RemoveStaleTemporaryFiles(dir.file("no/c.json"), &problems), 0);
  EXPECT_EQ(problems, "read folder " + dir.file("no") + ": No such file or directory\n");
}

}  // namespace
