// The run's field table: derived field name to its entry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Field {
  std::string Name;
  std::string Type;
};

// One table per run, created empty before the first file and never cleared.
// Entries are only ever added. `fresh` lists, in the order they were added,
// the entries added since the reconciliation last looked at the table.
struct Fields {
  std::map<std::string, Field, std::less<>> entries;  // byte order of the keys
  std::vector<const Field*> fresh;
};

// Enters a field of type `type` under `name`. Stops the run with
// "Conflict duplicate!" when `name` is already there with another type;
// does nothing when it is there with the same type.
void enterField(Fields& fields, std::string_view name, std::string_view type);

// The table as one line: "map[", "key:{Name Type}" for each entry in key
// order, separated by blanks, "]".
std::string fieldTableLine(const Fields& fields);

}  // namespace updater
