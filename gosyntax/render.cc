// Rendering of syntax nodes: one level of structure, the components of each
// kind in the order of its members in the node list (ast.h).

#include "gosyntax/render.h"

#include <array>
#include <cstdint>

#include "gosyntax/writer.h"

namespace gosyntax {
namespace {

constexpr std::string_view kNil = "<nil>";

// Token names, looked up once rather than per call.
constexpr auto kTokenNames = [] {
  std::array<std::string_view, static_cast<size_t>(Token::kCount)> names{};
  for (size_t i = 0; i < names.size(); i++) names[i] = TokenName(static_cast<Token>(i));
  return names;
}();

// The component renderings (a nested node, a position, a list) written
// through a cursor, and the holes among them noted.
class ComponentWriter {
 public:
  ComponentWriter(std::string& out, const SourceText& src, std::vector<Hole>* holes = nullptr)
      : w_(out), src_(src), holes_(holes) {}

  void Char(char c) { w_.Char(c); }
  void Text(std::string_view s) { w_.Bytes(s); }
  void Number(int64_t v) { w_.Decimal(v); }
  void Position(Pos p) {
    size_t start = w_.Used();
    w_.Decimal(p);
    Mark(Hole::kPosition, start);
  }
  // A nested node: the name of an identifier, else the address.
  void Component(const Node* n) {
    if (n == nullptr) {
      w_.Bytes(kNil);
    } else if (n->kind == NodeKind::Ident) {
      w_.Bytes(NameOf(static_cast<const Ident*>(n), src_));
    } else {
      size_t start = w_.Used();
      w_.Bytes("0x");
      w_.Hex(reinterpret_cast<uintptr_t>(n));
      Mark(Hole::kAddress, start);
    }
  }
  void ListBody(List<gosyntax::Node> list) {
    w_.Char('[');
    for (uint32_t i = 0; i < list.size; i++) {
      if (i > 0) w_.Char(' ');
      Component(list[i]);
    }
    w_.Char(']');
  }

 private:
  // Notes the hole from `start` to the cursor.
  void Mark(Hole::Kind kind, size_t start) {
    if (holes_ == nullptr) return;
    holes_->push_back(
        {static_cast<uint32_t>(start), static_cast<uint32_t>(w_.Used() - start), kind});
  }

  Writer w_;
  const SourceText& src_;
  std::vector<Hole>* holes_;
};

class Components {
 public:
  Components(std::string& out, const SourceText& src, std::vector<Hole>* holes)
      : w_(out, src, holes) {
    w_.Text("&{");
  }
  ~Components() { w_.Char('}'); }

  void Node(const gosyntax::Node* n) {
    Sep();
    w_.Component(n);
  }
  void Pos(gosyntax::Pos p) {
    Sep();
    w_.Position(p);
  }
  // A channel's direction: a number too, but one that says what the type is.
  void Dir(uint8_t d) {
    Sep();
    w_.Number(d);
  }
  void Tok(Token t) {
    Sep();
    w_.Text(kTokenNames[static_cast<size_t>(t)]);
  }
  void Bool(bool b) {
    Sep();
    w_.Text(b ? std::string_view("true") : std::string_view("false"));
  }
  void Text(std::string_view s) {
    Sep();
    w_.Text(s);
  }
  void Absent() { Text(kNil); }
  template <class T>
  void List(gosyntax::List<T> list) {
    Sep();
    w_.ListBody(AsNodes(list));
  }

 private:
  void Sep() {
    if (!first_) w_.Char(' ');
    first_ = false;
  }

  ComponentWriter w_;
  bool first_ = true;
};

// The struct form: every listed member of the kind in order. An identifier
// renders as its name instead (RenderTo).
void RenderStruct(std::string& out, const Node* n, const SourceText& src,
                  std::vector<Hole>* holes) {
  Components c(out, src, holes);
  auto per_kind = [&](const auto* x) __attribute__((always_inline)) {
    ForEachMember(x, [&](auto member, const auto& value) {
      using enum MemberCategory;
      if constexpr (member.category == kChild) {
        c.Node(value);
      } else if constexpr (member.category == kList) {
        c.List(value);
      } else if constexpr (member.category == kPos || member.category == kEnd) {
        c.Pos(value);
      } else if constexpr (member.category == kDir) {
        c.Dir(value);
      } else if constexpr (member.category == kToken) {
        c.Tok(value);
      } else if constexpr (member.category == kFlag) {
        c.Bool(value);
      } else if constexpr (member.category == kText) {
        c.Text(MemberText(value, x, src));
      } else {
        static_assert(member.category == kAbsent, "a category that renders as nothing");
        c.Absent();
      }
    });
  };
  VisitNode(n, per_kind);
}

}  // namespace

void RenderTo(std::string& out, const Node* n, const SourceText& src, std::vector<Hole>* holes) {
  if (n == nullptr) {
    out += kNil;
  } else if (n->kind == NodeKind::Ident) {
    out += NameOf(static_cast<const Ident*>(n), src);
  } else {
    RenderStruct(out, n, src, holes);
  }
}

std::string Render(const Node* n, const SourceText& src) {
  std::string out;
  RenderTo(out, n, src);
  return out;
}

void RenderListTo(std::string& out, List<Node> list, const SourceText& src) {
  ComponentWriter w(out, src);
  w.ListBody(list);
}

}  // namespace gosyntax
