// Rendering of syntax nodes: one level of structure, the components of each
// kind in the order of its members in the node list (ast.h).

#include "gosyntax/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace gosyntax {
namespace {

constexpr std::string_view kNil = "<nil>";

// Token names, looked up once rather than per call.
constexpr auto kTokenNames = [] {
  std::array<std::string_view, static_cast<size_t>(Token::kCount)> names{};
  for (size_t i = 0; i < names.size(); i++) names[i] = TokenName(static_cast<Token>(i));
  return names;
}();

// Appends to a string through a cursor: each piece first makes room for its
// longest form, so that writing is plain stores.
class Writer {
 public:
  Writer(std::string& out, const SourceText& src, std::vector<Hole>* holes = nullptr)
      : out_(out), src_(src), holes_(holes) {
    size_t used = out_.size();
    out_.resize(used + kSlack);
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  ~Writer() { out_.resize(static_cast<size_t>(cur_ - out_.data())); }

  void Room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) >= n) return;
    size_t used = static_cast<size_t>(cur_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n + kSlack));
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  void Char(char c) {
    Room(1);
    *cur_++ = c;
  }
  void Text(std::string_view s) {
    Room(s.size());
    std::memcpy(cur_, s.data(), s.size());
    cur_ += s.size();
  }
  void Number(int64_t v) {
    Room(24);
    cur_ = std::to_chars(cur_, cur_ + 24, v).ptr;
  }
  void Position(Pos p) {
    size_t start = Used();
    Number(p);
    Mark(Hole::kPosition, start);
  }
  // A nested node: the name of an identifier, else the address.
  void Component(const Node* n) {
    if (n == nullptr) {
      Text(kNil);
    } else if (n->kind == NodeKind::Ident) {
      Text(NameOf(static_cast<const Ident*>(n), src_));
    } else {
      Room(20);
      size_t start = Used();
      *cur_++ = '0';
      *cur_++ = 'x';
      cur_ = std::to_chars(cur_, cur_ + 18, reinterpret_cast<uintptr_t>(n), 16).ptr;
      Mark(Hole::kAddress, start);
    }
  }
  void ListBody(List<gosyntax::Node> list) {
    Char('[');
    for (uint32_t i = 0; i < list.size; i++) {
      if (i > 0) Char(' ');
      Component(list[i]);
    }
    Char(']');
  }

 private:
  size_t Used() const { return static_cast<size_t>(cur_ - out_.data()); }
  // Notes the hole from `start` to the cursor.
  void Mark(Hole::Kind kind, size_t start) {
    if (holes_ == nullptr) return;
    holes_->push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(Used() - start), kind});
  }

  static constexpr size_t kSlack = 128;
  std::string& out_;
  const SourceText& src_;
  std::vector<Hole>* holes_;
  char* cur_;
  char* end_;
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

  Writer w_;
  bool first_ = true;
};

// A text member as the rendering shows it: a literal's text as kept, an
// identifier's name from the source.
std::string_view MemberText(const Text& text, const Node*, const SourceText&) {
  return text;
}
std::string_view MemberText(Name, const Node* n, const SourceText& src) {
  return NameOf(static_cast<const Ident*>(n), src);
}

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
  Writer w(out, src);
  w.ListBody(list);
}

}  // namespace gosyntax
