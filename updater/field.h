// The run's field table: derived field name to its entry.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sealed_text.h"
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
struct Entry {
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
// key order. `fresh` lists, in the order they were added, the entries added
// since the reconciliation last looked at the table; `unlisted` those added
// since the table line was last brought up to date.
struct Fields {
  std::unordered_map<std::string, Entry, FieldNameHash, std::equal_to<>> entries;
  std::vector<const Entry*> fresh;
  std::vector<const Field*> unlisted;
  // The holes and the shapes of the entries whose texts have holes, one
  // entry's after another's: a few bytes each, which kept in the entries
  // cost two allocations an entry.
  std::vector<gosyntax::Hole> holes;
  std::string shapes;

  // The type of `entry` as its first declaration gave it, until the next
  // entry is added.
  FieldType TypeOf(const Entry& entry) const;
};

// The table's name for a record field or a logger key: `name` itself when it
// begins with "Key" or "Ctx" (case-sensitive), else `prefix` followed by it.
std::string DerivedFieldName(std::string_view name, std::string_view prefix);

// Enters the declared field, placed in its file by `places`. Stops the run
// with "Conflict duplicate!" when the name is already there with another
// type, naming both declarations; does nothing when it is there with the
// same type, so the entry keeps its first declaration's text.
void EnterField(Fields& fields, const Declaration& declaration, const FilePlaces& places);

// The table as one line: "map[", "key:{Name Type}" for each entry in key
// order, separated by blanks, "]". The line is written after every file, so
// over a run its bytes grow with the square of the table. It is kept from
// one file to the next in runs of whole entries, each entry followed by its
// blank. A few entries added in between are spliced into their runs, which
// moves no more than those runs' bytes, and many are merged with the line
// in one pass. The line goes out as its parts: "map[", the runs' bytes (the
// last one's without its blank) and "]". Places are found by the keys in
// the runs themselves, as each entry begins with its key.
//
// When the output lends sealed parts to a pipe, the parts are sealed copies
// of the runs instead. A run's copy serves every line until the run
// changes, so a line costs the output only its changed runs.
struct TableLine {
  struct Run {
    std::string text;
    std::vector<size_t> starts;     // where each entry begins in `text`
    std::vector<size_t> key_sizes;  // the bytes of each entry's key
    std::string_view sealed;        // a sealed copy of `text`, or empty once it changed
  };
  std::vector<Run> runs;                // in key order, none empty
  std::vector<std::string_view> parts;  // the line's bytes, in order

  bool seal = false;       // the parts are to be sealed
  base::SealedText store;  // the runs' sealed copies, current or given up

  // A run that grows past this is split until its pieces are within it or
  // hold one entry.
  static constexpr size_t kRunLimit = size_t{8} << 10;
  // A batch of entries at least 1/kSpliceRatio of the line's is merged with
  // it rather than spliced in: a splice searches and moves half a run, a
  // merge copies each entry of the line once (BM_TableLineRun puts the
  // break-even near 16).
  static constexpr size_t kSpliceRatio = 16;
  // Once the store holds more than twice the line and this much besides,
  // the current copies are made afresh in a new store and the old one goes.
  static constexpr size_t kStoreSlack = 2 * base::SealedText::kBlockSize;
};

// Brings `line` up to date with `fields`: puts in the entries listed in
// fields.unlisted, clears that list and sets the line's parts, sealed when
// line.seal is set.
void UpdateTableLine(TableLine& line, Fields& fields);

// The line's bytes as one text.
std::string TextOf(const TableLine& line);

}  // namespace updater
