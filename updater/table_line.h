// The field table as the line written after every file: "map[",
// "key:{Name Type}" for each entry in key order, separated by blanks, "]".
//
// The line is written after every file, so over a run its bytes grow with
// the square of the table. It is kept from one file to the next in runs of
// whole entries, each entry followed by its blank. A few entries added in
// between are spliced into their runs, which moves no more than those runs'
// bytes, and many are merged with the line in one pass. The line goes out
// as its parts: "map[", the runs' bytes (the last one's without its blank)
// and "]". Places are found by the keys in the runs themselves, as each
// entry begins with its key.
//
// When the output lends a line this long to a pipe, it hands the line a
// store, and the parts go out as sealed copies of the runs. A run's copy
// serves every line until the run changes, so a line costs the output only
// its changed runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/field.h"
#include "updater/output.h"
#include "updater/sealed_text.h"

namespace updater {

struct TableLine {
  struct Run {
    std::string text;
    std::vector<size_t> starts;         // where each entry begins in `text`
    std::vector<size_t> key_sizes;      // the bytes of each entry's key
    std::optional<SealedBytes> sealed;  // a sealed copy of `text`, until it changes
  };
  std::vector<Run> runs;                // in key order, none empty
  std::vector<std::string_view> parts;  // the line's bytes, in order
  size_t bytes = 0;                     // of the runs
  size_t seen = 0;                      // how many of Fields::added the line holds

  // The store that the runs' copies were made in, current or given up.
  const SealedText* sealed_in = nullptr;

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
  static constexpr size_t kStoreSlack = 2 * SealedText::kBlockSize;
};

// Brings `line` up to date with `fields`: puts in the entries added since it
// was last brought up to date, and sets the line's parts.
void UpdateTableLine(TableLine& line, const Fields& fields);

// Writes the line to `out`: lent as sealed copies of its runs when the
// output hands it a store for a line of its length, else as its parts.
void WriteTableLine(TableLine& line, StandardOutput& out);

}  // namespace updater
