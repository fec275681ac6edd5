// Kind names, the check that the node list describes each struct, and the
// source extent of nodes. A node begins with the first of its listed members
// that is present (a child, a list's first element, a position other than
// 0) and ends with the last such member (a child, a list's last element, or
// a position that it may end with); a child gives the extent in its turn. A
// few kinds begin or end otherwise, written out below.

#include "gosyntax/ast.h"

namespace gosyntax {

std::string_view KindName(NodeKind k) {
#define GOSYNTAX_KIND_NAME(cls, kind, members) #kind,
  static constexpr std::string_view kNames[] = {GOSYNTAX_KINDS(GOSYNTAX_KIND_NAME)};
#undef GOSYNTAX_KIND_NAME
  return kNames[static_cast<size_t>(k)];
}

namespace {

// ---- The list against the structs ----

// For each kind, a struct with the listed members in the listed order and
// the struct's own types: when every member lies where it lies in the
// kind's struct, and the two have the same size, the list names the
// struct's members in its order. (A member that the list leaves out can
// only go unnoticed in the padding before a pointer.)
#define GOSYNTAX_LAYOUT_MEMBER(field) decltype(Kind::field) field;
#define GOSYNTAX_LAYOUT_END(field, width) GOSYNTAX_LAYOUT_MEMBER(field)
#define GOSYNTAX_LAYOUT_NODE(cls, kind, members) \
  struct kind##Layout : Node {                   \
    using Kind = kind;                           \
    members                                      \
  };
GOSYNTAX_NODES(GOSYNTAX_LAYOUT_NODE, GOSYNTAX_LAYOUT_MEMBER, GOSYNTAX_LAYOUT_MEMBER,
               GOSYNTAX_LAYOUT_MEMBER, GOSYNTAX_LAYOUT_END, GOSYNTAX_LAYOUT_MEMBER,
               GOSYNTAX_LAYOUT_MEMBER, GOSYNTAX_LAYOUT_MEMBER, GOSYNTAX_LAYOUT_MEMBER,
               GOSYNTAX_NONE)
#undef GOSYNTAX_LAYOUT_NODE

// The structs derive from Node, so they are not standard-layout, and
// offsetof on them is conditionally supported; both compilers of the
// project support it for classes without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define GOSYNTAX_CHECK_MEMBER(field) \
  static_assert(offsetof(Kind, field) == offsetof(Layout, field), "listed out of order: " #field);
#define GOSYNTAX_CHECK_END(field, width) GOSYNTAX_CHECK_MEMBER(field)
#define GOSYNTAX_CHECK_NODE(cls, kind, members)                                  \
  struct kind##Check {                                                           \
    using Kind = kind;                                                           \
    using Layout = kind##Layout;                                                 \
    static_assert(sizeof(Kind) == sizeof(Layout), "members not listed: " #kind); \
    members                                                                      \
  };
GOSYNTAX_NODES(GOSYNTAX_CHECK_NODE, GOSYNTAX_CHECK_MEMBER, GOSYNTAX_CHECK_MEMBER,
               GOSYNTAX_CHECK_MEMBER, GOSYNTAX_CHECK_END, GOSYNTAX_CHECK_MEMBER,
               GOSYNTAX_CHECK_MEMBER, GOSYNTAX_CHECK_MEMBER, GOSYNTAX_CHECK_MEMBER, GOSYNTAX_NONE)
#undef GOSYNTAX_CHECK_NODE
#undef GOSYNTAX_CHECK_END
#undef GOSYNTAX_CHECK_MEMBER
#pragma GCC diagnostic pop
#undef GOSYNTAX_LAYOUT_END
#undef GOSYNTAX_LAYOUT_MEMBER

// ---- Extents ----

// Where an extent is found: a position, or a node whose extent gives it.
struct Bound {
  Pos pos = 0;
  const Node* node = nullptr;
};

// The first member of `n` that is present.
Bound FirstMember(const Node* n) {
#define GOSYNTAX_FIRST_CHILD(field) \
  if (x->field != nullptr) return {0, x->field};
#define GOSYNTAX_FIRST_LIST(field)           \
  for (const Node* child : x->field) {       \
    if (child != nullptr) return {0, child}; \
  }
#define GOSYNTAX_FIRST_POS(field) \
  if (x->field != 0) return {x->field, nullptr};
#define GOSYNTAX_FIRST_END(field, width) GOSYNTAX_FIRST_POS(field)
#define GOSYNTAX_FIRST_NODE(cls, kind, members)             \
  case NodeKind::kind: {                                    \
    [[maybe_unused]] auto* x = static_cast<const kind*>(n); \
    members break;                                          \
  }
  switch (n->kind) {
    GOSYNTAX_NODES(GOSYNTAX_FIRST_NODE, GOSYNTAX_FIRST_CHILD, GOSYNTAX_FIRST_LIST,
                   GOSYNTAX_FIRST_POS, GOSYNTAX_FIRST_END, GOSYNTAX_NONE, GOSYNTAX_NONE,
                   GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE)
  }
#undef GOSYNTAX_FIRST_NODE
#undef GOSYNTAX_FIRST_END
#undef GOSYNTAX_FIRST_POS
#undef GOSYNTAX_FIRST_LIST
#undef GOSYNTAX_FIRST_CHILD
  return {};
}

// The last member of `n` that is present and that `n` may end with.
Bound LastMember(const Node* n) {
  Bound last;
#define GOSYNTAX_LAST_CHILD(field) \
  if (x->field != nullptr) last = {0, x->field};
#define GOSYNTAX_LAST_LIST(field)              \
  for (uint32_t i = x->field.size; i-- > 0;) { \
    if (x->field[i] != nullptr) {              \
      last = {0, x->field[i]};                 \
      break;                                   \
    }                                          \
  }
#define GOSYNTAX_LAST_END(field, width) \
  if (x->field != 0) last = {x->field + (width), nullptr};
#define GOSYNTAX_LAST_NODE(cls, kind, members)              \
  case NodeKind::kind: {                                    \
    [[maybe_unused]] auto* x = static_cast<const kind*>(n); \
    members break;                                          \
  }
  switch (n->kind) {
    GOSYNTAX_NODES(GOSYNTAX_LAST_NODE, GOSYNTAX_LAST_CHILD, GOSYNTAX_LAST_LIST, GOSYNTAX_NONE,
                   GOSYNTAX_LAST_END, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE,
                   GOSYNTAX_NONE)
  }
#undef GOSYNTAX_LAST_NODE
#undef GOSYNTAX_LAST_END
#undef GOSYNTAX_LAST_LIST
#undef GOSYNTAX_LAST_CHILD
  return last;
}

}  // namespace

Pos NodePos(const Node* n) {
  while (n != nullptr) {
    switch (n->kind) {
      case NodeKind::FuncDecl:
        // "func", which the type holds, comes before the receiver.
        n = static_cast<const FuncDecl*>(n)->type;
        continue;
      default:
        break;
    }
    Bound first = FirstMember(n);
    if (first.node == nullptr) return first.pos;
    n = first.node;
  }
  return 0;
}

Pos NodeEnd(const Node* n) {
  while (n != nullptr) {
    // The kinds that end with a token whose length the list does not give.
    switch (n->kind) {
      case NodeKind::Ident: {
        auto* id = static_cast<const Ident*>(n);
        return id->name_pos + static_cast<Pos>(NameLength(id));
      }
      case NodeKind::BasicLit: {
        auto* b = static_cast<const BasicLit*>(n);
        return b->value_pos + static_cast<Pos>(b->value.size());
      }
      case NodeKind::EmptyStmt: {
        auto* e = static_cast<const EmptyStmt*>(n);
        return e->implicit ? e->semicolon : e->semicolon + 1;
      }
      case NodeKind::BranchStmt: {
        auto* b = static_cast<const BranchStmt*>(n);
        if (b->label == nullptr) return b->tok_pos + static_cast<Pos>(TokenName(b->tok).size());
        break;
      }
      default:
        break;
    }
    Bound last = LastMember(n);
    if (last.node == nullptr) return last.pos;
    n = last.node;
  }
  return 0;
}

}  // namespace gosyntax
