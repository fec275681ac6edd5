// The one text form of syntax nodes: an identifier gives its name; any other
// node gives "&{", its direct components separated by blanks, and "}", where
// a nested identifier shows its name, any other nested node its address
// ("0x" and lowercase hexadecimal), a position its number and an absent part
// "<nil>". Names are read from the source text that the tree was parsed from.
#pragma once

#include <string>

#include "gosyntax/ast.h"

namespace gosyntax {

// Top-level rendering of a node, or "<nil>" for null.
std::string Render(const Node* n, const SourceText& src);
void RenderTo(std::string& out, const Node* n, const SourceText& src);

// Top-level rendering of a list: "[", the elements' component renderings
// separated by blanks, "]".
void RenderListTo(std::string& out, List<Node> list, const SourceText& src);

template <class T>
void RenderListTo(std::string& out, List<T> list, const SourceText& src) {
  RenderListTo(out, AsNodes(list), src);
}

template <class T>
std::string RenderList(List<T> list, const SourceText& src) {
  std::string out;
  RenderListTo(out, list, src);
  return out;
}

}  // namespace gosyntax
