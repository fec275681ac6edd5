// Making the nodes and lists of one file's tree in its arena. The elements
// of a list are gathered on a stack shared by all lists being built, since
// the parser learns a list's length only at its end; a ListBuilder owns the
// part of the stack above where it started, so that every list is finished
// (or dropped) where it was begun, also when the parse is abandoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"

namespace gosyntax {

class TreeBuilder {
 public:
  explicit TreeBuilder(Arena& arena) : arena_(arena) {}
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // A node of kind T, every member zero.
  template <class T>
  T* New() {
    T* n = arena_.New<T>();
    n->kind = KindOf<T>::value;
    return n;
  }

  // Room for `n` elements of a list (at least one).
  template <class T>
  T** NewItems(size_t n) {
    return arena_.NewArray<T*>(n);
  }

  template <class T>
  List<T> ListOf(T* one) {
    List<T> list;
    list.items = NewItems<T>(1);
    list.items[0] = one;
    list.size = 1;
    return list;
  }

 private:
  template <class T>
  friend class ListBuilder;

  [[gnu::noinline]] void GrowStack() { stack_.resize(stack_.size() * 2); }

  Arena& arena_;
  std::vector<Node*> stack_ = std::vector<Node*>(512);
  size_t stack_size_ = 0;
};

// One list being built: elements pushed in order, then the list. Lists are
// built one inside another as the productions nest: a builder takes
// elements only while no builder begun after it is still open.
template <class T>
class ListBuilder {
 public:
  explicit ListBuilder(TreeBuilder& tree) : tree_(tree), start_(tree.stack_size_) {}
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;
  // A list that was not finished is dropped.
  ~ListBuilder() { tree_.stack_size_ = start_; }

  [[gnu::always_inline]] void Push(T* n) {
    if (tree_.stack_size_ == tree_.stack_.size()) tree_.GrowStack();
    tree_.stack_[tree_.stack_size_++] = n;
  }

  size_t size() const { return tree_.stack_size_ - start_; }

  // The list of the elements pushed so far, in the arena; the builder is
  // empty again.
  [[gnu::always_inline]] List<T> Finish() {
    List<T> list;
    size_t n = size();
    if (n > 0) {
      list.items = tree_.NewItems<T>(n);
      Node* const* from = tree_.stack_.data() + start_;
      for (size_t i = 0; i < n; i++) list.items[i] = static_cast<T*>(from[i]);
      list.size = static_cast<uint32_t>(n);
    }
    tree_.stack_size_ = start_;
    return list;
  }

 private:
  TreeBuilder& tree_;
  size_t start_;
};

}  // namespace gosyntax
