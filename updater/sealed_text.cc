/*
 * Keeps copies of texts in anonymous mappings instead of the heap. Keep carves small texts from
 * the current block through next_ and left_, and turns to Map when a text does not fit. Map
 * records each mapping in blocks_, which Unmap walks to give the memory back on destruction or
 * move assignment.
 */
#include "updater/sealed_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace updater {

// Mappings keep their addresses, so bytes that `other` handed out now last as long as this store.
// Zeroing its next_ and left_ stops both stores from filling one block.
SealedText::SealedText(SealedText&& other) noexcept
    : blocks_(std::exchange(other.blocks_, {})),
      next_(std::exchange(other.next_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

SealedText& SealedText::operator=(SealedText&& other) noexcept {
  if (this != &other) {
    Unmap();
    blocks_ = std::exchange(other.blocks_, {});
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

SealedText::~SealedText() {
  Unmap();
}

SealedBytes SealedText::Keep(std::string_view text) {
  // In a fresh store an empty text would pass the test below (0 <= 0) and be copied to a null
  // next_.
  if (text.empty()) return SealedBytes(std::string_view());
  char* to;
  if (text.size() <= left_) {
    to = next_;
    next_ += text.size();
    left_ -= text.size();
  } else if (text.size() >= kBlockSize / 2) {
    // next_ and left_ stay as they are, so the current block goes on filling.
    to = Map(text.size());
  } else {
    // The old block's unused tail, under 1 MiB, is given up but stays mapped.
    to = Map(kBlockSize);
    next_ = to + text.size();
    left_ = kBlockSize - text.size();
  }
  std::memcpy(to, text.data(), text.size());
  return SealedBytes(std::string_view(to, text.size()));
}

bool SealedText::HugeBlocks() {
  static const bool huge = [] {
    int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    std::string_view modes(text, static_cast<size_t>(n));
    return modes.find("[always]") != modes.npos || modes.find("[madvise]") != modes.npos;
  }();
  return huge;
}

// A mapping of `size` bytes (rounded up to pages). A whole block is placed
// on a block boundary and asked to be a huge page.
char* SealedText::Map(size_t size) {
  auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  bool block = size == kBlockSize;
  size_t span = block ? 2 * size : size;  // room to find a boundary in
  blocks_.reserve(blocks_.size() + 1);    // so that nothing below fails once mapped
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();  // as the heap would fail
  char* base = static_cast<char*>(mapped);
  if (block) {
    auto at = reinterpret_cast<uintptr_t>(base);
    // With 2 MiB blocks, a base at 5 MiB moves up to 6 MiB; of the span 5 to 9, the ends 5 to 6
    // and 8 to 9 are unmapped. The outer remainder leaves an aligned base in place.
    char* aligned = base + ((kBlockSize - at % kBlockSize) % kBlockSize);
    if (aligned > base) munmap(base, static_cast<size_t>(aligned - base));
    char* end = aligned + size;
    if (end < base + span) munmap(end, static_cast<size_t>(base + span - end));
    base = aligned;
    madvise(base, size, MADV_HUGEPAGE);  // a hint: without it the block is made of pages
  }
  blocks_.push_back({base, size});
  mapped_ += size;
  return base;
}

void SealedText::Unmap() {
  for (const Block& block : blocks_) munmap(block.base, block.size);
  blocks_.clear();
  // A later Keep must not write into the unmapped block.
  next_ = nullptr;
  left_ = 0;
  mapped_ = 0;
}

}  // namespace updater
