// Helpers for the parser, walk and rendering tests: parse a source text as
// the tool does (FileBase) and dump its expression nodes.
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

// The rendering of every expression node in walk order, one a line, with
// line breaks inside a rendering escaped; or "error: MESSAGE".
inline std::string DumpExprs(const Parsed& p) {
  if (p.file == nullptr) return "error: " + p.error + "\n";
  std::string out;
  Walk(p.file, [&](Node* n) {
    if (!IsExpr(n->kind)) return true;
    std::string r = Render(n);
    for (char c : r) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
    out += '\n';
    return true;
  });
  return out;
}

// The outermost expression node that starts at byte `offset`.
inline Node* ExprAt(const Parsed& p, size_t offset) {
  Pos want = p.base + static_cast<Pos>(offset);
  Node* found = nullptr;
  Walk(p.file, [&](Node* n) {
    if (found != nullptr) return false;
    if (IsExpr(n->kind)) {
      // The start of an expression is the start of its leftmost part.
      Node* m = n;
      Pos pos = 0;
      for (;;) {
        switch (m->kind) {
          case NodeKind::Ident:
            pos = static_cast<Ident*>(m)->name_pos;
            break;
          case NodeKind::BasicLit:
            pos = static_cast<BasicLit*>(m)->value_pos;
            break;
          case NodeKind::SelectorExpr:
            m = static_cast<SelectorExpr*>(m)->x;
            continue;
          case NodeKind::IndexExpr:
            m = static_cast<IndexExpr*>(m)->x;
            continue;
          case NodeKind::IndexListExpr:
            m = static_cast<IndexListExpr*>(m)->x;
            continue;
          case NodeKind::SliceExpr:
            m = static_cast<SliceExpr*>(m)->x;
            continue;
          case NodeKind::TypeAssertExpr:
            m = static_cast<TypeAssertExpr*>(m)->x;
            continue;
          case NodeKind::CallExpr:
            m = static_cast<CallExpr*>(m)->fun;
            continue;
          case NodeKind::BinaryExpr:
            m = static_cast<BinaryExpr*>(m)->x;
            continue;
          case NodeKind::KeyValueExpr:
            m = static_cast<KeyValueExpr*>(m)->key;
            continue;
          case NodeKind::FuncLit:
            m = static_cast<FuncLit*>(m)->type;
            continue;
          case NodeKind::CompositeLit: {
            auto* c = static_cast<CompositeLit*>(m);
            if (c->type == nullptr) {
              pos = c->lbrace;
              break;
            }
            m = c->type;
            continue;
          }
          case NodeKind::StarExpr:
            pos = static_cast<StarExpr*>(m)->star;
            break;
          case NodeKind::UnaryExpr:
            pos = static_cast<UnaryExpr*>(m)->op_pos;
            break;
          case NodeKind::ParenExpr:
            pos = static_cast<ParenExpr*>(m)->lparen;
            break;
          case NodeKind::ArrayType:
            pos = static_cast<ArrayType*>(m)->lbrack;
            break;
          case NodeKind::StructType:
            pos = static_cast<StructType*>(m)->struct_pos;
            break;
          case NodeKind::FuncType:
            pos = static_cast<FuncType*>(m)->func;
            break;
          case NodeKind::InterfaceType:
            pos = static_cast<InterfaceType*>(m)->interface;
            break;
          case NodeKind::MapType:
            pos = static_cast<MapType*>(m)->map;
            break;
          case NodeKind::ChanType:
            pos = static_cast<ChanType*>(m)->begin;
            break;
          case NodeKind::Ellipsis:
            pos = static_cast<Ellipsis*>(m)->ellipsis;
            break;
          case NodeKind::BadExpr:
            pos = static_cast<BadExpr*>(m)->from;
            break;
          default:
            break;
        }
        break;
      }
      if (pos == want) {
        found = n;
        return false;
      }
    }
    return true;
  });
  return found;
}

}  // namespace gosyntax::testing
