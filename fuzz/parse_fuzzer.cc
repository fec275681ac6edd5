// Fuzzes the front end: any bytes go through the parse as the driver runs
// it, and a tree that comes out is walked with every node rendered and its
// extent taken, which must lie inside the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/parser.h"
#include "gosyntax/position.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  gosyntax::Arena arena;
  std::string error;
  const gosyntax::ParsedFile file = gosyntax::ParseFile(arena, "fuzz.go", src, &error);
  if (file.tree == nullptr) {
    if (error.empty()) __builtin_trap();  // a failed parse always says why
    return 0;
  }
  const gosyntax::Pos base = gosyntax::FileBase(size);
  const gosyntax::Pos eof = base + static_cast<gosyntax::Pos>(size);
  std::string out;
  gosyntax::Walk(file.tree, [&](const gosyntax::Node* n) {
    out.clear();
    gosyntax::RenderTo(out, n, file.source);
    if (out.empty()) __builtin_trap();
    gosyntax::Pos pos = gosyntax::NodePos(n), end = gosyntax::NodeEnd(n);
    if (pos < base || pos > end || end > eof) __builtin_trap();
    return true;
  });
  return 0;
}
