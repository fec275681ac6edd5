// A shape is the tree written out node by node, each node as its kind and
// the members that say what it is, followed by its children's subtrees, the
// last child's first. Each node notes which of its children are present and
// how long its lists are, so read back, the bytes give the tree again, which
// is why equal bytes mean equal shapes.
//
// A record field's type is a node or three, whose shape the record-type pass
// takes for each field that has one: written through the general walk and a
// byte at a time, it cost some 800 instructions a field. So the bytes go
// through a cursor (writer.h), as the renderer's do, and the nodes still to
// write start on the stack; without recursion any depth is safe.

#include "gosyntax/shape.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "gosyntax/writer.h"

namespace gosyntax {
namespace {

// The first byte of a shape: whether there is a node at all. Both are below
// 0x20, so no shape is mistaken for a rendering.
constexpr char kAbsent = 1;
constexpr char kPresent = 2;

// A text as its length and its bytes, so that where it ends is known.
void PutText(Writer& w, std::string_view text) {
  w.Uint32(static_cast<uint32_t>(text.size()));
  w.Bytes(text);
}

// The node's own part of the shape: its kind, which children are present,
// the sizes of its lists and the members that are not nodes or positions.
void PutNode(Writer& w, const Node* n, const SourceText& src) {
  w.Char(static_cast<char>(n->kind));
  auto per_kind = [&](const auto* x) __attribute__((always_inline)) {
    ForEachMember(x, [&](auto member, const auto& value) {
      using enum MemberCategory;
      if constexpr (member.category == kChild) {
        w.Char(value != nullptr);
      } else if constexpr (member.category == kList) {
        w.Uint32(value.size);
        for (uint32_t i = 0; i < value.size; i++) w.Char(value[i] != nullptr);
      } else if constexpr (member.category == kToken || member.category == kDir) {
        w.Char(static_cast<char>(value));
      } else if constexpr (member.category == kFlag) {
        w.Char(value);
      } else if constexpr (member.category == kText) {
        PutText(w, MemberText(value, x, src));
      }
      // Positions, and the members that the tree does not keep, say nothing
      // of what the node is.
    });
  };
  VisitNode(n, per_kind);
}

// A stack of nodes that starts in place and goes on in the heap past its
// first kInPlace nodes; the heap part is always the top.
class Pending {
 public:
  bool Empty() const { return count_ == 0 && more_.empty(); }
  void Push(const Node* n) {
    if (count_ < kInPlace) {
      in_place_[count_++] = n;
    } else {
      more_.push_back(n);
    }
  }
  const Node* Pop() {
    if (more_.empty()) return in_place_[--count_];
    const Node* n = more_.back();
    more_.pop_back();
    return n;
  }

 private:
  static constexpr size_t kInPlace = 16;
  const Node* in_place_[kInPlace];
  size_t count_ = 0;
  std::vector<const Node*> more_;
};

}  // namespace

void AppendShape(std::string& out, const Node* n, const SourceText& src) {
  Writer w(out);
  if (n == nullptr) {
    w.Char(kAbsent);
    return;
  }
  w.Char(kPresent);
  Pending pending;
  pending.Push(n);
  while (!pending.Empty()) {
    const Node* node = pending.Pop();
    PutNode(w, node, src);
    ForEachChild(node, [&](const Node* child) { pending.Push(child); });
  }
}

}  // namespace gosyntax
