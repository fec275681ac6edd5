// Helpers shared by the parser and its tests: the source extent of nodes and
// the parse of one file into an error list rather than a message.
#pragma once

#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/errors.h"
#include "gosyntax/position.h"

namespace gosyntax {

// Parses `src` as the file registered in `file` (its name, base and size set
// by the caller). Returns the tree, or null when the package clause could not
// be read; every error found goes into `errors`, unsorted.
File* ParseInto(Arena& arena, SourceFile* file, std::string_view src, ErrorList* errors);

// Visits the tree as Go's identifier resolution does and reports whether its
// scopes nest at most a thousand deep; if not, `*pos` is the position of the
// first scope beyond that.
bool CheckScopeDepth(const File* file, Pos* pos);
constexpr int kMaxScopeDepth = 1000;

// The deepest nesting of expressions, types and statements the parser
// accepts before it gives up on a file.
constexpr int kMaxNestLevel = 100000;

}  // namespace gosyntax
