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
// the Go source file `filename`, its positions numbered as the tool numbers
// them: the file's first byte at FileBase(src.size()). On success returns the
// tree, allocated in `arena`, with its source; on failure the tree is null
// and `*error` is "FILE:LINE:COLUMN: MESSAGE", with " (and N more errors)"
// when there are N further errors. A source larger than kMaxParsedSize is
// refused as "FILE: source file too large: ...".
ParsedFile ParseFile(Arena& arena, std::string_view filename, std::string_view src,
                     std::string* error);

// The refusal of a source of `size` bytes, more than kMaxParsedSize, as
// ParseFile gives it for the file `filename`: "FILE: source file too large:
// SIZE bytes, the parser takes at most MAX". The tool gives it from the size
// that the file system reports, before it reads the file.
std::string TooLargeError(std::string_view filename, int64_t size);

// Parses `src` as the file registered in `file` (its name, base and size set
// by the caller), keeping every error: returns the tree, or null when the
// package clause could not be read or the parse gave up; every error found
// goes into `errors`, unsorted.
File* ParseInto(Arena& arena, SourceFile* file, std::string_view src, ErrorList* errors);

}  // namespace gosyntax
