// Depth-first pre-order traversal of a syntax tree.
#pragma once

#include <functional>

#include "gosyntax/ast.h"

namespace gosyntax {

// Visits `root` and then, in the order of the standard Go tree walk, every
// node below it. `visit` returns whether to go on into the node's children.
// The walk keeps its own stack, one entry for each node on the way down, so
// it is safe at any nesting depth and takes no memory for the length of a
// list.
void Walk(const Node* root, const std::function<bool(const Node*)>& visit);

}  // namespace gosyntax
