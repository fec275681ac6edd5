// Text that stays as it was written. Each text is copied in once and never
// written again, and the memory goes back to the system when the store
// ends, not to the heap for reuse. So a pipe may hold such bytes by
// reference (vmsplice) for as long as its reader takes: no later write of
// ours, to this store or to memory that the heap hands out again, can
// change them.
//
// Every copy goes to memory fresh from the system, which is worth it only
// where the blocks are huge pages: one fault brings in a whole block, where
// page by page the faults cost about as much as copying the bytes into a
// pipe.
//
// Only a store or a string literal makes SealedBytes, the bytes that the
// output lends, so a line of heap bytes cannot be lent by mistake.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace updater {

class SealedText;

// Bytes that stay as they are for good: a copy that a SealedText keeps, or a
// string literal.
class SealedBytes {
 public:
  template <size_t N>
  consteval SealedBytes(const char (&literal)[N]) : bytes_(literal, N - 1) {}

  std::string_view view() const { return bytes_; }
  // The first `n` bytes, which stay as they are as the rest does.
  SealedBytes Prefix(size_t n) const { return SealedBytes(bytes_.substr(0, n)); }

 private:
  friend class SealedText;
  explicit SealedBytes(std::string_view bytes) : bytes_(bytes) {}

  std::string_view bytes_;
};

class SealedText {
 public:
  SealedText() = default;
  SealedText(SealedText&& other) noexcept;
  SealedText& operator=(SealedText&& other) noexcept;
  ~SealedText();

  // A sealed copy of `text`, valid while the store lasts. Nothing is
  // mapped before the first text is kept.
  SealedBytes Keep(std::string_view text);

  // The bytes the store has taken from the system, kept texts or not.
  size_t Mapped() const { return mapped_; }

  // Whether the system gives huge pages to the blocks that ask for them
  // (transparent huge pages, "always" or "madvise").
  static bool HugeBlocks();

  // Texts gather in blocks of this size, a huge page each where the system
  // allows it; a text of half a block or more has one of its own.
  static constexpr size_t kBlockSize = size_t{2} << 20;

 private:
  struct Block {
    char* base;
    size_t size;
  };
  char* Map(size_t size);
  void Unmap();

  std::vector<Block> blocks_;
  char* next_ = nullptr;  // the free rest of the block texts gather in
  size_t left_ = 0;
  size_t mapped_ = 0;
};

}  // namespace updater
