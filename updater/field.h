// The run's field table: derived field name to its entry.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gosyntax/render.h"
#include "updater/place.h"

namespace updater {

struct Field {
  std::string Name;
  std::string Type;
};

// A field's type as one declaration gives it. Its text may hold positions
// and node addresses, which say where the type was written, not what it is;
// two declarations agree when their types have the same shape.
struct FieldType {
  std::string_view text;                  // the type text
  std::span<const gosyntax::Hole> holes;  // where `text` holds a position or an address
  std::string_view shape;                 // the type's shape, when `holes` is not empty
};

// A text without holes shows the whole type (a name, or a name qualified
// by a package name), so two such texts agree when they are equal. A text
// with holes does not, and agrees only with another that has the same shape.
bool SameType(const FieldType& a, const FieldType& b);

// One declaration of a field, as a pass finds it.
struct Declaration {
  std::string_view name;  // the derived field name
  FieldType type;
  gosyntax::Pos pos = 0;  // of the declared name, or of the literal key
};

// An entry of the table: the field, where it was first declared, and, when
// the text of that declaration's type has holes, where its holes and its
// shape lie in the table's stores (Fields::holes, Fields::shapes).
struct TableEntry {
  Field field;
  Place place;
  uint32_t holes_count = 0;  // 0: the text shows the whole type
  uint32_t shape_size = 0;
  size_t holes_at = 0;
  size_t shape_at = 0;
};

// Names are looked up as views, without a string made for each lookup.
struct FieldNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

// One table per run, created empty before the first file and never cleared.
// Entries are only ever added, and stay where they are. The entries are
// hashed, for the many lookups of the passes; the table line keeps its own
// key order. `added` lists every entry in the order it was added: the
// reconciliation and the table line each keep how many of it they have seen.
struct Fields {
  std::unordered_map<std::string, TableEntry, FieldNameHash, std::equal_to<>> entries;
  std::vector<const TableEntry*> added;
  // The holes and the shapes of the entries whose texts have holes, one
  // entry's after another's: a few bytes each, which kept in the entries
  // cost two allocations an entry.
  std::vector<gosyntax::Hole> holes;
  std::string shapes;

  // The type of `entry` as its first declaration gave it, until the next
  // entry is added.
  FieldType TypeOf(const TableEntry& entry) const;
};

// The table's name for a record field or a logger key: `name` itself when it
// begins with "Key" or "Ctx" (case-sensitive), else `prefix` followed by it.
std::string DerivedFieldName(std::string_view name, std::string_view prefix);

// Enters the declared field, placed in its file by `places`. Stops the run
// with "Conflict duplicate!" when the name is already there with another
// type, naming both declarations; does nothing when it is there with the
// same type, so the entry keeps its first declaration's text.
void EnterField(Fields& fields, const Declaration& declaration, const FilePlaces& places);

}  // namespace updater
