// The tree walk keeps the nodes still to visit on an explicit stack: children
// are pushed last-first so that they come off in walk order.

#include "gosyntax/walk.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace gosyntax {

void Walk(Node* root, const std::function<bool(Node*)>& visit) {
  if (root == nullptr) return;
  std::vector<Node*> stack;
  stack.reserve(256);
  stack.push_back(root);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!visit(n)) continue;
    size_t first = stack.size();
    ForEachChild(n, [&](Node* child) { stack.push_back(child); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
}

}  // namespace gosyntax
