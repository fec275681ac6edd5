// Parsing one Go source file into its syntax tree.
#pragma once

#include <string>
#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/errors.h"
#include "gosyntax/position.h"
#include "gosyntax/token.h"

namespace gosyntax {

// Parses the whole of `src` (function bodies included, comments dropped) as
// the Go source file `filename`. `base` is the position of the file's first
// byte. On success returns the tree, allocated in `arena`; on failure returns
// null and sets `*error` to "FILE:LINE:COLUMN: MESSAGE", with
// " (and N more errors)" when there are N further errors. A source larger
// than kMaxParsedSize is refused as "FILE: source file too large: ...".
File* ParseFile(Arena& arena, std::string_view filename, std::string_view src, Pos base,
                std::string* error);

// Parses `src` as the file registered in `file` (its name, base and size set
// by the caller), keeping every error: returns the tree, or null when the
// package clause could not be read or the parse gave up; every error found
// goes into `errors`, unsorted.
File* ParseInto(Arena& arena, SourceFile* file, std::string_view src, ErrorList* errors);

}  // namespace gosyntax
