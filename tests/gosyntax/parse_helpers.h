// Helpers for the tests of gosyntax/: parse a source text as the tool does
// (FileBase), dump its expression nodes, find a node by its position.
#pragma once

#include <string>
#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/parser.h"
#include "gosyntax/position.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"
#include "tests/support/texts.h"

namespace gosyntax::testing {

struct Parsed {
  Arena arena;
  std::string src;
  const File* file = nullptr;
  std::string error;
  Pos base = 0;

  // The text the tree's names are read from.
  SourceText source() const { return {src, base}; }
};

// Parses `src` as file `name`, numbering positions as the driver does.
inline void ParseAs(Parsed& p, std::string_view src, std::string_view name = "x.go") {
  p.src = std::string(src);
  p.base = FileBase(p.src.size());
  p.file = ParseFile(p.arena, name, p.src, &p.error).tree;
}

// The rendering of every expression node in walk order, one a line, with
// line breaks inside a rendering escaped; or "error: MESSAGE".
inline std::string DumpExprs(const Parsed& p) {
  if (p.file == nullptr) return "error: " + p.error + "\n";
  std::string out;
  Walk(p.file, [&](const Node* n) {
    if (IsExpr(n->kind)) out += testsupport::EscapeLineBreaks(Render(n, p.source())) + "\n";
    return true;
  });
  return out;
}

// The outermost expression node that starts at byte `offset`.
inline const Node* ExprAt(const Parsed& p, size_t offset) {
  Pos want = p.base + static_cast<Pos>(offset);
  const Node* found = nullptr;
  Walk(p.file, [&](const Node* n) {
    if (found == nullptr && IsExpr(n->kind) && NodePos(n) == want) found = n;
    return found == nullptr;
  });
  return found;
}

}  // namespace gosyntax::testing
