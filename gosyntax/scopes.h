// The limit on nested scopes that Go's identifier resolution applies after
// the parse.
#pragma once

#include "gosyntax/ast.h"
#include "gosyntax/token.h"

namespace gosyntax {

constexpr int kMaxScopeDepth = 1000;

// Visits the tree as Go's identifier resolution does and reports whether its
// scopes nest at most kMaxScopeDepth deep; if not, `*pos` is the position of
// the first scope beyond that.
bool CheckScopeDepth(const File* file, Pos* pos);

}  // namespace gosyntax
