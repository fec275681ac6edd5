// A bump allocator that owns every node of one file's tree. Nodes are plain
// data and are never destroyed one by one: the whole arena goes at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace gosyntax {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // `size` bytes aligned to `align` (a power of two). The common case, room
  // left in the current block, is a few instructions where it is called (a
  // parse allocates millions of nodes); a new block is taken out of line.
  [[gnu::always_inline]] void* Allocate(size_t size, size_t align) {
    uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(next_), align);
    if (p + size > reinterpret_cast<uintptr_t>(end_)) [[unlikely]] {
      return AllocateInNewBlock(size, align);
    }
    next_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  // Allocates a value-initialised T (all fields zero unless T says otherwise).
  template <class T, class... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  template <class T>
  T* NewArray(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(Allocate(sizeof(T) * (n == 0 ? 1 : n), alignof(T)));
  }

  // Bytes handed out from blocks so far, for measurements.
  size_t BytesReserved() const { return reserved_; }

 private:
  static uintptr_t AlignUp(uintptr_t p, size_t align) {
    return (p + align - 1) & ~(uintptr_t{align} - 1);
  }

  [[gnu::noinline]] void* AllocateInNewBlock(size_t size, size_t align) {
    Grow(size + align);
    uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(next_), align);
    next_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  void Grow(size_t at_least) {
    size_t size = blocks_.empty() ? kFirstBlock : block_size_ * 2;
    if (size < at_least) size = at_least;
    block_size_ = size;
    blocks_.emplace_back(new char[size]);
    next_ = blocks_.back().get();
    end_ = next_ + size;
    reserved_ += size;
  }

  static constexpr size_t kFirstBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t block_size_ = 0;
  size_t reserved_ = 0;
};

}  // namespace gosyntax
