// The limit on nested scopes that Go's identifier resolution applies after
// the parse.
#pragma once

#include <cstdint>

#include "gosyntax/ast.h"
#include "gosyntax/token.h"

namespace gosyntax {

// How deep the scopes of a tree may nest at most, from how deep the parse
// nested (`nest_level`) and the most generic type declarations in one group
// (`generic_group`): a tree within kLimits.scope_depth needs no check.
int64_t ScopeDepthBound(int nest_level, int generic_group);

// Visits the tree as Go's identifier resolution does and reports whether its
// scopes nest at most kLimits.scope_depth deep; if not, `*pos` is the
// position of the first scope beyond that.
bool CheckScopeDepth(const File* file, Pos* pos);

}  // namespace gosyntax
