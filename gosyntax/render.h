// The one text form of syntax nodes: an identifier gives its name; any other
// node gives "&{", its direct components separated by blanks, and "}", where
// a nested identifier shows its name, any other nested node its address
// ("0x" and lowercase hexadecimal), a position its number and an absent part
// "<nil>".
#pragma once

#include <string>

#include "gosyntax/ast.h"

namespace gosyntax {

// Top-level rendering of a node, or "<nil>" for null.
std::string Render(const Node* n);
void RenderTo(std::string& out, const Node* n);

// Top-level rendering of a list: "[", the elements' component renderings
// separated by blanks, "]".
void RenderListTo(std::string& out, List<Node> list);

template <class T>
void RenderListTo(std::string& out, List<T> list) {
  RenderListTo(out, AsNodes(list));
}

template <class T>
std::string RenderList(List<T> list) {
  std::string out;
  RenderListTo(out, list);
  return out;
}

}  // namespace gosyntax
