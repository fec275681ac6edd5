// The run's field table: derived field name to its entry.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sealed_text.h"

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
