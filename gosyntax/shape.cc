// A shape is the tree written out in walk order, each node as its kind and
// the members that say what it is. A child that is present is written where
// the walk comes to it, after its parent, so each node notes which of its
// children are present and how long its lists are; read back, the bytes give
// the tree again, which is why equal bytes mean equal shapes.

#include "gosyntax/shape.h"

#include <cstdint>

#include "gosyntax/walk.h"

namespace gosyntax {
namespace {

// The first byte of a shape: whether there is a node at all. Both are below
// 0x20, so no shape is mistaken for a rendering.
constexpr char kAbsent = 1;
constexpr char kPresent = 2;

void PutSize(std::string& out, uint32_t n) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(n >> shift));
}

void PutText(std::string& out, std::string_view text) {
  PutSize(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

std::string_view MemberText(const Text& text, const Node*, const SourceText&) {
  return text;
}
std::string_view MemberText(Name, const Node* n, const SourceText& src) {
  return NameOf(static_cast<const Ident*>(n), src);
}

// The node's own part of the shape: its kind, which children are present,
// the sizes of its lists and the members that are not nodes or positions.
void PutNode(std::string& out, const Node* n, const SourceText& src) {
  out.push_back(static_cast<char>(n->kind));
#define GOSYNTAX_SHAPE_CHILD(field) out.push_back(x->field != nullptr);
#define GOSYNTAX_SHAPE_LIST(field) \
  PutSize(out, x->field.size);     \
  for (uint32_t i = 0; i < x->field.size; i++) out.push_back(x->field[i] != nullptr);
#define GOSYNTAX_SHAPE_TOKEN(field) out.push_back(static_cast<char>(x->field));
#define GOSYNTAX_SHAPE_FLAG(field) out.push_back(x->field);
#define GOSYNTAX_SHAPE_TEXT(field) PutText(out, MemberText(x->field, x, src));
#define GOSYNTAX_SHAPE_DIR(field) out.push_back(static_cast<char>(x->field));
#define GOSYNTAX_SHAPE_NODE(cls, kind, members)             \
  case NodeKind::kind: {                                    \
    [[maybe_unused]] auto* x = static_cast<const kind*>(n); \
    members break;                                          \
  }
  switch (n->kind) {
    GOSYNTAX_NODES(GOSYNTAX_SHAPE_NODE, GOSYNTAX_SHAPE_CHILD, GOSYNTAX_SHAPE_LIST, GOSYNTAX_NONE,
                   GOSYNTAX_NONE, GOSYNTAX_SHAPE_TOKEN, GOSYNTAX_SHAPE_FLAG, GOSYNTAX_SHAPE_TEXT,
                   GOSYNTAX_SHAPE_DIR, GOSYNTAX_NONE)
  }
#undef GOSYNTAX_SHAPE_NODE
#undef GOSYNTAX_SHAPE_DIR
#undef GOSYNTAX_SHAPE_TEXT
#undef GOSYNTAX_SHAPE_FLAG
#undef GOSYNTAX_SHAPE_TOKEN
#undef GOSYNTAX_SHAPE_LIST
#undef GOSYNTAX_SHAPE_CHILD
}

}  // namespace

void AppendShape(std::string& out, const Node* n, const SourceText& src) {
  if (n == nullptr) {
    out.push_back(kAbsent);
    return;
  }
  out.push_back(kPresent);
  // The walk only reads the tree; it hands out nodes as its visitors may
  // change them.
  Walk(const_cast<Node*>(n), [&](Node* node) {
    PutNode(out, node, src);
    return true;
  });
}

}  // namespace gosyntax
