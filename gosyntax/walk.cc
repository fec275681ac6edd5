// The tree walk keeps one frame for each node on the way down: the node and
// how far its children have been visited. Memory goes with the depth of the
// tree, not with the length of its lists (a file of a million declarations
// keeps one frame for the file).

#include "gosyntax/walk.h"

#include <cstdint>
#include <vector>

namespace gosyntax {
namespace {

// How far the children of a node have been visited: the listed member, and
// the element when the member is a list.
struct Cursor {
  uint32_t member = 0;
  uint32_t element = 0;
};

// The next child of `n` from `at` in walk order, `at` moved past it; null
// when none is left. The children are numbered in list order; each one
// handles the cursor only when it stands at that child, then passes it on.
// It is inlined into the walk's loop: as a call, walking and rendering the
// standard library's files took 9% more instructions.
[[gnu::always_inline]] inline const Node* NextChild(const Node* n, Cursor* at) {
  auto per_kind = [at](const auto* x) __attribute__((always_inline)) {
    const Node* next = nullptr;
    uint32_t member = 0;
    ForEachMember(x, [&](auto m, const auto& value) {
      if constexpr (m.category == MemberCategory::kChild) {
        if (at->member == member) {
          at->member++;
          if (value != nullptr) {
            next = value;
            return true;
          }
        }
        member++;
      } else if constexpr (m.category == MemberCategory::kList) {
        if (at->member == member) {
          while (at->element < value.size) {
            next = value[at->element++];
            if (next != nullptr) return true;
          }
          at->member++;
          at->element = 0;
        }
        member++;
      }
      return false;
    });
    return next;
  };
  return VisitNode(n, per_kind);
}

struct Frame {
  const Node* node;
  Cursor at;
};

}  // namespace

void Walk(const Node* root, const std::function<bool(const Node*)>& visit) {
  if (root == nullptr || !visit(root)) return;
  std::vector<Frame> stack;
  stack.reserve(64);
  stack.push_back({root, {}});
  while (!stack.empty()) {
    const Node* child = NextChild(stack.back().node, &stack.back().at);
    if (child == nullptr) {
      stack.pop_back();
    } else if (visit(child)) {
      stack.push_back({child, {}});
    }
  }
}

}  // namespace gosyntax
