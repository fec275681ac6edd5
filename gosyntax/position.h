// Source positions as errors show them, and the line table of one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gosyntax/token.h"

namespace gosyntax {

// A location as a person reads it: "FILE:LINE:COLUMN".
struct Position {
  std::string filename;  // as registered, or as a line directive set it
  // Line directives may set any 64-bit value, so both may also be negative
  // (and the position then invalid).
  int64_t line = 0;    // 1-based; 0 = unknown
  int64_t column = 0;  // 1-based byte column; 0 = unknown

  bool IsValid() const { return line > 0; }
  // "file:line:col"; "file:line" when the column is unknown; no "file:" when
  // the name is empty; the name alone (or "-" without one) when invalid.
  std::string String() const;
};

// What a line directive says about the text that follows it: the byte at
// `offset` is at `line`:`column` of `filename` (column 0 = unknown).
struct LineDirective {
  int64_t offset = 0;
  std::string filename;
  int64_t line = 0;
  int64_t column = 0;
};

// The base of a file of `size` bytes as the tool parses it: in a position set
// of its own, which numbers from 1, the file is registered once when read
// and again by the parse, so the parse's first byte is at size + 2.
constexpr Pos FileBase(size_t size) {
  return static_cast<Pos>(size) + 2;
}

// One registered file: its text, line table and line directives.
struct SourceFile {
  std::string name;
  Pos base = 0;  // position of offset 0
  int64_t size = 0;
  std::string_view text;                  // the file's bytes, set by the scanner
  std::vector<LineDirective> directives;  // by increasing offset

  // The offsets of the line starts, the first 0: after each line feed, up to
  // the end of the file. The table is made from `text` when first needed,
  // which a parse that finds no fault never does, so that a large file's
  // parse does not keep an entry for each of its lines.
  const std::vector<int64_t>& Lines() const;
  // Records a line directive taking effect at `offset`. A later one is
  // ignored unless it lies after the previous one and inside the file.
  void AddDirective(int64_t offset, std::string filename, int64_t line, int64_t column);

  // The position of `p`, with line directives applied.
  Position PositionFor(Pos p) const;
  // The position of `p` as the bytes of the file place it.
  Position RawPositionFor(Pos p) const;

 private:
  mutable std::vector<int64_t> lines_;
};

}  // namespace gosyntax
