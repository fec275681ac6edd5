// Where a declaration stands in the run's files, as a person finds it there:
// "a.go:4:2", the path as named on the command line, the line and the byte
// column. A stop names the places of the declarations it concerns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gosyntax/ast.h"

namespace updater {

struct Place {
  std::string_view file;  // the run's own copy of the path, which outlives every entry
  uint32_t line = 0;      // 1-based; 0 when unknown
  uint32_t column = 0;    // 1-based, in bytes
};

// "FILE:LINE:COLUMN", or the file alone when the line is unknown; what does
// not show in the path is escaped (base::EscapeControls), for a stop's
// trace on standard error.
std::string PlaceText(const Place& place);

// The places of one file's positions. The passes ask in the order of the
// source, each of them from its start, so the lines are counted on from the
// place asked for last, and afresh only when a place lies before it: a
// file's lines are counted at most once a pass, and only as far as its last
// declaration. `file` and `src` must outlive it.
class FilePlaces {
 public:
  FilePlaces(std::string_view file, const gosyntax::SourceText& src) : file_(file), src_(src) {}

  Place At(gosyntax::Pos pos) const;

 private:
  std::string_view file_;
  gosyntax::SourceText src_;
  // Where the last place asked for lies: its offset, its line, and the
  // offset at which that line begins.
  mutable size_t offset_ = 0;
  mutable uint32_t line_ = 1;
  mutable size_t line_start_ = 0;
};

}  // namespace updater
