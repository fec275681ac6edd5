// A collector started from another collector's catalogue: the fetch from a
// running development collector, the private folder of the copy and its
// removal, and how the program starts, or refuses to, with --from.
#include "collector/catalogue_source.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/closed_address.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace devcollector {
namespace {

// A development collector serving `catalogue_text` from a file in `dir`.
testsupport::Child Serve(testsupport::ScratchDir& dir, const std::string& catalogue_text,
                         std::string* address) {
  dir.Write("shared.json", catalogue_text);
  // Port 0 lets the system choose a free port, so the address has to be read from the first line
  // the child prints.
  testsupport::Child child =
      testsupport::Start({testsupport::Binary("sorrelin-devcollector"), "--listen", "127.0.0.1:0",
                          "--ui", "off", "--catalogue", dir.File("shared.json")});
  *address = testsupport::ReadLine(child);
  // The process goes to the caller, who ends it with Finish and gets its log that way.
  return child;
}

// Reads the bytes as they are; a file that cannot be opened gives an empty string.
std::string Text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(FetchCatalogue, GivesTheOtherCollectorsCatalogueAndWritesNothingThere) {
  testsupport::ScratchDir dir("fu-source");
  std::string address;
  // One name holds a letter outside ASCII, to show that names come through the call unchanged.
  testsupport::Child shared = Serve(dir, R"({"ctxuser": "String", "keyÜ": "Int"})", &address);
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  // Taken once the collector has printed its address, so the comparison at the end covers what
  // happens from the fetch on.
  std::string before = Text(dir.File("shared.json"));

  FieldTypes catalogue;
  std::string error;
  ASSERT_TRUE(FetchCatalogue(address, &catalogue, &error)) << error;
  EXPECT_EQ(catalogue, (FieldTypes{{"ctxuser", "String"}, {"keyÜ", "Int"}}));
  // The collector is stopped first because its log comes with the result. The log then has to show
  // the read and no Modify call.
  testsupport::Result log = testsupport::Finish(shared, SIGTERM);
  EXPECT_NE(log.err.find("GetFields: 2 fields"), std::string::npos) << log.err;
  EXPECT_EQ(log.err.find("Modify"), std::string::npos) << log.err;
  EXPECT_EQ(Text(dir.File("shared.json")), before);
  dir.keep = HasFailure();
}

TEST(FetchCatalogue, UnreachableCollectorIsAnError) {
  // Filled beforehand to show that a failed fetch leaves the caller's catalogue untouched.
  FieldTypes catalogue = {{"kept", "String"}};
  std::string error;
  EXPECT_FALSE(FetchCatalogue(testsupport::ClosedAddress(), &catalogue, &error));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Status 14 is gRPC's UNAVAILABLE; the text after it is left open.
  EXPECT_EQ(error.rfind("GetFields failed with status 14: ", 0), 0u) << error;
  EXPECT_EQ(catalogue, (FieldTypes{{"kept", "String"}}));
}

TEST(CopyFolder, IsPrivateAndGoesWithWhatItHolds) {
  testsupport::ScratchDir dir("fu-copy");
  // The variable belongs to the whole test process, so it is set just around the call that reads
  // it.
  setenv("TMPDIR", dir.path.c_str(), 1);
  std::string folder, path, error;
  ASSERT_TRUE(MakeCopyFolder(&folder, &path, &error)) << error;
  unsetenv("TMPDIR");
  EXPECT_EQ(folder.rfind(dir.path.string() + "/sorrelin-devcollector.", 0), 0u) << folder;
  EXPECT_EQ(path, folder + "/catalogue.json");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits from the mode; what is left has to give access to the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(SaveCatalogue(path, {{"a", "B"}}, &error)) << error;
  // A second, hidden file shows that removal takes whatever the folder holds, not just
  // catalogue.json.
  std::ofstream(folder + "/.catalogue-left") << "{}";
  EXPECT_TRUE(RemoveCopy(folder, &error)) << error;
  EXPECT_NE(stat(folder.c_str(), &info), 0);
  dir.keep = HasFailure();
}

// How the program starts with --from: it serves the copy, which goes when it
// stops; an unreachable source fails the start with status 3, and --from
// with --catalogue is a bad command line.
TEST(DevCollectorFrom, ServesACopyThatGoesWhenItStops) {
  testsupport::ScratchDir dir("fu-from");
  std::string shared_address;
  testsupport::Child shared = Serve(dir, R"({"ctxuser": "String"})", &shared_address);
  ASSERT_EQ(shared_address.rfind("127.0.0.1:", 0), 0u) << shared_address;
  // An empty folder used only as the copy's TMPDIR, so that anything left in it afterwards comes
  // from the copy.
  std::string tmp = dir.File("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);

  // Going through env sets TMPDIR for the child alone and leaves the test's own environment as it
  // is.
  testsupport::Child copy = testsupport::Start(
      {"/usr/bin/env", "TMPDIR=" + tmp, testsupport::Binary("sorrelin-devcollector"), "--listen",
       "127.0.0.1:0", "--ui", "off", "--from", shared_address});
  std::string address = testsupport::ReadLine(copy);
  EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  FieldTypes served;
  std::string error;
  // The copy is asked through the same call that it used on its source.
  EXPECT_TRUE(FetchCatalogue(address, &served, &error)) << error;
  EXPECT_EQ(served, (FieldTypes{{"ctxuser", "String"}}));
  // The copy has to be stopped before the folder is examined, since its files go only when it
  // stops.
  testsupport::Result stopped = testsupport::Finish(copy, SIGTERM);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("serving 1 fields copied from " + shared_address + " (kept in " + tmp +
                             "/sorrelin-devcollector."),
            std::string::npos)
      << stopped.err;
  EXPECT_EQ(Text(dir.File("shared.json")), R"({"ctxuser": "String"})");
  struct stat info {};
  EXPECT_EQ(stat(tmp.c_str(), &info), 0);
  // On file systems that count links this way, a directory without subfolders has two, its name
  // and its own "."; each subfolder adds one through its "..". A leftover copy folder would make
  // it 3.
  EXPECT_EQ(info.st_nlink, 2u) << "a copy was left in " << tmp;
  testsupport::Finish(shared, SIGTERM);
  dir.keep = HasFailure();
}

TEST(DevCollectorFrom, RefusesBadStarts) {
  std::string closed = testsupport::ClosedAddress();
  // Status 3 is a fetch that failed and 2 a bad command line. The second row names an unreachable
  // source too, yet gets 2, so the clash of options is reported ahead of any failed fetch.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"--from", closed},
       3,
       "sorrelin-devcollector: cannot fetch the catalogue from " + closed +
           ": GetFields failed with status 14: "},
      {{"--from", closed, "--catalogue", "c.json"},
       2,
       "sorrelin-devcollector: --from and --catalogue exclude each other: a copy is kept in a "
       "folder of its own\nusage: "},
  };
  for (const Case& c : cases) {
    // The start common to both rows; the arguments of the row follow it.
    std::vector<std::string> argv = {testsupport::Binary("sorrelin-devcollector"), "--listen",
                                     "127.0.0.1:0", "--ui", "off"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Result r = testsupport::Run(argv);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    // A collector that starts prints its address here, so empty output shows that none was
    // announced.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace devcollector
