// The one text form of syntax nodes: an identifier gives its name; any other
// node gives "&{", its direct components separated by blanks, and "}", where
// a nested identifier shows its name, any other nested node its address
// ("0x" and lowercase hexadecimal), a position its number and an absent part
// "<nil>". Names are read from the source text that the tree was parsed from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gosyntax/ast.h"

namespace gosyntax {

// A stretch of a rendering that says where a node stands rather than what it
// is: a position's number, or a nested node's address. Two renderings of the
// same type written at two places, or parsed twice, differ only there.
struct Hole {
  enum Kind : uint8_t { kPosition, kAddress };
  uint32_t at = 0;  // where it starts in the rendering
  uint32_t size = 0;
  Kind kind = kPosition;

  friend bool operator==(const Hole&, const Hole&) = default;
};

// Top-level rendering of a node, or "<nil>" for null. With `holes`, the
// holes of what is appended to `out` are appended to `*holes`, at their
// places in `out`.
std::string Render(const Node* n, const SourceText& src);
void RenderTo(std::string& out, const Node* n, const SourceText& src,
              std::vector<Hole>* holes = nullptr);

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
