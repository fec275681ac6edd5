// A record's fields against the catalogue: the catalogue name each key and
// ctx field stands for, the fields the catalogue lacks, and the values whose
// kind disagrees with the catalogue's type.
#include "collector/record_check.h"

#include <gtest/gtest.h>

namespace {

using devcollector::CheckedField;
using devcollector::KindForType;
using devcollector::ValueKind;

// The catalogue name, as the check sets it for each field.
std::string CatalogueName(std::string_view stem, std::string_view name) {
  std::string out;
  devcollector::SetCatalogueName(&out, stem, name);
  return out;
}

TEST(CatalogueName, StemAndNameLowerCasedUnlessTheNameBeginsWithTheStem) {
  struct Case {
    std::string_view stem, name, catalogue;
  };
  const Case cases[] = {
      {"key", "user", "keyuser"},
      {"key", "User", "keyuser"},
      {"key", "KeyUser", "keyuser"},  // begins with the stem: taken as it is
      {"key", "KEYuser", "keyuser"},
      {"key", "kEy", "key"},
      {"key", "ke", "keyke"},
      {"key", "ctxuser", "keyctxuser"},  // the other map's stem is just a name
      {"ctx", "OrderID", "ctxorderid"},
      {"ctx", "CtxOrderID", "ctxorderid"},
      {"ctx", "", "ctx"},
      {"ctx", "\u00dcber", "ctx\u00fcber"},        // lower case beyond ASCII
      {"ctx", "\u03a3\u0391", "ctx\u03c3\u03b1"},  // simple mappings: no final sigma
      {"key", "\u212aey", "key"},                  // KELVIN SIGN lowers to k
      {"key", "\u212ax", "keykx"},
      {"key", "a b", "keya b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CatalogueName(c.stem, c.name), c.catalogue) << c.stem << " " << c.name;
  }
}

TEST(CutName, NamesLongerThanTheBoundAreCutBetweenCharactersAndMarked) {
  const size_t n = devcollector::kMaxKeptNameBytes;
  const std::string mark(devcollector::kCutMark);
  struct Case {
    std::string name;
    bool cut;
    std::string kept;  // when cut
  };
  const Case cases[] = {
      {"", false, ""},
      {"ctxuser", false, ""},
      {std::string(n, 'a'), false, ""},
      {std::string(n + 1, 'a'), true, std::string(n, 'a') + mark},
      {std::string(1 << 20, 'b'), true, std::string(n, 'b') + mark},
      // A character across the bound goes whole: two, three and four bytes.
      {std::string(n - 1, 'a') + "\u00e9x", true, std::string(n - 1, 'a') + mark},
      {std::string(n - 2, 'a') + "\u20acx", true, std::string(n - 2, 'a') + mark},
      {std::string(n - 1, 'a') + "\U0001F600", true, std::string(n - 1, 'a') + mark},
      {std::string(n - 3, 'a') + "\U0001F600", true, std::string(n - 3, 'a') + mark},
      {std::string(n - 4, 'a') + "\U0001F600x", true,
       std::string(n - 4, 'a') + "\U0001F600" + mark},
      // Bytes that are not UTF-8 are not looked past more than three back.
      {std::string(n + 8, '\x80'), true, std::string(n - 3, '\x80') + mark},
  };
  for (const Case& c : cases) {
    std::string kept = "old";
    EXPECT_EQ(devcollector::CutName(c.name, &kept), c.cut) << c.name.size();
    if (c.cut) {
      EXPECT_EQ(kept, c.kept) << c.name.size();
      EXPECT_LE(kept.size(), n + mark.size());
    }
  }
}

TEST(KindForType, TheTypesThatAreJudgedAndTheirKinds) {
  struct Case {
    std::string_view type;
    ValueKind kind;
  };
  const Case cases[] = {
      {"String", ValueKind::kStr},
      {"string", ValueKind::kStr},
      {"STRING", ValueKind::kStr},
      {"Int", ValueKind::kNum},
      {"Int8", ValueKind::kNum},
      {"Int16", ValueKind::kNum},
      {"Int32", ValueKind::kNum},
      {"Int64", ValueKind::kNum},
      {"Uint", ValueKind::kNum},
      {"Uint8", ValueKind::kNum},
      {"Uint16", ValueKind::kNum},
      {"Uint32", ValueKind::kNum},
      {"uint64", ValueKind::kNum},
      {"Float32", ValueKind::kDouble},
      {"Float64", ValueKind::kDouble},
      {"Bool", ValueKind::kFlag},
      // Not judged.
      {"Byte", ValueKind::kNone},
      {"Rune", ValueKind::kNone},
      {"Uintptr", ValueKind::kNone},
      {"Complex64", ValueKind::kNone},
      {"Int128", ValueKind::kNone},
      {"Float", ValueKind::kNone},
      {"&{1312 <Nil> String}", ValueKind::kNone},
      {"Time.Duration", ValueKind::kNone},
      {"", ValueKind::kNone},
      {" String", ValueKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(KindForType(c.type), c.kind) << c.type;
}

sorrelin::Value Str(const std::string& text) {
  sorrelin::Value value;
  value.set_str(text);
  return value;
}
sorrelin::Value Num(int64_t n) {
  sorrelin::Value value;
  value.set_num(n);
  return value;
}
sorrelin::Value Double(float f) {
  sorrelin::Value value;
  value.set_double_(f);
  return value;
}
sorrelin::Value Flag(bool b) {
  sorrelin::Value value;
  value.set_flag(b);
  return value;
}

// "name" for a field that is fine, "name?" for one the catalogue lacks,
// "name!TYPE" for one whose kind disagrees with TYPE.
std::vector<std::string> Verdicts(const std::vector<CheckedField>& fields) {
  std::vector<std::string> out;
  for (const CheckedField& field : fields) {
    std::string verdict = (field.key ? "K:" : "C:") + field.name;
    if (field.missing) verdict += "?";
    if (field.type != nullptr) verdict += "!" + *field.type;
    out.push_back(verdict);
  }
  return out;
}

TEST(CheckFields, MissingNamesAndKindsThatDisagreeAreFlagged) {
  devcollector::FieldTypes catalogue{
      {"keyuser", "String"},
      {"ctxage", "Int"},
      {"ctxratio", "Float64"},
      {"ctxok", "Bool"},
      {"ctxtags", "&{1 <Nil> String}"},
      {"ctxsize", "uint32"},
      {"keytrace", "Int"},
  };
  sorrelin::Record record;
  auto& keys = *record.mutable_keyfields();
  keys["user"] = Str("bob");   // agrees
  keys["Region"] = Str("eu");  // missing
  keys["trace"] = Str("abc");  // Str where the catalogue has Int
  keys["KeyUser"] = Num(3);    // the same catalogue name, Num against String
  auto& ctxs = *record.mutable_ctxfields();
  ctxs["age"] = Double(3);            // Double where Int is wanted
  ctxs["ratio"] = Double(0.5f);       // agrees
  ctxs["ok"] = Str("yes");            // Str against Bool
  ctxs["tags"] = Num(1);              // a type that is not judged
  ctxs["size"] = Num(7);              // agrees, the type's case ignored
  ctxs["unset"] = sorrelin::Value();  // missing; no kind to judge
  ctxs["CtxAge"] = Num(4);            // agrees
  std::vector<CheckedField> fields = devcollector::CheckFields(record, &catalogue);
  EXPECT_EQ(Verdicts(fields),
            (std::vector<std::string>{"K:keyregion?", "K:keytrace!Int", "K:keyuser!String",
                                      "K:keyuser", "C:ctxage", "C:ctxage!Int", "C:ctxok!Bool",
                                      "C:ctxratio", "C:ctxsize", "C:ctxtags", "C:ctxunset?"}));
  // Each entry points at the record's own name and value.
  EXPECT_EQ(*fields[2].sent, "KeyUser");
  EXPECT_EQ(fields[2].value->num(), 3);
  EXPECT_EQ(*fields[5].sent, "age");
}

TEST(CheckFields, ValuesAgreeWithEveryTypeOfTheirKind) {
  struct Case {
    sorrelin::Value value;
    std::vector<std::string> agree, disagree;
  };
  const Case cases[] = {
      {Str(""), {"String"}, {"Int", "Float32", "Bool"}},
      {Num(0), {"Int", "Int64", "Uint8", "Uint"}, {"String", "Float64", "Bool"}},
      {Double(0), {"Float32", "Float64"}, {"String", "Int", "Bool"}},
      {Flag(false), {"Bool"}, {"String", "Int32", "Float32"}},
      {sorrelin::Value(), {"String", "Int", "Float32", "Bool"}, {}},
  };
  for (const Case& c : cases) {
    for (const auto& [types, agreeing] : {std::pair{c.agree, true}, std::pair{c.disagree, false}}) {
      for (const std::string& type : types) {
        devcollector::FieldTypes catalogue{{"ctxf", type}};
        sorrelin::Record record;
        (*record.mutable_ctxfields())["f"] = c.value;
        std::vector<CheckedField> fields = devcollector::CheckFields(record, &catalogue);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_FALSE(fields[0].missing);
        EXPECT_EQ(fields[0].type == nullptr, agreeing) << type << " " << c.value.DebugString();
      }
    }
  }
}

TEST(CheckFields, WithoutACatalogueNothingIsFlagged) {
  sorrelin::Record record;
  (*record.mutable_keyfields())["user"] = Num(1);
  (*record.mutable_ctxfields())["age"] = Str("x");
  EXPECT_EQ(Verdicts(devcollector::CheckFields(record, nullptr)),
            (std::vector<std::string>{"K:keyuser", "C:ctxage"}));
  EXPECT_TRUE(devcollector::CheckFields(sorrelin::Record(), nullptr).empty());
}

}  // namespace
