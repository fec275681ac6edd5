#include "updater/field.h"

#include "updater/stop.h"

namespace updater {

void enterField(Fields& fields, std::string_view name, std::string_view type) {
  auto found = fields.entries.find(name);
  if (found == fields.entries.end()) {
    std::string key(name);
    auto added = fields.entries.emplace(key, Field{key, std::string(type)}).first;
    fields.fresh.push_back(&added->second);
    return;
  }
  if (found->second.Type != type) stopRun("Conflict duplicate!");
}

std::string fieldTableLine(const Fields& fields) {
  std::string line = "map[";
  bool first = true;
  for (const auto& [key, field] : fields.entries) {
    if (!first) line += ' ';
    first = false;
    line += key;
    line += ":{";
    line += field.Name;
    line += ' ';
    line += field.Type;
    line += '}';
  }
  line += ']';
  return line;
}

}  // namespace updater
