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
// when none is left. The members are numbered in list order; each one
// handles the cursor only when it stands at that member, then passes it on.
const Node* NextChild(const Node* n, Cursor* at) {
  uint32_t member = 0;
#define GOSYNTAX_NEXT_CHILD(field)            \
  if (at->member == member) {                 \
    at->member++;                             \
    if (x->field != nullptr) return x->field; \
  }                                           \
  member++;
#define GOSYNTAX_NEXT_LIST(field)                  \
  if (at->member == member) {                      \
    while (at->element < x->field.size) {          \
      const Node* child = x->field[at->element++]; \
      if (child != nullptr) return child;          \
    }                                              \
    at->member++;                                  \
    at->element = 0;                               \
  }                                                \
  member++;
#define GOSYNTAX_NEXT_NODE(cls, kind, members)              \
  case NodeKind::kind: {                                    \
    [[maybe_unused]] auto* x = static_cast<const kind*>(n); \
    members break;                                          \
  }
  switch (n->kind) {
    GOSYNTAX_NODES(GOSYNTAX_NEXT_NODE, GOSYNTAX_NEXT_CHILD, GOSYNTAX_NEXT_LIST, GOSYNTAX_NONE,
                   GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE,
                   GOSYNTAX_NONE)
  }
#undef GOSYNTAX_NEXT_NODE
#undef GOSYNTAX_NEXT_LIST
#undef GOSYNTAX_NEXT_CHILD
  return nullptr;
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
