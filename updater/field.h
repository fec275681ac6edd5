// The run's field table: derived field name to its entry.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace updater {

struct Field {
  std::string Name;
  std::string Type;
};

// Names are looked up as views, without a string made for each lookup.
struct FieldNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

// One table per run, created empty before the first file and never cleared.
// Entries are only ever added, and stay where they are. The entries are
// hashed, for the many lookups of the passes; the table line keeps its own
// key order. `fresh` lists, in the order they were added, the entries added
// since the reconciliation last looked at the table; `unlisted` those added
// since the table line was last brought up to date.
struct Fields {
  std::unordered_map<std::string, Field, FieldNameHash, std::equal_to<>> entries;
  std::vector<const Field*> fresh;
  std::vector<const Field*> unlisted;
};

// The table's name for a record field or a logger key: `name` itself when it
// begins with "Key" or "Ctx" (case-sensitive), else `prefix` followed by it.
std::string DerivedFieldName(std::string_view name, std::string_view prefix);

// Enters a field of type `type` under `name`. Stops the run with
// "Conflict duplicate!" when `name` is already there with another type;
// does nothing when it is there with the same type.
void EnterField(Fields& fields, std::string_view name, std::string_view type);

// The table as one line: "map[", "key:{Name Type}" for each entry in key
// order, separated by blanks, "]". The line is written after every file, so
// over a run its bytes grow with the square of the table; it is kept from
// one file to the next and the entries added in between are spliced in at
// their places, which costs a move of the line's bytes rather than a walk
// over every entry and a fresh buffer each time.
struct TableLine {
  std::string text = "map[]";
  std::vector<const Field*> order;  // the entries in the line, in key order
  std::vector<size_t> sizes;        // bytes of each entry in `text`, its blank included
};

// Brings `line` up to date with `fields`: splices in the entries listed in
// fields.unlisted and clears that list.
void UpdateTableLine(TableLine& line, Fields& fields);

}  // namespace updater
