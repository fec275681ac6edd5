// Helpers for the tests of gosyntax/: parse a source text as the tool does
// (FileBase), dump its expression nodes, find a node by its position.
#pragma once

#include <regex>
#include <string>
#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/parser.h"
#include "gosyntax/position.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"

namespace gosyntax::testing {

struct Parsed {
  Arena arena;
  std::string src;
  File* file = nullptr;
  std::string error;
  Pos base = 0;
};

// Parses `src` as file `name`, numbering positions as the driver does.
inline void ParseAs(Parsed& p, std::string_view src, std::string_view name = "x.go") {
  p.src = std::string(src);
  p.base = FileBase(p.src.size());
  p.file = ParseFile(p.arena, name, p.src, p.base, &p.error);
}

// Node addresses differ from run to run; compare them as the bare word 0x.
inline std::string MaskAddresses(const std::string& s) {
  static const std::regex kAddr("0x[0-9a-f]+");
  return std::regex_replace(s, kAddr, "0x");
}

// Line feeds and carriage returns as \n and \r, as the dump writes them.
inline std::string EscapeLineBreaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// The rendering of every expression node in walk order, one a line, with
// line breaks inside a rendering escaped; or "error: MESSAGE".
inline std::string DumpExprs(const Parsed& p) {
  if (p.file == nullptr) return "error: " + p.error + "\n";
  std::string out;
  Walk(p.file, [&](Node* n) {
    if (IsExpr(n->kind)) out += EscapeLineBreaks(Render(n)) + "\n";
    return true;
  });
  return out;
}

// The outermost expression node that starts at byte `offset`.
inline Node* ExprAt(const Parsed& p, size_t offset) {
  Pos want = p.base + static_cast<Pos>(offset);
  Node* found = nullptr;
  Walk(p.file, [&](Node* n) {
    if (found == nullptr && IsExpr(n->kind) && NodePos(n) == want) found = n;
    return found == nullptr;
  });
  return found;
}

}  // namespace gosyntax::testing
