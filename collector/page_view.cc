#include "collector/page_view.h"
#include "base/text_case.h"

#include <cstdlib>

#include <google/protobuf/arena.h>

#include "collector/record_check.h"
#include "collector/record_format.h"

namespace devcollector {

namespace {

bool Contains(std::string_view text, const std::string& lower_needle) {
  return base::LowerAscii(text).find(lower_needle) != std::string::npos;
}

PageJson Kinds(const FieldUse& use) {
  PageJson kinds = PageJson::object();
  for (int kind = 0; kind < 5; ++kind) {
    if (use.by_kind[kind] == 0) continue;
    const char* name = KindName(static_cast<ValueKind>(kind));
    kinds[*name != '\0' ? name : "none"] = use.by_kind[kind];
  }
  return kinds;
}

PageJson ServiceJson(const sorrelin::SvcData& service) {
  return {{"BuildTime", std::to_string(service.buildtime())},
          {"Version", service.version()},
          {"Commit", service.commit()},
          {"File", service.file()},
          {"Line", std::to_string(service.line())}};
}

bool MatchesText(const sorrelin::Record& record, const std::vector<CheckedField>& fields,
                 const sorrelin::SvcData* service, const std::string& needle) {
  if (Contains(record.message(), needle) || Contains(record.level(), needle) ||
      Contains(record.stacktrace(), needle))
    return true;
  for (const std::string& module : record.module())
    if (Contains(module, needle)) return true;
  for (const CheckedField& field : fields) {
    if (Contains(field.name, needle) || Contains(*field.sent, needle) ||
        Contains(ValueText(*field.value), needle))
      return true;
  }
  return service != nullptr &&
         (Contains(service->version(), needle) || Contains(service->commit(), needle) ||
          Contains(service->file(), needle));
}

}  // namespace

std::string ValueText(const sorrelin::Value& value) {
  switch (value.Value_case()) {
    case sorrelin::Value::kStr:
      return value.str();
    case sorrelin::Value::kNum:
      return std::to_string(value.num());
    case sorrelin::Value::kDouble:
      return FloatText(value.double_());
    case sorrelin::Value::kFlag:
      return value.flag() ? "true" : "false";
    case sorrelin::Value::VALUE_NOT_SET:
      break;
  }
  return "";
}

bool ParseFilter(const std::multimap<std::string, std::string>& params, RecordFilter* filter,
                 std::string* error) {
  *filter = RecordFilter();
  for (const auto& [name, value] : params) {
    if (name == "level") {
      filter->level = value;
    } else if (name == "module") {
      filter->module = value;
    } else if (name == "service") {
      filter->service = value;
    } else if (name == "q") {
      filter->text = base::LowerAscii(value);
    } else if (name == "flagged") {
      filter->flagged = value == "1" || value == "true";
    } else if (name == "conn") {
      if (value.empty()) continue;
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || number < 1 || number > 1000000000) {
        *error = "conn must be a connection's number, not \"" + value + "\"";
        return false;
      }
      filter->connection = static_cast<int>(number);
    } else if (name == "field") {
      if (value.empty()) continue;
      RecordFilter::FieldTest test;
      size_t eq = value.find('=');
      test.name = value.substr(0, eq);
      if (eq != std::string::npos) {
        test.has_value = true;
        test.value = value.substr(eq + 1);
      }
      filter->fields.push_back(std::move(test));
    }
  }
  return true;
}

bool RecordForPage(const HistoryRecord& kept, const RecordFilter& filter, PageJson* out) {
  google::protobuf::Arena arena;
  auto* record = google::protobuf::Arena::CreateMessage<sorrelin::Record>(&arena);
  std::string_view bytes = kept.Bytes();
  // It decoded once, when it came.
  if (!record->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
  sorrelin::SvcData service;
  bool has_service =
      !kept.Service().empty() &&
      service.ParseFromArray(kept.Service().data(), static_cast<int>(kept.Service().size()));

  if (filter.connection != 0 && kept.Connection() != filter.connection) return false;
  if (!filter.level.empty() && !base::EqualFoldAscii(record->level(), filter.level)) return false;
  if (!filter.module.empty()) {
    bool found = false;
    for (const std::string& module : record->module()) found = found || module == filter.module;
    if (!found) return false;
  }
  if (!filter.service.empty() &&
      !(has_service && (service.version() == filter.service || service.commit() == filter.service)))
    return false;

  std::vector<CheckedField> fields;
  CheckFields(*record, nullptr, &fields);
  std::vector<HistoryFlag> flags = kept.Flags();
  if (filter.flagged && flags.empty()) return false;
  for (const RecordFilter::FieldTest& test : filter.fields) {
    bool found = false;
    for (const CheckedField& field : fields) {
      if (field.name != test.name && *field.sent != test.name) continue;
      if (test.has_value && ValueText(*field.value) != test.value) continue;
      found = true;
      break;
    }
    if (!found) return false;
  }
  if (!filter.text.empty() &&
      !MatchesText(*record, fields, has_service ? &service : nullptr, filter.text))
    return false;

  PageJson json_fields = PageJson::array();
  size_t next_flag = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CheckedField& field = fields[i];
    PageJson f = {{"name", field.name},
                  {"sent", *field.sent},
                  {"map", field.key ? "key" : "ctx"},
                  {"kind", KindName(KindOf(*field.value))},
                  {"value", ValueText(*field.value)},
                  {"flag", nullptr}};
    if (next_flag < flags.size() && flags[next_flag].field == i) {
      std::string_view type = flags[next_flag].type;
      f["flag"] = type.empty() ? "missing" : "type";
      if (!type.empty()) f["type"] = std::string(type);
      ++next_flag;
    }
    json_fields.push_back(std::move(f));
  }
  PageJson modules = PageJson::array();
  for (const std::string& module : record->module()) modules.push_back(module);
  *out = {{"seq", kept.Seq()},
          {"at", kept.ReceivedMs()},
          {"conn", kept.Connection()},
          {"peer", std::string(kept.Peer())},
          {"ts", std::to_string(record->ts())},
          {"level", record->level()},
          {"modules", std::move(modules)},
          {"message", record->message()},
          {"stack", record->stacktrace()},
          {"service", has_service ? ServiceJson(service) : PageJson(nullptr)},
          {"fields", std::move(json_fields)}};
  return true;
}

PageJson CatalogueForPage(const Catalogue* catalogue, const std::string& path,
                          const std::string& error, const FieldUses& uses) {
  PageJson fields = PageJson::array(), lacking = PageJson::array(), disagreeing = PageJson::array(),
           unused = PageJson::array();
  if (catalogue != nullptr) {
    for (const auto& [name, type] : *catalogue) {
      auto at = uses.fields.find(name);
      PageJson field = {{"name", name}, {"type", type}, {"records", 0}, {"last", nullptr}};
      if (at != uses.fields.end()) {
        const FieldUse& use = at->second;
        field["records"] = use.records;
        field["last"] = use.last_ms;
        field["kinds"] = Kinds(use);
        ValueKind expected = KindForType(type);
        for (int kind = 1; kind < 5; ++kind) {
          if (use.by_kind[kind] == 0 || expected == ValueKind::kNone ||
              static_cast<ValueKind>(kind) == expected)
            continue;
          disagreeing.push_back({{"name", name},
                                 {"type", type},
                                 {"kind", KindName(static_cast<ValueKind>(kind))},
                                 {"records", use.by_kind[kind]}});
        }
      } else {
        unused.push_back({{"name", name}, {"type", type}});
      }
      fields.push_back(std::move(field));
    }
  }
  for (const auto& [name, use] : uses.fields) {
    if (catalogue == nullptr) break;  // nothing to lack without a catalogue
    if (catalogue->count(name) != 0) continue;
    lacking.push_back(
        {{"name", name}, {"records", use.records}, {"last", use.last_ms}, {"kinds", Kinds(use)}});
  }
  return {{"path", path},
          {"error", catalogue != nullptr ? "" : error},
          {"records", uses.records},
          {"untallied", uses.untallied},
          {"cut", uses.cut},
          {"fields", std::move(fields)},
          {"lacking", std::move(lacking)},
          {"disagreeing", std::move(disagreeing)},
          {"unused", std::move(unused)}};
}

}  // namespace devcollector
