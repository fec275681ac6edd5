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
  static constexpr std::string_view kNames[] = {GOSYNTAX_NODES(GOSYNTAX_KIND_NAME)};
#undef GOSYNTAX_KIND_NAME
  return kNames[static_cast<size_t>(k)];
}

namespace {

// ---- The list against the structs ----

template <class T>
inline constexpr bool kIsChild = false;
template <class T>
inline constexpr bool kIsChild<Child<T>> = true;
template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<List<T>> = true;

// Whether a field of type T can be a member of `category`.
template <class T>
constexpr bool HoldsCategory(MemberCategory category) {
  switch (category) {
    case MemberCategory::kChild:
      return kIsChild<T>;
    case MemberCategory::kList:
      return kIsList<T>;
    case MemberCategory::kPos:
    case MemberCategory::kEnd:
      return std::is_same_v<T, Pos32>;
    case MemberCategory::kToken:
      return std::is_same_v<T, Token>;
    case MemberCategory::kFlag:
      return std::is_same_v<T, bool>;
    case MemberCategory::kText:
      return std::is_same_v<T, Text> || std::is_same_v<T, Name>;
    case MemberCategory::kDir:
      return std::is_same_v<T, uint8_t>;
    case MemberCategory::kAbsent:
      return false;
  }
  return false;
}

template <class K, class T>
T FieldType(T K::*);

constexpr size_t AlignUp(size_t n, size_t align) {
  return (n + align - 1) / align * align;
}

// Whether the members listed for kind K are the fields of its struct, in
// their order, each of its category's type: each listed field lies where the
// one before ends, at the next offset that its alignment allows (the first
// after the Node they derive from), and the struct ends where the last one
// does, up to its own alignment. A field that the list leaves out can only
// go unnoticed in the padding before a field of wider alignment.
template <class K>
constexpr bool ListedAsDeclared() {
  size_t end = sizeof(Node);
  bool as_declared = true;
  Members<K>::Each([&](auto member) {
    if constexpr (member.category != MemberCategory::kAbsent) {
      using T = decltype(FieldType(member.field));
      size_t at = AlignUp(end, alignof(T));
      as_declared = as_declared && member.offset == at && HoldsCategory<T>(member.category);
      end = at + sizeof(T);
    }
  });
  return as_declared && AlignUp(end, alignof(K)) == sizeof(K);
}

#define GOSYNTAX_CHECK_KIND(cls, kind, members) \
  static_assert(ListedAsDeclared<kind>(),       \
                "the node list does not give the fields of " #kind " in order, by category");
GOSYNTAX_NODES(GOSYNTAX_CHECK_KIND)
#undef GOSYNTAX_CHECK_KIND

// ---- Extents ----

// Where an extent is found: a position, or a node whose extent gives it.
struct Bound {
  Pos pos = 0;
  const Node* node = nullptr;
};

// The first member of `n` that is present.
Bound FirstMember(const Node* n) {
  auto per_kind = [](const auto* x) __attribute__((always_inline)) {
    Bound first;
    ForEachMember(x, [&](auto member, const auto& value) {
      if constexpr (member.category == MemberCategory::kChild) {
        if (value != nullptr) first.node = value;
      } else if constexpr (member.category == MemberCategory::kList) {
        for (const Node* child : value) {
          if (child != nullptr) {
            first.node = child;
            break;
          }
        }
      } else if constexpr (member.category == MemberCategory::kPos ||
                           member.category == MemberCategory::kEnd) {
        if (value != 0) first.pos = value;
      }
      return first.node != nullptr || first.pos != 0;
    });
    return first;
  };
  return VisitNode(n, per_kind);
}

// The last member of `n` that is present and that `n` may end with.
Bound LastMember(const Node* n) {
  auto per_kind = [](const auto* x) __attribute__((always_inline)) {
    Bound last;
    ForEachMember(x, [&](auto member, const auto& value) {
      if constexpr (member.category == MemberCategory::kChild) {
        if (value != nullptr) last = {0, value};
      } else if constexpr (member.category == MemberCategory::kList) {
        for (uint32_t i = value.size; i-- > 0;) {
          if (value[i] != nullptr) {
            last = {0, value[i]};
            break;
          }
        }
      } else if constexpr (member.category == MemberCategory::kEnd) {
        if (value != 0) last = {value + member.width, nullptr};
      }
    });
    return last;
  };
  return VisitNode(n, per_kind);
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
