// The record log: the service data shown once per connection or when it
// changes, connections numbered as they come, the check summary.
#include "collector/record_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace {

using devcollector::LineWriter;
using devcollector::LogFormat;
using devcollector::RecordLog;
using testsupport::ScratchDir;

// A log writing to a file; Lines() closes the writer and reads them.
struct FileLog {
  // The order of the members matters: each is built from the one before it, the file in the
  // directory, the writer on the descriptor, the log on the writer. They are destroyed in reverse.
  ScratchDir dir;
  int fd = open(dir.File("lines").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  LineWriter out{fd, "the lines"};
  RecordLog log{LogFormat::kHuman, &out};

  ~FileLog() {
    // The writer is closed before its descriptor, so that it cannot write to a closed one. After
    // Lines() this is a second Close, which therefore has to be harmless.
    out.Close();
    close(fd);
  }
  std::vector<std::string> Lines() {
    // Closing first means that lines the writer still holds are in the file before it is read. A
    // test therefore calls this last, after its final Show.
    out.Close();
    std::vector<std::string> lines;
    std::stringstream text(dir.Read("lines"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

// `prefix` followed by `n`.
std::string Numbered(const char* prefix, size_t n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

sorrelin::Record WithService(const std::string& version, const std::string& message) {
  sorrelin::Record record;
  record.set_message(message);
  // Calling the mutable accessor marks the service data as present, even when the version is
  // empty.
  record.mutable_svcfields()->set_version(version);
  return record;
}

TEST(RecordLog, ServiceDataIsShownOncePerConnectionAndWhenItChanges) {
  FileLog file;
  const std::string a = "ipv4:127.0.0.1:1000", b = "ipv4:127.0.0.1:2000";
  file.log.Show(a, WithService("1.0", "one"), nullptr);
  file.log.Show(a, WithService("1.0", "two"), nullptr);
  file.log.Show(b, WithService("1.0", "three"), nullptr);  // another connection
  file.log.Show(a, sorrelin::Record(), nullptr);           // no service data: nothing shown
  file.log.Show(a, WithService("1.1", "four"), nullptr);   // changed
  file.log.Show(a, WithService("1.1", "five"), nullptr);
  // Presence is what counts, not content: the plain Record above has no service data and shows no
  // service line, while this one has empty data that differs from version 1.1 and is shown.
  sorrelin::Record empty_service;
  empty_service.mutable_svcfields();  // set, but empty: a change too
  file.log.Show(a, empty_service, nullptr);
  // The helper sets the version alone, so every expected service line ends in the same unset
  // fields.
  const std::string rest = " Commit=\"\" File=\"\" Line=0";
  EXPECT_EQ(file.Lines(), (std::vector<std::string>{
                              "#1 service " + a + " BuildTime=0 Version=1.0" + rest,
                              "#1 0 \"\" [] one",
                              "#1 0 \"\" [] two",
                              "#2 service " + b + " BuildTime=0 Version=1.0" + rest,
                              "#2 0 \"\" [] three",
                              "#1 0 \"\" [] \"\"",
                              "#1 service " + a + " BuildTime=0 Version=1.1" + rest,
                              "#1 0 \"\" [] four",
                              "#1 0 \"\" [] five",
                              "#1 service " + a + " BuildTime=0 Version=\"\"" + rest,
                              "#1 0 \"\" [] \"\"",
                          }));
}

TEST(RecordLog, ConnectionsBeyondThoseRememberedAreForgottenOldestFirst) {
  FileLog file;
  // The bound is inclusive, so one peer more than can be remembered arrives. They get the numbers
  // 1 to the maximum plus 1, and the last pushes out peer0.
  for (size_t i = 0; i <= devcollector::kMaxRememberedConnections; ++i)
    file.log.Show(Numbered("peer", i), sorrelin::Record(), nullptr);
  // The first was forgotten when the last came: it is new again.
  file.log.Show("peer0", WithService("1.0", "again"), nullptr);
  // That made room by forgetting the second; the third is still known.
  file.log.Show("peer2", sorrelin::Record(), nullptr);
  std::vector<std::string> lines = file.Lines();
  // One line for each of the maximum plus 1 peers, two for the return of peer0 (service and
  // record) and one for peer2.
  ASSERT_EQ(lines.size(), devcollector::kMaxRememberedConnections + 4);
  // Numbers are not reused: after the maximum plus 1 handed out in the loop, the returning peer0
  // gets the next one and not its old #1.
  const size_t next = devcollector::kMaxRememberedConnections + 2;
  // The third line from the end is peer0's service line, followed by its record and then peer2's
  // record.
  EXPECT_EQ(lines[lines.size() - 3].rfind(Numbered("#", next) + " service peer0 ", 0), 0u);
  // A connection that is still remembered keeps its number: peer2 came third, so it is #3.
  EXPECT_EQ(lines.back(), "#3 0 \"\" [] \"\"");
}

// Every value is a Num, so a field agrees only with an integer type or with one that is not
// judged.
sorrelin::Record WithFields(const std::vector<std::pair<std::string, int64_t>>& ctx) {
  sorrelin::Record record;
  for (const auto& [name, n] : ctx) (*record.mutable_ctxfields())[name].set_num(n);
  return record;
}

TEST(RecordLog, TheSummaryCountsEachFieldTheCatalogueLacksOrThatDisagrees) {
  FileLog file;
  // Before any record there is nothing new to report, yet a summary can still be asked for.
  EXPECT_FALSE(file.log.NewSinceSummary());
  EXPECT_EQ(file.log.Summary(), "check: 0 records; every field in the catalogue and of its kind\n");
  devcollector::FieldTypes catalogue{{"ctxage", "Int"}, {"ctxname", "String"}, {"ctxok", "Bool"}};
  file.log.Show("p", WithFields({{"age", 1}}), &catalogue);
  EXPECT_TRUE(file.log.NewSinceSummary());
  EXPECT_EQ(file.log.Summary(), "check: 1 record; every field in the catalogue and of its kind\n");
  // Taking the summary clears this mark but not the counts: the final summary below includes the
  // record already reported here.
  EXPECT_FALSE(file.log.NewSinceSummary());
  file.log.Show("p", WithFields({{"age", 1}, {"zone", 2}, {"name", 3}}), &catalogue);
  // This brings zone and name to two each, and adds area and ok with one each.
  file.log.Show("p", WithFields({{"zone", 2}, {"area", 1}, {"ok", 0}, {"name", 1}}), &catalogue);
  file.log.Show("p", WithFields({{"x y", 1}}), nullptr);  // unchecked
  // The unchecked record counts among the four, but its field "x y" is not tallied. Each list is
  // sorted by catalogue name, not by count or arrival.
  EXPECT_EQ(file.log.Summary(),
            "check: 4 records; not in the catalogue: ctxarea (1), ctxzone (2); kinds that "
            "disagree: ctxname Num not String (2), ctxok Num not Bool (1)\n");
}

// After a Modify or an edit of the file, the summary is judged against the
// catalogue as it is then, not the one each record met.
TEST(RecordLog, TheSummaryJudgesTheFieldsAgainstTheCurrentCatalogue) {
  FileLog file;
  // The Num sent for gone agrees with Int here and in every case below, so ctxgone stays out of
  // all the summaries.
  devcollector::FieldTypes met{{"ctxname", "String"}, {"ctxok", "Bool"}, {"ctxgone", "Int"}};
  file.log.Show("p", WithFields({{"zone", 1}, {"area", 2}, {"name", 3}, {"ok", 4}, {"gone", 5}}),
                &met);
  file.log.Show("p", WithFields({{"zone", 1}, {"name", 3}}), &met);
  const std::string before =
      "check: 2 records; not in the catalogue: ctxarea (1), ctxzone (2); kinds that disagree: "
      "ctxname Num not String (2), ctxok Num not Bool (1)\n";
  EXPECT_EQ(file.log.Summary(), before);
  // Judging against the catalogue that the records met gives the same text as passing none.
  EXPECT_EQ(file.log.Summary(&met), before);
  struct Case {
    const char* what;
    devcollector::FieldTypes now;
    const char* summary;
  };
  // A tallied field can move either way between the two lists or drop out of both, keeping its
  // count. For ctxzone, lacking when met, to become "Num not String (2)", the tally has to hold
  // the kind of value seen even for a missing field. In the last case ctxname goes the other way,
  // from disagreeing to lacking, still with 2.
  const Case cases[] = {
      {"a Modify added the lacking fields",
       {{"ctxname", "String"},
        {"ctxok", "Bool"},
        {"ctxgone", "Int"},
        {"ctxzone", "Int"},
        {"ctxarea", "Int"}},
       "check: 2 records; kinds that disagree: ctxname Num not String (2), ctxok Num not Bool (1)"},
      {"an edit gave the types that the values take",
       {{"ctxname", "Int64"},
        {"ctxok", "Uint8"},
        {"ctxgone", "Int"},
        {"ctxzone", "Int"},
        {"ctxarea", "Int"}},
       "check: 2 records; every field in the catalogue and of its kind"},
      {"an edit gave a type whose values are not judged",
       {{"ctxname", "Duration"},
        {"ctxok", "Bool"},
        {"ctxgone", "Int"},
        {"ctxzone", "Int"},
        {"ctxarea", "Int"}},
       "check: 2 records; kinds that disagree: ctxok Num not Bool (1)"},
      {"an edit changed a disagreeing type to another",
       {{"ctxname", "Float32"}, {"ctxok", "Float64"}, {"ctxgone", "Int"}},
       "check: 2 records; not in the catalogue: ctxarea (1), ctxzone (2); kinds that disagree: "
       "ctxname Num not Float32 (2), ctxok Num not Float64 (1)"},
      {"a Modify added a lacking field with a type its values do not take",
       {{"ctxname", "Int"},
        {"ctxok", "Bool"},
        {"ctxgone", "Int"},
        {"ctxzone", "String"},
        {"ctxarea", "Int"}},
       "check: 2 records; kinds that disagree: ctxok Num not Bool (1), ctxzone Num not String "
       "(2)"},
      {"an edit took entries out",
       {{"ctxgone", "Int"}},
       "check: 2 records; not in the catalogue: ctxarea (1), ctxname (2), ctxok (1), ctxzone (2)"},
  };
  for (const Case& c : cases) {
    // All cases share one log, so a summary against another catalogue must leave the tallies as
    // they were, or later cases would start from changed ones.
    EXPECT_EQ(file.log.Summary(&c.now), std::string(c.summary) + "\n") << c.what;
  }
  // What the records met is kept: the summary without a catalogue is as before.
  EXPECT_EQ(file.log.Summary(), before);
}

TEST(RecordLog, TheSummaryKeepsABoundedNumberOfFields) {
  FileLog file;
  devcollector::FieldTypes catalogue;
  // Three distinct names more than the bound. Starting at 1000000 gives them all the same number
  // of digits, so that sorting as text matches the order in which they came.
  for (size_t i = 0; i < devcollector::kMaxTalliedFields + 3; ++i)
    file.log.Show("p", WithFields({{Numbered("f", 1000000 + i), 1}}), &catalogue);
  // A name that is already tallied still counts when the table is full, hence the (2) expected
  // below.
  file.log.Show("p", WithFields({{"f1000000", 1}}), &catalogue);
  std::string summary = file.log.Summary();
  EXPECT_NE(summary.find("ctxf1000000 (2), ctxf1000001 (1)"), std::string::npos);
  EXPECT_NE(summary.find(", and 3 times fields not kept\n"), std::string::npos) << summary;
  // This is the first name that came after the table was full; it adds to the "3 times" but is not
  // named.
  EXPECT_EQ(summary.find(Numbered("ctxf", 1000000 + devcollector::kMaxTalliedFields)),
            std::string::npos);
}

TEST(RecordLog, TheSummaryKeepsLongNamesCutAndSaysHowOften) {
  // A thousand records, each with a distinct name of a megabyte.
  FileLog file;
  const size_t kMax = devcollector::kMaxKeptNameBytes;
  devcollector::FieldTypes catalogue{{"ctxage", "Int"}};
  std::string name(1 << 20, 'n');
  for (int i = 0; i < 1000; ++i) {
    // The numbers 1000 to 1999 stand at the front of the names, so the names still differ after
    // the cut and each keeps an entry of its own.
    std::string number = Numbered("", 1000 + i);
    name.replace(0, number.size(), number);
    file.log.Show("p", WithFields({{name, 1}}), &catalogue);
  }
  std::string summary = file.log.Summary();
  // The allowance of 32 bytes for each name covers the cut mark, the count and the separators.
  // Uncut, the thousand names would take about a gigabyte.
  EXPECT_LT(summary.size(), 1000 * (kMax + 32)) << summary.size();
  // "ctx1000" is 7 bytes, which leaves the bound less 7 for the filler. The stem counts towards
  // the bound, and the mark comes on top of it.
  std::string first = "ctx1000" + std::string(kMax - 7, 'n') + std::string(devcollector::kCutMark);
  EXPECT_NE(summary.find(" " + first + " (1), "), std::string::npos);
  EXPECT_NE(summary.find("; 1000 times a name longer than 256 bytes, shown cut\n"),
            std::string::npos)
      << summary.substr(summary.size() - 200);
}

TEST(RecordLog, ALongNameIsKeptCutInTheKindsThatDisagree) {
  FileLog file;
  std::string name = "Age" + std::string(300, 'x');
  // The catalogue holds the full name of 306 bytes. The field is found as disagreeing rather than
  // missing, so the lookup uses the whole name and only the kept copy is cut.
  devcollector::FieldTypes catalogue{{"ctxage" + std::string(300, 'x'), "Bool"}};
  sorrelin::Record record;
  (*record.mutable_ctxfields())[name].set_num(3);
  file.log.Show("p", record, &catalogue);
  std::string summary = file.log.Summary();
  // "ctxage" takes 6 of the 256 bytes, so 250 of the 300 x's remain before the mark.
  std::string cut = "ctxage" + std::string(devcollector::kMaxKeptNameBytes - 6, 'x') +
                    std::string(devcollector::kCutMark);
  // A count of one reads "1 record" and "1 time", and the note on cut names follows the lists
  // after a semicolon.
  EXPECT_EQ(summary, "check: 1 record; kinds that disagree: " + cut +
                         " Num not Bool (1); 1 time a name longer than 256 bytes, "
                         "shown cut\n");
}

}  // namespace
