// What the page is given: a kept record as JSON with its flags as the check
// found them, the filters that pass or drop it, and the catalogue view beside
// the use counts.
#include "collector/page_view.h"

#include <gtest/gtest.h>

#include "collector/record_check.h"

namespace {

using devcollector::FieldTypes;
using devcollector::PageJson;
using devcollector::RecordFilter;

// The record, kept as the record log keeps it, checked against `catalogue`.
devcollector::KeptRecord Kept(const sorrelin::Record& record, const FieldTypes& catalogue,
                              int connection = 1) {
  // A static local is built once, so all calls in this program add to one history. Record ids
  // therefore depend on which tests ran before, and nothing here may count on a fixed id.
  static devcollector::RecordHistory history(100, 1 << 20);
  std::vector<devcollector::CheckedField> fields;
  // RecordForPage is never handed the catalogue, so the flags it shows have to be worked out here
  // and stored with the record.
  devcollector::CheckFields(record, &catalogue, &fields);
  // A record without svcfields is stored with an empty string, which is also what a present but
  // empty message serialises to.
  std::string service = record.has_svcfields() ? record.svcfields().SerializeAsString() : "";
  // The peer text given here is what the "peer" part is later expected to return, so the two must
  // change together.
  history.Add(1000, connection, "ipv4:127.0.0.1:9", record.SerializeAsString(), service, fields);
  // Asking for one record after the last but one gives the record just added: with last at 7,
  // After(6, 1) starts at 7. Calling front() needs a non-empty result, so this counts on Add
  // having kept the record.
  return history.After(history.Now().last - 1, 1).front();
}

// Several tests spell out these values and their sorted positions, so a changed or added field
// here shifts expectations such as "fields.1.value" further down.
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
  // Calling mutable_svcfields() creates the submessage, which makes has_svcfields() true in Kept.
  record.mutable_svcfields()->set_version("1.4.2");
  record.mutable_svcfields()->set_commit("9f3c2ab");
  return record;
}

// Keys are the map's prefix and the sent name in lower case, so "Region" is looked up as
// keyregion. That one has no entry and is flagged "missing"; ctxage is a String here but sent as a
// number and is flagged "type"; the other three agree and get a null flag.
const FieldTypes kCatalogue = {
    {"keyuser", "String"}, {"ctxage", "String"}, {"ctxratio", "Float32"}, {"ctxpaid", "Bool"}};

// For parameters that must parse: a failure is reported with its text, but the test goes on with
// the filter as it was left. A multimap lets one name, such as "field", come more than once.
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
  // The time is expected as a string, since a JSON number read into a double is exact only up to
  // 2^53 and this one is 2^64 - 1.
  EXPECT_EQ(json["ts"], "18446744073709551615");
  EXPECT_EQ(json["level"], "Error");
  EXPECT_EQ(json["modules"], PageJson::parse(R"(["orders", "billing"])"));
  EXPECT_EQ(json["service"]["Version"], "1.4.2");
  // The order is fixed: key fields before ctx fields, each group sorted by name, whatever order
  // the protobuf maps iterate in. The ratio was set from 0.1f and must read "0.1", not the longer
  // digits a float shows once widened to double.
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
  // This handle is still read after the next Kept call adds a second record to the same history,
  // so it has to stay valid across that.
  devcollector::KeptRecord kept = Kept(Sample(), kCatalogue, 3);
  sorrelin::Record plain;
  plain.set_level("info");
  plain.set_message("fine");
  devcollector::KeptRecord other = Kept(plain, kCatalogue, 4);
  // Each case says whether Sample() and the plain record pass. All conditions must hold together:
  // level "error" with conn 4 drops both, as each record fails one of them. The q text may match
  // inside a word, while module, service and a field's value must match whole, so "1.4" misses
  // "1.4.2" and "bo" misses "bob".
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
  // An empty conn is no filter, but one that is not a number fails the parse, with a message that
  // names the parameter and quotes the value.
  EXPECT_FALSE(devcollector::ParseFilter({{"conn", "x"}}, &filter, &error));
  EXPECT_EQ(error, "conn must be a connection's number, not \"x\"");
}

TEST(CatalogueForPage, FieldsWithTheirUseTheFieldsLackedTheKindsThatDisagreeAndTheUnused) {
  devcollector::FieldUses uses;
  // Three different totals, so that one shown in another's place would fail the test.
  uses.records = 5;
  uses.untallied = 6;
  uses.cut = 7;
  uses.fields["keyuser"].records = 4;
  uses.fields["keyuser"].by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 4;
  uses.fields["keyuser"].last_ms = 77;
  uses.fields["ctxage"].records = 3;
  // Two Num and one Str make up the three records. Num agrees with the catalogue's Int, so the
  // disagreeing list has one row for ctxage, with kind Str and records 1.
  uses.fields["ctxage"].by_kind[static_cast<int>(devcollector::ValueKind::kNum)] = 2;
  uses.fields["ctxage"].by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 1;
  uses.fields["keyregion"].records = 2;
  uses.fields["keyregion"].by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 2;
  FieldTypes catalogue = {{"keyuser", "String"}, {"ctxage", "Int"}, {"ctxpaid", "Bool"}};
  PageJson view = devcollector::CatalogueForPage(&catalogue, "/c.json", "", uses);
  EXPECT_EQ(view["records"], 5);
  EXPECT_EQ(view["untallied"], 6);
  EXPECT_EQ(view["cut"], 7);
  // A field with an entry in the uses but no time set shows last as 0, while ctxpaid, with no
  // entry at all, shows null and has no "kinds". Kinds with a zero count are left out.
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

// `count` times `c`, then `tail`.
std::string Repeated(size_t count, char c, std::string_view tail = "") {
  // With a count of 0 the character does not matter and the result is just the tail, which gives
  // callers a string they can append to.
  std::string text(count, c);
  text.append(tail);
  return text;
}

TEST(CutText, LongTextsAreCutWhereACharacterEnds) {
  // The cases are built from the limit itself, so they follow it if it changes. A text of exactly
  // n bytes is not cut. After n - 1 letters, "é" would end at byte n + 1 and is dropped; after n -
  // 2 it ends at byte n and stays, and only the " b" behind it goes.
  const size_t n = devcollector::kShownTextBytes;
  struct Case {
    std::string text;
    size_t shown;  // bytes kept
    bool cut;
  } cases[] = {
      {"", 0, false},
      {std::string(n, 'a'), n, false},
      {std::string(n + 1, 'a'), n, true},
      {std::string(4000000, '\x01'), n, true},
      // "é" is two bytes: one that would end half-way is left out whole.
      {Repeated(n - 1, 'a', "\xc3\xa9 b"), n - 1, true},
      {Repeated(n - 2, 'a', "\xc3\xa9 b"), n, true},
      {Repeated(n - 1, 'a', "\xf0\x9f\x98\x80"), n - 1, true},  // four bytes
  };
  for (const Case& c : cases) {
    std::string shown;
    EXPECT_EQ(devcollector::CutText(c.text, &shown), c.cut) << c.text.size();
    EXPECT_EQ(shown, c.text.substr(0, c.shown)) << c.text.size();
  }
}

TEST(RecordForPage, LongTextsAreCutWithTheirLengthAndComeWholeFromRecordPart) {
  const std::string huge(4000000, '\x01');
  const std::string long_name(3000, 'n');
  sorrelin::Record record = Sample();
  record.set_message(huge);
  record.set_stacktrace(std::string(2000, 's'));
  // Sample() already has two modules, so this is number 2, counting from 0.
  record.add_module(std::string(1500, 'm'));
  (*record.mutable_keyfields())["user"].set_str(huge);
  (*record.mutable_ctxfields())[long_name].set_str("short");
  record.mutable_svcfields()->set_version(std::string(1100, 'v'));
  devcollector::KeptRecord kept = Kept(record, kCatalogue);
  PageJson json;
  ASSERT_TRUE(devcollector::RecordForPage(*kept, RecordFilter(), &json));
  EXPECT_EQ(json["message"], std::string(devcollector::kShownTextBytes, '\x01'));
  // Fields in CheckFields order: keyregion, keyuser, then ctx by name.
  EXPECT_EQ(nlohmann::json(json["cut"]),
            nlohmann::json::parse(R"({"modules.2": 1500, "message": 4000000,
      "stack": 2000, "service.Version": 1100, "fields.1.value": 4000000,
      "fields.3.name": 3003, "fields.3.sent": 3000})"));
  EXPECT_EQ(json["fields"][1]["value"].get<std::string>().size(), devcollector::kShownTextBytes);
  // The six fields all fit, and then the member is absent rather than 0.
  EXPECT_FALSE(json.contains("more_fields"));
  // The answer for the whole record stays small, whatever the record holds.
  EXPECT_LT(json.dump().size(), 64u * 1024);

  // The parts are asked for by the same paths as the "cut" keys. An index past the end, an index
  // that is not a number, a path that stops short and a value never set must all give false.
  struct Case {
    const char* part;
    bool found;
    std::string text;
  } cases[] = {
      {"message", true, huge},
      {"stack", true, std::string(2000, 's')},
      {"level", true, "Error"},
      {"peer", true, "ipv4:127.0.0.1:9"},
      {"modules.0", true, "orders"},
      {"modules.2", true, std::string(1500, 'm')},
      {"modules.3", false, ""},
      {"service.Version", true, std::string(1100, 'v')},
      {"service.Commit", true, "9f3c2ab"},
      {"service.Line", false, ""},
      {"fields.1.value", true, huge},
      {"fields.1.name", true, "keyuser"},
      {"fields.3.sent", true, long_name},
      {"fields.3.name", true, Repeated(0, ' ', "ctx").append(long_name)},
      {"fields.2.type", true, "String"},  // ctxage, a Num where the catalogue says String
      {"fields.0.type", false, ""},       // missing, no type
      {"fields.99.value", false, ""},
      {"fields.1", false, ""},
      {"fields.x.value", false, ""},
      {"modules.", false, ""},
      {"", false, ""},
      {"nothing", false, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(devcollector::RecordPart(*kept, c.part, &text), c.found) << c.part;
    if (c.found) {
      EXPECT_EQ(text, c.text) << c.part;
    }
  }
}

TEST(RecordForPage, ARecordWithManyFieldsAndModulesShowsTheFirstAndCountsTheRest) {
  sorrelin::Record record;
  record.set_level("info");
  // Starting at 100000 gives every number six digits, so sorting by name is also sorting by
  // number. The last field, keyk104999, thus falls outside those shown, which the filter check at
  // the end relies on.
  for (int i = 0; i < 5000; ++i)
    (*record.mutable_keyfields())[Repeated(1, 'k', std::to_string(100000 + i))].set_str("v");
  for (int i = 0; i < 30; ++i) record.add_module(Repeated(1, 'm', std::to_string(i)));
  devcollector::KeptRecord kept = Kept(record, kCatalogue);
  PageJson json;
  ASSERT_TRUE(devcollector::RecordForPage(*kept, RecordFilter(), &json));
  EXPECT_EQ(json["fields"].size(), devcollector::kShownFields);
  EXPECT_EQ(json["more_fields"], 5000 - devcollector::kShownFields);
  EXPECT_EQ(json["modules"].size(), devcollector::kShownModules);
  EXPECT_EQ(json["more_modules"], 30 - devcollector::kShownModules);
  // A filter still looks at every field, shown or not.
  EXPECT_TRUE(devcollector::RecordForPage(*kept, Filter({{"field", "keyk104999"}}), &json));
}

TEST(CatalogueForPage, EachListIsCappedWithItsWholeCountAndANameNarrowsTheFields) {
  FieldTypes catalogue;
  devcollector::FieldUses uses;
  // More rows than the cap, whatever its value, so every list below has to be cut.
  const size_t many = devcollector::kShownCatalogueRows + 500;
  // Each turn adds one row to three lists: ctxa is in the catalogue and used as another kind, ctxb
  // is in the catalogue alone, keyc is in the uses alone. The ctxa entries keep records at 0, yet
  // are not expected among the unused.
  for (size_t i = 0; i < many; ++i) {
    std::string n = std::to_string(100000 + i);
    catalogue[Repeated(0, ' ', "ctxa").append(n)] = "Int";  // each used as a Str: disagreeing
    uses.fields[Repeated(0, ' ', "ctxa").append(n)]
        .by_kind[static_cast<int>(devcollector::ValueKind::kStr)] = 1;
    catalogue[Repeated(0, ' ', "ctxb").append(n)] = "String";     // unused
    uses.fields[Repeated(0, ' ', "keyc").append(n)].records = 1;  // lacking
  }
  // This name has no uses, so it adds one to both the catalogue's size and the unused count. It
  // also serves the check of a cut name at the end.
  catalogue[std::string(5000, 'z')] = "String";
  PageJson view = devcollector::CatalogueForPage(&catalogue, "/srv/team/fields.json", "", uses);
  EXPECT_EQ(view["path"], "fields.json");
  EXPECT_EQ(view["catalogue"], 2 * many + 1);
  // The counts are of the whole lists, before the cap: many rows of ctxa and of ctxb and the one
  // long name make 2 * many + 1 fields.
  PageJson counts = {
      {"fields", 2 * many + 1}, {"lacking", many}, {"disagreeing", many}, {"unused", many + 1}};
  EXPECT_EQ(view["counts"], counts);
  for (const char* list : {"fields", "lacking", "disagreeing", "unused"})
    EXPECT_EQ(view[list].size(), devcollector::kShownCatalogueRows) << list;
  // The name is matched anywhere in a field's name with case ignored, and the count of fields is
  // then of the matches, not of the whole catalogue.
  view = devcollector::CatalogueForPage(&catalogue, "fields.json", "", uses, "B10000");
  EXPECT_EQ(view["counts"]["fields"], 10);  // ctxb100000 to ctxb100009
  EXPECT_EQ(view["fields"].size(), 10u);
  EXPECT_EQ(view["fields"][0]["name"], "ctxb100000");
  view = devcollector::CatalogueForPage(&catalogue, "fields.json", "", uses, "zzz");
  ASSERT_EQ(view["fields"].size(), 1u);
  // A catalogue name is cut at the same limit as a record's texts, and the row itself carries the
  // whole length.
  EXPECT_EQ(view["fields"][0]["name"].get<std::string>().size(), devcollector::kShownTextBytes);
  EXPECT_EQ(view["fields"][0]["cut"], PageJson::parse(R"({"name": 5000})"));
}

}  // namespace
