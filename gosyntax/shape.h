// The shape of a syntax node: what it is, without where it stands. Two nodes
// have the same shape when they are of the same kind and their members are
// the same, member by member (names, literal texts, tokens, flags and
// directions), nested nodes compared by their own shapes; positions are not
// compared. So []*Foo written at two places, or parsed twice, has one shape,
// while []*Foo and []*Bar, or chan<- int and <-chan int, have two.
#pragma once

#include <string>

#include "gosyntax/ast.h"

namespace gosyntax {

// Appends the shape of `n` (null allowed) to `out` as bytes: two nodes have
// the same shape exactly when their bytes are equal. The bytes begin with a
// byte below 0x20, which no rendering begins with.
void AppendShape(std::string& out, const Node* n, const SourceText& src);

}  // namespace gosyntax
