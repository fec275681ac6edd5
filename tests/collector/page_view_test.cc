// What the page is given: a kept record as JSON with its flags as the check
// found them, the filters that pass or drop it, the catalogue view beside
// the use counts, and which Host names the page answers to.
#include "collector/page_view.h"

#include <gtest/gtest.h>

#include "collector/page_server.h"
#include "collector/record_check.h"

namespace {

using devcollector::Catalogue;
using devcollector::PageJson;
using devcollector::RecordFilter;

// The record, kept as the record log keeps it, checked against `catalogue`.
devcollector::KeptRecord Kept(const sorrelin::Record& record, const Catalogue& catalogue,
                              int connection = 1) {
  static devcollector::RecordHistory history(100, 1 << 20);
  std::vector<devcollector::CheckedField> fields;
  devcollector::CheckFields(record, &catalogue, &fields);
  std::string service = record.has_svcfields() ? record.svcfields().SerializeAsString() : "";
  history.Add(1000, connection, "ipv4:127.0.0.1:9", record.SerializeAsString(), service, fields);
  return history.After(history.Now().last - 1, 1).front();
}

sorrelin::Record Sample() {
  sorrelin::Record record;
  record.set_level("Error");
  record.set_ts(18446744073709551615u);  // beyond what a double holds exactly
  record.set_message("order failed");
  record.add_module("orders");
  record.add_module("billing");
  (*record.mutable_keyfields())["user"].set_str("bob");
  (*record.mutable_keyfields())["Region"].set_str("eu west");
  (*record.mutable_ctxfields())["age"].set_num(41);
  (*record.mutable_ctxfields())["ratio"].set_double_(0.1f);
  (*record.mutable_ctxfields())["paid"].set_flag(false);
  record.mutable_svcfields()->set_version("1.4.2");
  record.mutable_svcfields()->set_commit("9f3c2ab");
  return record;
}

const Catalogue kCatalogue = {
    {"keyuser", "String"}, {"ctxage", "String"}, {"ctxratio", "Float32"}, {"ctxpaid", "Bool"}};

RecordFilter Filter(std::multimap<std::string, std::string> params) {
  RecordFilter filter;
  std::string error;
  EXPECT_TRUE(devcollector::ParseFilter(params, &filter, &error)) << error;
  return filter;
}

TEST(RecordForPage, TheRecordWithEachFieldAndTheFlagsItHadWhenItCame) {
  PageJson json;
  ASSERT_TRUE(devcollector::RecordForPage(*Kept(Sample(), kCatalogue, 3), RecordFilter(), &json));
  EXPECT_EQ(json["conn"], 3);
  EXPECT_EQ(json["ts"], "18446744073709551615");
  EXPECT_EQ(json["level"], "Error");
  EXPECT_EQ(json["modules"], PageJson::parse(R"(["orders", "billing"])"));
  EXPECT_EQ(json["service"]["Version"], "1.4.2");
  EXPECT_EQ(json["fields"], PageJson::parse(R"([
    {"name": "keyregion", "sent": "Region", "map": "key", "kind": "Str", "value": "eu west",
     "flag": "missing"},
    {"name": "keyuser", "sent": "user", "map": "key", "kind": "Str", "value": "bob", "flag": null},
    {"name": "ctxage", "sent": "age", "map": "ctx", "kind": "Num", "value": "41", "flag": "type",
     "type": "String"},
    {"name": "ctxpaid", "sent": "paid", "map": "ctx", "kind": "Flag", "value": "false",
     "flag": null},
    {"name": "ctxratio", "sent": "ratio", "map": "ctx", "kind": "Double", "value": "0.1",
     "flag": null}])"));
}

TEST(RecordForPage, EachFilterPassesWhatItNamesAndDropsTheRest) {
  devcollector::KeptRecord kept = Kept(Sample(), kCatalogue, 3);
  sorrelin::Record plain;
  plain.set_level("info");
  plain.set_message("fine");
  devcollector::KeptRecord other = Kept(plain, kCatalogue, 4);
  struct Case {
    std::multimap<std::string, std::string> params;
    bool sample, plain;
  } cases[] = {
      {{}, true, true},
      {{{"level", "error"}}, true, false},  // its case ignored
      {{{"level", "info"}}, false, true},
      {{{"module", "billing"}}, true, false},
      {{{"module", "bill"}}, false, false},  // a whole module
      {{{"conn", "3"}}, true, false},
      {{{"conn", "4"}}, false, true},
      {{{"service", "1.4.2"}}, true, false},
      {{{"service", "9f3c2ab"}}, true, false},
      {{{"service", "1.4"}}, false, false},
      {{{"q", "FAILED"}}, true, false},
      {{{"q", "eu we"}}, true, false},   // a value
      {{{"q", "region"}}, true, false},  // a name
      {{{"q", "billing"}}, true, false},
      {{{"q", "9f3c"}}, true, false},
      {{{"q", "fine"}}, false, true},
      {{{"field", "keyuser"}}, true, false},
      {{{"field", "user"}}, true, false},  // the name as sent
      {{{"field", "keyuser=bob"}}, true, false},
      {{{"field", "keyuser=bo"}}, false, false},
      {{{"field", "ctxage=41"}}, true, false},
      {{{"field", "ctxpaid=false"}}, true, false},
      {{{"field", "keyuser"}, {"field", "ctxage=42"}}, false, false},  // both must hold
      {{{"flagged", "1"}}, true, false},
      {{{"level", "error"}, {"conn", "4"}}, false, false},
      {{{"conn", ""}, {"field", ""}}, true, true},  // empty parts are no filter
  };
  for (const Case& c : cases) {
    RecordFilter filter = Filter(c.params);
    PageJson json;
    std::string what = PageJson(c.params).dump();
    EXPECT_EQ(devcollector::RecordForPage(*kept, filter, &json), c.sample) << what;
    EXPECT_EQ(devcollector::RecordForPage(*other, filter, &json), c.plain) << what;
  }
  RecordFilter filter;
  std::string error;
  EXPECT_FALSE(devcollector::ParseFilter({{"conn", "x"}}, &filter, &error));
  EXPECT_EQ(error, "conn must be a connection's number, not \"x\"");
}

TEST(CatalogueForPage, FieldsWithTheirUseTheFieldsLackedTheKindsThatDisagreeAndTheUnused) {
  devcollector::FieldUses uses;
  uses.records = 5;
  uses.fields["keyuser"].records = 4;
  uses.fields["keyuser"].by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 4;
  uses.fields["keyuser"].last_ms = 77;
  uses.fields["ctxage"].records = 3;
  uses.fields["ctxage"].by_kind[static_cast<int>(devcollector::ValueKind::kNum)] = 2;
  uses.fields["ctxage"].by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 1;
  uses.fields["keyregion"].records = 2;
  uses.fields["keyregion"].by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 2;
  Catalogue catalogue = {{"keyuser", "String"}, {"ctxage", "Int"}, {"ctxpaid", "Bool"}};
  PageJson view = devcollector::CatalogueForPage(&catalogue, "/c.json", "", uses);
  EXPECT_EQ(view["records"], 5);
  EXPECT_EQ(view["fields"], PageJson::parse(R"([
    {"name": "ctxage", "type": "Int", "records": 3, "last": 0, "kinds": {"Str": 1, "Num": 2}},
    {"name": "ctxpaid", "type": "Bool", "records": 0, "last": null},
    {"name": "keyuser", "type": "String", "records": 4, "last": 77, "kinds": {"Str": 4}}])"));
  EXPECT_EQ(view["lacking"], PageJson::parse(R"([
    {"name": "keyregion", "records": 2, "last": 0, "kinds": {"Str": 2}}])"));
  EXPECT_EQ(view["disagreeing"], PageJson::parse(R"([
    {"name": "ctxage", "type": "Int", "kind": "Str", "records": 1}])"));
  EXPECT_EQ(view["unused"], PageJson::parse(R"([{"name": "ctxpaid", "type": "Bool"}])"));
  // No catalogue to read: nothing is said to lack or to disagree.
  view = devcollector::CatalogueForPage(nullptr, "/home/ann/c.json",
                                        "/home/ann/c.json:1:1: not valid JSON", uses);
  EXPECT_EQ(view["error"], "c.json:1:1: not valid JSON");  // no folder of the owner's
  EXPECT_TRUE(view["lacking"].empty());
  EXPECT_TRUE(view["fields"].empty());
}

TEST(AllowedHost, ThePagesOwnHostAndLoopbackNamesOnly) {
  struct Case {
    const char* host;
    const char* page_host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:7114", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"localhost:7114", "127.0.0.1", true},
      {"LocalHost:7114", "127.0.0.1", true},
      {"localhost.:7114", "127.0.0.1", true},
      {"app.localhost:7114", "127.0.0.1", true},
      {"127.5.6.7:80", "127.0.0.1", true},
      {"[::1]:7114", "::1", true},
      {"[::1]:7114", "127.0.0.1", true},
      {"dev-box.example:7114", "dev-box.example", true},  // named with --ui
      {"DEV-BOX.example:7114", "dev-box.example", true},
      {"10.0.0.5:7114", "10.0.0.5", true},
      {"evil.example:7114", "127.0.0.1", false},  // a rebound name
      {"localhost.evil.example:7114", "127.0.0.1", false},
      {"evillocalhost:7114", "127.0.0.1", false},
      {"128.0.0.1:7114", "127.0.0.1", false},
      {"[::2]:7114", "127.0.0.1", false},
      {"[::1:7114", "127.0.0.1", false},
      {"", "127.0.0.1", false},  // no Host at all
      {":7114", "127.0.0.1", false},
      {"10.0.0.6:7114", "10.0.0.5", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(devcollector::AllowedHost(c.host, c.page_host), c.allowed) << c.host;
}

}  // namespace
