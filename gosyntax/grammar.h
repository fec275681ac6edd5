// The recursive-descent parser itself: one pass over a file on the caller's
// stack, which must be deep enough for the nesting limit (see deep_stack.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/errors.h"
#include "gosyntax/position.h"

namespace gosyntax {

// What one pass of the grammar over a file gives.
struct GrammarResult {
  // Null when the package clause could not be read or the parse gave up.
  File* file = nullptr;
  // The deepest nesting of expressions, types and statements that the parse
  // reached, and of literal values.
  int nest_level = 0;
  int literal_depth = 0;
  // The most generic type declarations in one declaration group.
  int generic_group = 0;
};

// Parses `src` as the file registered in `file` (its name, base and size set
// by the caller). Every error found goes into `errors`, unsorted.
GrammarResult ParseSourceFile(Arena& arena, SourceFile* file, std::string_view src,
                              ErrorList* errors);

}  // namespace gosyntax
