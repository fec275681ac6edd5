// Where a declaration stands in the run's files, as a person finds it there:
// "a.go:4:2", the path as named on the command line, the line and the byte
// column. A stop names the places of the declarations it concerns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gosyntax/ast.h"
#include "gosyntax/position.h"

namespace updater {

struct Place {
  std::string_view file;  // the run's own copy of the path, which outlives every entry
  uint32_t line = 0;      // 1-based; 0 when unknown
  uint32_t column = 0;    // 1-based, in bytes
};

// "FILE:LINE:COLUMN", or the file alone when the line is unknown.
std::string PlaceText(const Place& place);

// The places of one file's positions. Its line table is made when a place is
// first asked for: a file whose declarations all repeat earlier ones needs
// none. `file` and `src` must outlive it.
class FilePlaces {
 public:
  FilePlaces(std::string_view file, const gosyntax::SourceText& src);

  Place At(gosyntax::Pos pos) const;

 private:
  std::string_view file_;
  gosyntax::SourceFile lines_;
};

}  // namespace updater
