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

  static constexpr size_t kFirstStackRoom = 512;

  // Twice the room; only what is copied over is touched, so the part of a
  // large stack not yet used takes no memory.
  [[gnu::noinline]] void GrowStack() {
    std::unique_ptr<char[]> larger(new char[stack_room_ * 2 * sizeof(Node*)]);
    Node** to = reinterpret_cast<Node**>(larger.get());
    std::copy(stack_, stack_ + stack_size_, to);
    stack_block_ = std::move(larger);
    stack_ = to;
    stack_room_ *= 2;
  }

  // Hands the stack's storage to the arena, where the elements from `start`
  // on stay as the array of a long list, rather than being copied into the
  // arena beside it; a new stack takes the elements below `start`.
  [[gnu::noinline]] Node** GiveStackFrom(size_t start) {
    Node** kept = stack_ + start;
    size_t room = std::max(kFirstStackRoom, start * 2);
    std::unique_ptr<char[]> fresh(new char[room * sizeof(Node*)]);
    Node** to = reinterpret_cast<Node**>(fresh.get());
    std::copy(stack_, stack_ + start, to);
    arena_.Adopt(std::move(stack_block_), stack_room_ * sizeof(Node*));
    stack_block_ = std::move(fresh);
    stack_ = to;
    stack_room_ = room;
    stack_size_ = start;
    return kept;
  }

  Arena& arena_;
  // The elements of the lists being built, in storage that the arena can
  // take over as a block of its own.
  std::unique_ptr<char[]> stack_block_{new char[kFirstStackRoom * sizeof(Node*)]};
  Node** stack_ = reinterpret_cast<Node**>(stack_block_.get());
  size_t stack_room_ = kFirstStackRoom;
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
    Node* const* from = tree_.stack_ + start_;
    if (n == 1) {
      list.one = static_cast<T*>(from[0]);
    } else if (n >= kLongList) {
      list.items = reinterpret_cast<T**>(tree_.GiveStackFrom(start_));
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
  // A list this long keeps the stack's storage as its array (GiveStackFrom).
  static constexpr size_t kLongList = size_t{1} << 16;

  TreeBuilder& tree_;
  size_t start_;
  bool open_ = true;
};

}  // namespace gosyntax
