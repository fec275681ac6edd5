#include "collector/history_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace devcollector {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

size_t RoundUp(size_t size, size_t to) {
  return (size + to - 1) / to * to;
}

std::atomic<size_t> mapped{0};

void* MapBytes(size_t bytes) {
  void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  mapped += bytes;
  return base;
}

void Unmap(void* base, size_t bytes) {
  munmap(base, bytes);
  mapped -= bytes;
}

// A mapping of `bytes` of its own, unmapped when the last holder lets it go.
std::shared_ptr<void> Map(size_t bytes) {
  return std::shared_ptr<void>(MapBytes(bytes), [bytes](void* at) { Unmap(at, bytes); });
}

}  // namespace

// The emptied blocks kept for reuse. A block goes back here from the
// thread that lets its last record go: the record path, or a page's.
struct HistoryBlocks::Spares {
  explicit Spares(size_t block_bytes) : block_bytes(block_bytes) {}
  ~Spares() {
    for (void* block : blocks) Unmap(block, block_bytes);
  }
  const size_t block_bytes;
  std::mutex mu;
  std::vector<void*> blocks;  // at most kSpareBlocks
};

HistoryBlocks::~HistoryBlocks() = default;

HistoryBlocks::HistoryBlocks(size_t block_bytes, size_t own_mapping_bytes)
    : block_bytes_(RoundUp(block_bytes, static_cast<size_t>(sysconf(_SC_PAGESIZE)))),
      own_mapping_bytes_(own_mapping_bytes),
      spares_(std::make_shared<Spares>(block_bytes_)) {}

HistorySpace HistoryBlocks::Take(size_t size) {
  size_t rounded = RoundUp(std::max<size_t>(size, 1), kAlign);
  HistorySpace space;
  if (rounded > own_mapping_bytes_ || rounded > block_bytes_) {
    size_t bytes = RoundUp(rounded, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    space.block = Map(bytes);
    space.data = static_cast<char*>(space.block.get());
    space.footprint = bytes;
    return space;
  }
  if (rounded > left_) {
    space.footprint = left_;  // the end of the block before, which nothing uses
    void* base = nullptr;
    {
      std::lock_guard<std::mutex> lock(spares_->mu);
      if (!spares_->blocks.empty()) {
        base = spares_->blocks.back();
        spares_->blocks.pop_back();
      }
    }
    if (base == nullptr) base = MapBytes(block_bytes_);
    // The deleter holds the spares, which outlive the history that made
    // them for as long as a page holds one of its records.
    block_ = std::shared_ptr<void>(base, [spares = spares_](void* at) {
      {
        std::lock_guard<std::mutex> lock(spares->mu);
        if (spares->blocks.size() < kSpareBlocks) {
          spares->blocks.push_back(at);
          return;
        }
      }
      Unmap(at, spares->block_bytes);
    });
    next_ = static_cast<char*>(block_.get());
    left_ = block_bytes_;
  }
  space.block = block_;
  space.data = next_;
  space.footprint += rounded;
  next_ += rounded;
  left_ -= rounded;
  return space;
}

size_t HistoryBlocks::Mapped() {
  return mapped.load();
}

}  // namespace devcollector
