// The catalogue file of the development collector: reading it, and replacing
// it so that a crash never leaves half of it.
#include "collector/catalogue.h"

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

TEST(LoadCatalogue, FolderIsAReadError) {
  ScratchDir dir;
  Catalogue catalogue;
  std::string error;
  EXPECT_FALSE(devcollector::loadCatalogue(dir.path.string(), &catalogue, &error));
  EXPECT_EQ(error, "read " + dir.path.string() + ": Is a directory");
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

}  // namespace
