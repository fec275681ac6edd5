// The memory that the kept records live in: blocks mapped from the system
// apart from the C library's heap, filled one record after another as they
// come, each returned to the system as soon as the last record in it goes.
// The history's records all go oldest first, so a block empties whole; the
// heap, which the serving and page threads share for everything else, had
// them scattered among its own allocations, and after 1,000,000 records of
// 3 KB held 40 MB beyond the ones kept. What a record holds is the
// history's business, not this unit's.
#pragma once

#include <cstddef>
#include <memory>

namespace devcollector {

// A block's size: a record of 3 KB is one of some 340 in it, so mapping
// costs nothing beside the records, and the history holds at most a
// block's worth beyond what it counts.
constexpr size_t kHistoryBlockBytes = size_t{1} << 20;

// Blocks emptied are kept for the next ones, up to this many, rather than
// unmapped: unmapping one stops every thread of the process for the
// change of its address space, and a new one is faulted in page by page.
// Both together took one Valve stream of records from 252,000 a second to
// 200,000.
constexpr size_t kSpareBlocks = 4;

// A record larger than this gets a mapping of its own rather than a new
// block, so that the end of a block that one does not fit in wastes at
// most this.
constexpr size_t kOwnMappingBytes = kHistoryBlockBytes / 16;

// Room for one record, and what keeps it mapped.
struct HistorySpace {
  std::shared_ptr<void> block;  // the room stays while any copy of this is held
  char* data = nullptr;         // `size` bytes, aligned for any plain struct
  // What the room takes of the system's memory: its bytes, rounded to the
  // alignment, and the end of the block before it when it opened a new one.
  size_t footprint = 0;
};

class HistoryBlocks {
 public:
  explicit HistoryBlocks(size_t block_bytes = kHistoryBlockBytes,
                         size_t own_mapping_bytes = kOwnMappingBytes);
  ~HistoryBlocks();
  HistoryBlocks(const HistoryBlocks&) = delete;
  HistoryBlocks& operator=(const HistoryBlocks&) = delete;

  // Room for `size` bytes. Aborts, as a failed allocation does, when the
  // system gives no memory. Not safe from two threads at once: the
  // history takes room under its lock.
  HistorySpace Take(size_t size);

  // The blocks and own mappings that are mapped now (spare blocks too), in
  // bytes, in the whole process, from any thread.
  static size_t Mapped();

 private:
  struct Spares;

  const size_t block_bytes_;
  const size_t own_mapping_bytes_;
  std::shared_ptr<Spares> spares_;  // shared with the blocks, which go back to it
  std::shared_ptr<void> block_;     // the block being filled, if any
  char* next_ = nullptr;            // its first free byte
  size_t left_ = 0;                 // its free bytes
};

}  // namespace devcollector
