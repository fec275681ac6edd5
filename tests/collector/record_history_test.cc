// The page's history: numbers that follow one another, the oldest going
// first when the count or the bytes run out, pages of it from either end,
// and the check's flags kept with each record.
#include "collector/record_history.h"

#include <gtest/gtest.h>

namespace {

using devcollector::CheckedField;
using devcollector::KeptRecord;
using devcollector::RecordHistory;

void AddN(RecordHistory& history, int n, const std::string& bytes = "r") {
  for (int i = 0; i < n; ++i) history.Add(1000 + i, 1, "peer", bytes, "", {});
}

std::vector<uint64_t> Seqs(const std::vector<KeptRecord>& records) {
  std::vector<uint64_t> seqs;
  for (const KeptRecord& r : records) seqs.push_back(r->Seq());
  return seqs;
}

TEST(RecordHistory, KeepsTheNewestWithinTheCount) {
  RecordHistory history(3, 1 << 20);
  EXPECT_EQ(history.Now().first, 1u);
  EXPECT_EQ(history.Now().last, 0u);  // none yet
  EXPECT_TRUE(history.After(0, 10).empty());
  AddN(history, 5);
  EXPECT_EQ(history.Now().first, 3u);
  EXPECT_EQ(history.Now().last, 5u);
  struct Case {
    const char* what;
    std::vector<KeptRecord> got;
    std::vector<uint64_t> want;
  } cases[] = {
      {"after 0: from the oldest kept", history.After(0, 10), {3, 4, 5}},
      {"after 3", history.After(3, 10), {4, 5}},
      {"after the newest", history.After(5, 10), {}},
      {"after beyond the newest", history.After(99, 10), {}},
      {"after, limited", history.After(0, 2), {3, 4}},
      {"after the largest number", history.After(UINT64_MAX, 2), {}},
      {"before the next: from the newest", history.Before(6, 10), {5, 4, 3}},
      {"before 5", history.Before(5, 10), {4, 3}},
      {"before the oldest kept", history.Before(3, 10), {}},
      {"before beyond the newest", history.Before(1000, 2), {5, 4}},
      {"before 0", history.Before(0, 2), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Seqs(c.got), c.want) << c.what;
}

TEST(RecordHistory, KeepsWithinTheBytesButAlwaysTheNewest) {
  RecordHistory history(1000, 4096);
  AddN(history, 100, std::string(100, 'x'));
  RecordHistory::Extent extent = history.Now();
  EXPECT_LE(extent.bytes, 4096u);
  EXPECT_GT(extent.first, 70u);  // each record takes more than its 100 bytes
  EXPECT_EQ(extent.last, 100u);
  // A record larger than the bound is kept alone.
  history.Add(0, 1, "peer", std::string(10000, 'y'), "", {});
  EXPECT_EQ(history.Now().first, 101u);
  EXPECT_EQ(history.After(100, 10).front()->Bytes().size(), 10000u);
}

TEST(RecordHistory, EachRecordKeepsWhatItCameWithAndWhatTheCheckFlagged) {
  RecordHistory history(10, 1 << 20);
  std::string names[] = {"keya", "keyb", "ctxc"};
  std::string sent = "a", type = "Int";
  sorrelin::Value value;
  std::vector<CheckedField> fields(3);
  for (int i = 0; i < 3; ++i) {
    fields[i].name = names[i];
    fields[i].sent = &sent;
    fields[i].value = &value;
  }
  fields[0].missing = true;
  fields[2].type = &type;
  history.Add(1234, 7, "ipv4:127.0.0.1:5", "bytes", "svc", fields);
  KeptRecord r = history.After(0, 1).front();
  EXPECT_EQ(r->Seq(), 1u);
  EXPECT_EQ(r->ReceivedMs(), 1234);
  EXPECT_EQ(r->Connection(), 7);
  EXPECT_EQ(r->Peer(), "ipv4:127.0.0.1:5");
  EXPECT_EQ(r->Bytes(), "bytes");
  EXPECT_EQ(r->Service(), "svc");
  std::vector<devcollector::HistoryFlag> flags = r->Flags();
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].field, 0u);
  EXPECT_EQ(flags[0].type, "");  // not in the catalogue
  EXPECT_EQ(flags[1].field, 2u);
  EXPECT_EQ(flags[1].type, "Int");  // the catalogue's type, which the kind disagrees with
}

}  // namespace
