// Making the nodes and lists of one file's tree in its arena. The elements
// of a list are gathered on a stack shared by all lists being built, since
// the parser learns a list's length only at its end; a ListBuilder owns the
// part of the stack above where it started, so that every list is finished
// (or dropped) where it was begun, also when the parse is abandoned.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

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

  template <class T>
  List<T> ListOf(T* one) {
    List<T> list;
    list.one = one;
    list.size = 1;
    return list;
  }

 private:
  template <class T>
  friend class ListBuilder;

  // Twice the room; only what is copied over is touched, so the part of a
  // large stack not yet used takes no memory.
  [[gnu::noinline]] void GrowStack() {
    std::unique_ptr<Node*[]> larger(new Node*[stack_room_ * 2]);
    std::copy(stack_.get(), stack_.get() + stack_size_, larger.get());
    stack_ = std::move(larger);
    stack_room_ *= 2;
  }

  Arena& arena_;
  size_t stack_room_ = 512;
  std::unique_ptr<Node* []> stack_ { new Node*[stack_room_] };
  size_t stack_size_ = 0;
};

// One list being built: elements pushed in order, then the list. A builder
// is open from its start to its Finish, or to its end, which drops the
// elements of a list left unfinished (a parse that gives up). Lists are
// built one inside another as the productions nest, and elements go to the
// builder begun last among those still open.
template <class T>
class ListBuilder {
 public:
  explicit ListBuilder(TreeBuilder& tree) : tree_(tree), start_(tree.stack_size_) {}
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;
  ~ListBuilder() {
    if (open_) tree_.stack_size_ = start_;
  }

  [[gnu::always_inline]] void Push(T* n) {
    assert(open_ && tree_.stack_size_ >= start_);
    if (tree_.stack_size_ == tree_.stack_room_) tree_.GrowStack();
    tree_.stack_[tree_.stack_size_++] = n;
  }

  size_t size() const { return tree_.stack_size_ - start_; }

  // The list of the elements pushed, in the arena; the builder is closed.
  [[gnu::always_inline]] List<T> Finish() {
    assert(open_);
    List<T> list;
    size_t n = size();
    Node* const* from = tree_.stack_.get() + start_;
    if (n == 1) {
      list.one = static_cast<T*>(from[0]);
    } else if (n > 1) {
      list.items = tree_.arena_.template NewArray<T*>(n);
      for (size_t i = 0; i < n; i++) list.items[i] = static_cast<T*>(from[i]);
    }
    list.size = static_cast<uint32_t>(n);
    tree_.stack_size_ = start_;
    open_ = false;
    return list;
  }

 private:
  TreeBuilder& tree_;
  size_t start_;
  bool open_ = true;
};

}  // namespace gosyntax
