// The lines that show records: a person's line with its flags, the JSON
// line, the service line, and that no control byte a client sends ever
// reaches the output.
#include "collector/record_format.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using devcollector::LogFormat;
using devcollector::ServiceLine;

// A record's line, as the record log appends it.
std::string RecordLine(LogFormat format, int connection, const sorrelin::Record& record,
                       const std::vector<devcollector::CheckedField>& fields) {
  std::string line;
  devcollector::AppendRecordLine(line, format, connection, record, fields);
  return line;
}

// A record of every kind of value, with one field the catalogue lacks and
// one whose kind disagrees.
struct Example {
  // CheckFields looks names up as the stem plus the lower-cased name, so the entries are written
  // that way. Two fields set below, keyregion and ctxnone, have no entry here and come out as
  // missing.
  devcollector::FieldTypes catalogue{
      {"keyuser", "String"}, {"ctxage", "Int"}, {"ctxratio", "Float32"}, {"ctxpaid", "Bool"}};
  sorrelin::Record record;

  Example() {
    record.set_ts(1718000000123);
    record.set_level("info");
    record.add_module("orders");
    record.add_module("pay ments");
    record.set_message("order placed");
    auto& keys = *record.mutable_keyfields();
    keys["user"].set_str("bob");
    keys["region"].set_str("eu west");
    auto& ctxs = *record.mutable_ctxfields();
    // The kind follows the member that was set, not what the text looks like: "42" set as a string
    // is Str, so it disagrees with the catalogue's Int.
    ctxs["age"].set_str("42");
    ctxs["ratio"].set_double_(0.1f);
    ctxs["paid"].set_flag(true);
    // Indexing the map is enough to insert an entry whose value has no kind. It shows as an empty
    // "ctxnone=" for a person and as null in JSON, and there is no kind to disagree with.
    ctxs["none"];
  }
  // The checked fields point into the record and the catalogue rather than copying from them, so
  // both must outlive the formatting. Here they are members of the same object.
  std::string Line(LogFormat format) {
    return RecordLine(format, 3, record, devcollector::CheckFields(record, &catalogue));
  }
};

TEST(RecordLine, APersonsLineFlagsWhatTheCatalogueLacksOrDisagreesWith) {
  Example example;
  // Key fields come before ctx fields, each group sorted by catalogue name and not by the order
  // set above: region precedes user. The flags follow all the fields, in that same order. The
  // shown ctxage=42 does not reveal that the value is a Str; only its flag does.
  EXPECT_EQ(example.Line(LogFormat::kHuman),
            "#3 1718000000123 info [orders \"pay ments\"] \"order placed\" "
            "keyregion=\"eu west\" keyuser=bob ctxage=42 ctxnone= ctxpaid=true ctxratio=0.1 "
            "! keyregion: not in the catalogue ! ctxage: Str, the catalogue has Int "
            "! ctxnone: not in the catalogue\n");
}

TEST(RecordLine, APersonsLineOfARecordWithNothingSet) {
  sorrelin::Record record;
  // An empty level or message is shown as a pair of quotes, so the parts after it keep their place
  // in the line.
  EXPECT_EQ(RecordLine(LogFormat::kHuman, 1, record, {}), "#1 0 \"\" [] \"\"\n");
  // The line break inside the trace must come out as the two characters \n, or one record would
  // take up two lines.
  record.set_stacktrace("main.go:3\nmain.go:9");
  (*record.mutable_ctxfields())["n"].set_num(-7);
  // Without a catalogue the field is still listed, under its catalogue name, but never flagged.
  // The stack trace comes after the fields and is left out when empty, as in the line above.
  EXPECT_EQ(RecordLine(LogFormat::kHuman, 1, record, devcollector::CheckFields(record, nullptr)),
            "#1 0 \"\" [] \"\" ctxn=-7 stacktrace=\"main.go:3\\nmain.go:9\"\n");
}

TEST(RecordLine, TextsAreQuotedWhereTheyHoldBlanksOrWhatDoesNotPrint) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\u00e9=1,2", "caf\u00e9=1,2"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\\there\""},
      {"\x1b[2J", "\"\\x1b[2J\""},
      {"bell\a", "\"bell\\a\""},
      {"del\x7f", "\"del\\x7f\""},
      {"csi\u009b", "\"csi\\u009b\""},
      {"nbsp\u00a0", "\"nbsp\\u00a0\""},
      {"rtl\u202e", "\"rtl\\u202e\""},
      {"say\"hi\"", "\"say\\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
  };
  for (const Case& c : cases) {
    std::string out;
    devcollector::AppendShown(out, c.text);
    EXPECT_EQ(out, c.shown) << c.text;
  }
}

TEST(FloatText, ShortestTextThatReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    std::string text;
  };
  // The digits are the fewest that give the same float, not those of the value widened to double:
  // 0.1f must not become 0.10000000149011612. The smallest denormal is about 1.4e-45, yet "1e-45"
  // already reads back as it, because no other float lies nearer.
  const Case cases[] = {
      {0.1f, "0.1"},
      {3, "3"},
      {-0.5f, "-0.5"},
      {1e30f, "1e+30"},
      {16777216, "16777216"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
  };
  // Only the texts are compared, so the NaN case works although NaN is unequal to itself.
  for (const Case& c : cases) EXPECT_EQ(devcollector::FloatText(c.value), c.text);
}

TEST(RecordLine, TheJsonLineHasTheRecordTheNamesAsSentAndTheFlags) {
  Example example;
  std::string line = example.Line(LogFormat::kJson);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Comparing parsed values ignores the order of an object's members, which the prefix check below
  // covers instead. KeyFields and CtxFields use the names as sent, while Missing and Disagreeing
  // use catalogue names. The ratio must be written as 0.1, since a float widened to double would
  // parse to another number.
  EXPECT_EQ(nlohmann::json::parse(line), nlohmann::json::parse(R"({
    "Connection": 3, "TS": 1718000000123, "Level": "info",
    "Module": ["orders", "pay ments"], "Message": "order placed",
    "KeyFields": {"region": "eu west", "user": "bob"},
    "CtxFields": {"age": "42", "none": null, "paid": true, "ratio": 0.1},
    "Missing": ["keyregion", "ctxnone"],
    "Disagreeing": [{"Field": "ctxage", "Kind": "Str", "Type": "Int"}]})"));
  // The fields in the record's order, the flags only when there are any.
  EXPECT_EQ(line.rfind("{\"Connection\":3,\"TS\":1718000000123,\"Level\":\"info\",", 0), 0u);
  sorrelin::Record plain;
  plain.set_stacktrace("a\nb");
  // Module, KeyFields and CtxFields are written even when empty, whereas Missing and Disagreeing
  // are left out. Stacktrace, when set, stands between Message and KeyFields.
  EXPECT_EQ(RecordLine(LogFormat::kJson, 1, plain, {}),
            "{\"Connection\":1,\"TS\":0,\"Level\":\"\",\"Module\":[],\"Message\":\"\","
            "\"Stacktrace\":\"a\\nb\",\"KeyFields\":{},\"CtxFields\":{}}\n");
}

TEST(RecordLine, TheJsonLineWritesFloatsThatDoNotFitJsonAsText) {
  sorrelin::Record record;
  auto& ctxs = *record.mutable_ctxfields();
  // JSON has no number for NaN or the infinities, so they become strings. Their spelling differs
  // from FloatText: "Infinity" here, "+Inf" there.
  ctxs["nan"].set_double_(std::numeric_limits<float>::quiet_NaN());
  ctxs["inf"].set_double_(std::numeric_limits<float>::infinity());
  ctxs["minf"].set_double_(-std::numeric_limits<float>::infinity());
  // The lowest 64-bit integer stays a bare number, not a string.
  ctxs["big"].set_num(std::numeric_limits<int64_t>::min());
  nlohmann::json json = nlohmann::json::parse(
      RecordLine(LogFormat::kJson, 1, record, devcollector::CheckFields(record, nullptr)));
  EXPECT_EQ(json["CtxFields"], nlohmann::json::parse(R"({"nan": "NaN", "inf": "Infinity",
      "minf": "-Infinity", "big": -9223372036854775808})"));
}

TEST(RecordLine, NoControlByteOfAClientReachesEitherLine) {
  // Every byte a text may hold, as valid UTF-8 text: the C0 and C1
  // controls, DEL, and characters beyond ASCII that do not print.
  std::string nasty;
  // The loop starts at the zero byte, which a C string literal passed to += could not carry
  // because it would end there.
  for (char c = 0; c < 0x20; ++c) nasty.push_back(c);
  nasty += "\x7f\u0085\u009b\u00a0\u2028\u202e\ufeff end";
  sorrelin::Record record;
  record.set_level(nasty);
  record.add_module(nasty);
  record.set_message(nasty);
  record.set_stacktrace(nasty);
  (*record.mutable_keyfields())[nasty].set_str(nasty);
  (*record.mutable_ctxfields())["x"].set_str(nasty);
  sorrelin::SvcData service;
  service.set_version(nasty);
  service.set_commit(nasty);
  service.set_file(nasty);
  // With this entry the Str value of x disagrees, and the key named by the nasty text is missing,
  // so the flags carry that text too and not just the fields.
  devcollector::FieldTypes catalogue{{"ctxx", "Int"}};
  auto fields = devcollector::CheckFields(record, &catalogue);
  for (LogFormat format : {LogFormat::kHuman, LogFormat::kJson}) {
    std::string lines =
        RecordLine(format, 1, record, fields) + ServiceLine(format, 1, "ipv4:127.0.0.1:1", service);
    size_t newlines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Where char is signed, the bytes of a character beyond ASCII are negative and would fail
      // the range test below without this cast.
      unsigned char c = static_cast<unsigned char>(lines[i]);
      if (c == '\n') {
        ++newlines;
        continue;
      }
      ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " at " << i << ": " << lines;
      // Beyond ASCII only what prints: none of the characters above.
      for (const char* hidden : {"\u0085", "\u009b", "\u00a0", "\u2028", "\u202e", "\ufeff"})
        ASSERT_NE(lines.compare(i, std::strlen(hidden), hidden), 0) << lines;
    }
    // One record line and one service line: a third newline would mean that a text had broken out
    // of its line.
    EXPECT_EQ(newlines, 2u) << lines;
  }
}

TEST(ServiceLine, ForAPersonAndAsJson) {
  sorrelin::SvcData service;
  service.set_buildtime(1718000000);
  service.set_version("1.4.2");
  service.set_commit("9f3c2ab");
  service.set_file("cmd/api/main.go");
  service.set_line(42);
  EXPECT_EQ(ServiceLine(LogFormat::kHuman, 2, "ipv4:127.0.0.1:40312", service),
            "#2 service ipv4:127.0.0.1:40312 BuildTime=1718000000 Version=1.4.2 Commit=9f3c2ab "
            "File=cmd/api/main.go Line=42\n");
  // All five fields are shown even when the service data is empty, numbers as 0 and texts as a
  // pair of quotes.
  EXPECT_EQ(ServiceLine(LogFormat::kHuman, 1, "ipv4:127.0.0.1:1", sorrelin::SvcData()),
            "#1 service ipv4:127.0.0.1:1 BuildTime=0 Version=\"\" Commit=\"\" File=\"\" Line=0\n");
  EXPECT_EQ(ServiceLine(LogFormat::kJson, 2, "ipv4:127.0.0.1:40312", service),
            "{\"Connection\":2,\"Peer\":\"ipv4:127.0.0.1:40312\",\"SvcFields\":{\"BuildTime\":"
            "1718000000,\"Version\":\"1.4.2\",\"Commit\":\"9f3c2ab\",\"File\":\"cmd/api/main.go\","
            "\"Line\":42}}\n");
}

}  // namespace
