/*
 * Flattens a record's two field maps into one list under catalogue names, then flags the fields
 * whose name the catalogue lacks or whose value is of another kind than its type there.
 * CheckFields has AddFields fill the list, key fields first, and only then looks names up; KindOf
 * and KindForType bring value and type to one ValueKind so that they can be compared. The list
 * points into the record and the catalogue, so both must outlive it unchanged.
 */
#include "collector/record_check.h"

#include <algorithm>

#include "base/text_case.h"

namespace devcollector {

namespace {

// Checks the entries of `map` into `(*fields)[*used]` on, the vector grown
// where it is too short.
void AddFields(const google::protobuf::Map<std::string, sorrelin::Value>& map,
               std::string_view stem, bool key, std::vector<CheckedField>* fields, size_t* used) {
  // Only this map's entries are sorted, from here on, so the key fields stay ahead of the context
  // fields.
  size_t first = *used;
  for (const auto& [name, value] : map) {
    if (*used == fields->size()) fields->emplace_back();
    CheckedField& field = (*fields)[(*used)++];
    SetCatalogueName(&field.name, stem, name);
    field.sent = &name;
    field.value = &value;
    field.key = key;
    // A slot reused from an earlier record may still carry that record's flags.
    field.missing = false;
    field.type = nullptr;
  }
  // A map comes in no particular order; a record is shown in one.
  std::sort(fields->begin() + static_cast<std::ptrdiff_t>(first),
            fields->begin() + static_cast<std::ptrdiff_t>(*used),
            [](const CheckedField& a, const CheckedField& b) {
              // Names sent in different case can share one catalogue name; the name as sent then
              // settles the order.
              int order = a.name.compare(b.name);
              return order != 0 ? order < 0 : *a.sent < *b.sent;
            });
}

}  // namespace

const char* KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kStr:
      return "Str";
    case ValueKind::kNum:
      return "Num";
    case ValueKind::kDouble:
      return "Double";
    case ValueKind::kFlag:
      return "Flag";
    case ValueKind::kNone:
      break;
  }
  return "";
}

ValueKind KindOf(const sorrelin::Value& value) {
  switch (value.Value_case()) {
    case sorrelin::Value::kStr:
      return ValueKind::kStr;
    case sorrelin::Value::kNum:
      return ValueKind::kNum;
    case sorrelin::Value::kDouble:
      return ValueKind::kDouble;
    case sorrelin::Value::kFlag:
      return ValueKind::kFlag;
    case sorrelin::Value::VALUE_NOT_SET:
      break;
  }
  return ValueKind::kNone;
}

// The whole type name must match, in any ASCII case; a type not in the table gives kNone, which
// CheckFields does not judge.
ValueKind KindForType(std::string_view type) {
  struct Judged {
    std::string_view type;
    ValueKind kind;
  };
  static constexpr Judged kJudged[] = {
      {"String", ValueKind::kStr},     {"Int", ValueKind::kNum},    {"Int8", ValueKind::kNum},
      {"Int16", ValueKind::kNum},      {"Int32", ValueKind::kNum},  {"Int64", ValueKind::kNum},
      {"Uint", ValueKind::kNum},       {"Uint8", ValueKind::kNum},  {"Uint16", ValueKind::kNum},
      {"Uint32", ValueKind::kNum},     {"Uint64", ValueKind::kNum}, {"Float32", ValueKind::kDouble},
      {"Float64", ValueKind::kDouble}, {"Bool", ValueKind::kFlag},
  };
  for (const Judged& judged : kJudged)
    if (base::EqualFoldAscii(type, judged.type)) return judged.kind;
  return ValueKind::kNone;
}

bool CutName(std::string_view name, std::string* kept) {
  if (name.size() <= kMaxKeptNameBytes) return false;
  // The size check above makes name[end] a valid read. If a character's second byte stands there,
  // one step back drops that character whole.
  size_t end = kMaxKeptNameBytes;
  // Back to the first byte of a character: at most three bytes follow it.
  for (int i = 0; i < 3 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80; ++i) --end;
  kept->assign(name.substr(0, end));
  kept->append(kCutMark);
  return true;
}

// With a stem "x_", the name "X_Id" first becomes "x_x_id", then "x_id"; "Id" gives the same.
void SetCatalogueName(std::string* out, std::string_view stem, std::string_view name) {
  out->assign(stem);
  base::AppendLowerSimple(*out, name);
  // A name that begins with the stem already keeps only its own.
  if (out->compare(stem.size(), stem.size(), stem) == 0) out->erase(0, stem.size());
}

std::vector<CheckedField> CheckFields(const sorrelin::Record& record, const FieldTypes* catalogue) {
  std::vector<CheckedField> fields;
  CheckFields(record, catalogue, &fields);
  return fields;
}

void CheckFields(const sorrelin::Record& record, const FieldTypes* catalogue,
                 std::vector<CheckedField>* fields) {
  size_t used = 0;
  AddFields(record.keyfields(), kKeyStem, true, fields, &used);
  AddFields(record.ctxfields(), kCtxStem, false, fields, &used);
  // Shrinking keeps the storage of the elements that stay.
  fields->resize(used);
  if (catalogue == nullptr) return;
  for (CheckedField& field : *fields) {
    auto entry = catalogue->find(field.name);
    if (entry == catalogue->end()) {
      field.missing = true;
      continue;
    }
    ValueKind kind = KindOf(*field.value);
    ValueKind expected = KindForType(entry->second);
    // A value with no member set, or a type without a known kind, is left unflagged.
    if (kind != ValueKind::kNone && expected != ValueKind::kNone && kind != expected)
      field.type = &entry->second;
  }
}

}  // namespace devcollector
