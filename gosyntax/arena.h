// A bump allocator that owns every node of one file's tree. Nodes are plain
// data and are never destroyed one by one: the whole arena goes at once.
// What needs no more than 4-byte alignment (the nodes) is taken from blocks
// of its own, so that it leaves no gap before what needs 8 (lists' arrays).
//
// Blocks start at 64 KiB and each is twice the one before, so a file takes
// few of them whatever its size. A request larger than kLargeRequest (an
// array of over 2048 list elements, a long raw string with carriage
// returns) that does not fit the current block gets a block of its own, of
// its size, and the current block stays current, its rest kept for the
// small requests that follow. What that costs: one heap allocation per such
// request. A small request that does not fit the rest of the current block
// starts the next block, and that rest, less than kLargeRequest, is never
// used.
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
    Run& run = align <= 4 ? narrow_ : wide_;
    uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(run.next), align);
    if (p + size > reinterpret_cast<uintptr_t>(run.end)) [[unlikely]] {
      return AllocateInNewBlock(run, size, align);
    }
    run.next = reinterpret_cast<char*>(p + size);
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

  // Takes `block` of `size` bytes, filled elsewhere, as one of the arena's
  // blocks: it goes with the arena.
  void Adopt(std::unique_ptr<char[]> block, size_t size) {
    blocks_.push_back(std::move(block));
    reserved_ += size;
  }

  // Bytes handed out from blocks so far, for measurements.
  size_t BytesReserved() const { return reserved_; }

  static constexpr size_t kFirstBlock = 64 * 1024;
  // Above this, a request that needs a new block gets one of its own. A
  // quarter of the first block: a block switch then drops less than a
  // quarter of any block, while requests that large are rare (21 over the
  // 5,565 files of Go's own sources), so their own blocks cost nothing that
  // shows in a parse.
  static constexpr size_t kLargeRequest = kFirstBlock / 4;

 private:
  static uintptr_t AlignUp(uintptr_t p, size_t align) {
    return (p + align - 1) & ~(uintptr_t{align} - 1);
  }

  // The free part of the latest block of one alignment, and that block's
  // size; each new block is twice as large as the one before.
  struct Run {
    char* next = nullptr;
    char* end = nullptr;
    size_t block_size = 0;
  };

  [[gnu::noinline]] void* AllocateInNewBlock(Run& run, size_t size, size_t align) {
    if (size > kLargeRequest) {
      // A block of its own, which leaves the current one current.
      char* block = NewBlock(size + align - 1);
      return reinterpret_cast<void*>(AlignUp(reinterpret_cast<uintptr_t>(block), align));
    }
    size_t block_size = run.block_size == 0 ? kFirstBlock : run.block_size * 2;
    char* block = NewBlock(block_size);
    run.block_size = block_size;
    uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(block), align);
    run.next = reinterpret_cast<char*>(p + size);
    run.end = block + block_size;
    return reinterpret_cast<void*>(p);
  }

  char* NewBlock(size_t size) {
    blocks_.emplace_back(new char[size]);
    reserved_ += size;
    return blocks_.back().get();
  }

  // A small request, aligned at the start of a fresh block, always fits it.
  static_assert(kLargeRequest + alignof(std::max_align_t) <= kFirstBlock);
  std::vector<std::unique_ptr<char[]>> blocks_;
  Run narrow_;  // alignment of at most 4
  Run wide_;
  size_t reserved_ = 0;
};

}  // namespace gosyntax
