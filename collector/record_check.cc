#include "collector/record_check.h"

#include <algorithm>

#include "updater/text_case.h"

namespace devcollector {

namespace {

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void AddFields(const google::protobuf::Map<std::string, sorrelin::Value>& map,
               std::string_view stem, bool key, std::vector<CheckedField>* fields) {
  size_t first = fields->size();
  for (const auto& [name, value] : map) {
    CheckedField field;
    field.name = CatalogueName(stem, name);
    field.sent = &name;
    field.value = &value;
    field.key = key;
    fields->push_back(std::move(field));
  }
  // A map comes in no particular order; a record is shown in one.
  std::sort(fields->begin() + static_cast<std::ptrdiff_t>(first), fields->end(),
            [](const CheckedField& a, const CheckedField& b) {
              return a.name != b.name ? a.name < b.name : *a.sent < *b.sent;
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
    if (EqualIgnoringAsciiCase(type, judged.type)) return judged.kind;
  return ValueKind::kNone;
}

std::string CatalogueName(std::string_view stem, std::string_view name) {
  std::string lower = updater::LowerSimple(name);
  if (lower.compare(0, stem.size(), stem) == 0) return lower;
  return std::string(stem) + lower;
}

std::vector<CheckedField> CheckFields(const sorrelin::Record& record, const Catalogue* catalogue) {
  std::vector<CheckedField> fields;
  fields.reserve(record.keyfields().size() + record.ctxfields().size());
  AddFields(record.keyfields(), kKeyStem, true, &fields);
  AddFields(record.ctxfields(), kCtxStem, false, &fields);
  if (catalogue == nullptr) return fields;
  for (CheckedField& field : fields) {
    auto entry = catalogue->find(field.name);
    if (entry == catalogue->end()) {
      field.missing = true;
      continue;
    }
    ValueKind kind = KindOf(*field.value);
    ValueKind expected = KindForType(entry->second);
    if (kind != ValueKind::kNone && expected != ValueKind::kNone && kind != expected)
      field.type = &entry->second;
  }
  return fields;
}

}  // namespace devcollector
