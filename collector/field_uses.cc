/*
 * Counts the uses of field names in blocks of atomic entries that one writer fills and readers
 * walk without a lock. CountUse finds or adds an entry through an index that only the writer
 * touches; Now reads just the entries below the published count. That count is raised after the
 * block and the name are in place, so a reader never meets a half-made entry.
 */
#include "collector/field_uses.h"

namespace devcollector {

namespace {

// One writer: a plain load and store, which a reader sees whole.
template <class T>
void Add(std::atomic<T>& counter, T amount) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

}  // namespace

FieldUseTable::FieldUseTable(size_t max_names, size_t max_bytes)
    : max_names_(max_names),
      max_bytes_(max_bytes),
      blocks_(new std::atomic<Entry*>[max_names / kBlock + 1]),
      owned_(new std::unique_ptr<Entry[]>[max_names / kBlock + 1]) {
  for (size_t i = 0; i <= max_names / kBlock; ++i) blocks_[i].store(nullptr);
}

void FieldUseTable::CountRecord() {
  Add<uint64_t>(records_, 1);
}

void FieldUseTable::CountUse(std::string_view name, ValueKind kind, int64_t now_ms) {
  if (CutName(name, &cut_name_)) {
    Add<uint64_t>(cut_, 1);
    name = cut_name_;
  }
  auto at = index_.find(name);
  Entry* entry;
  if (at != index_.end()) {
    entry = at->second;
  } else {
    size_t count = published_.load(std::memory_order_relaxed);
    // The subtraction cannot wrap, since bytes_ never exceeds max_bytes_; a sum could overflow
    // with the default SIZE_MAX.
    if (count >= max_names_ || name.size() > max_bytes_ - bytes_) {
      Add<uint64_t>(untallied_, 1);
      return;
    }
    bytes_ += name.size();
    size_t block = count / kBlock;
    if (!owned_[block]) {
      owned_[block] = std::make_unique<Entry[]>(kBlock);
      blocks_[block].store(owned_[block].get(), std::memory_order_release);
    }
    // The 1,031st name finds count at 1030: block 1, slot 6.
    entry = &owned_[block][count % kBlock];
    entry->name = name;
    // The key views the entry's own name, because the caller's text or cut_name_ may change after
    // this call.
    index_.emplace(entry->name, entry);
    // The name is written before the entry is counted in.
    published_.store(count + 1, std::memory_order_release);
  }
  Add<uint64_t>(entry->records, 1);
  Add<uint64_t>(entry->by_kind[static_cast<int>(kind)], 1);
  entry->last_ms.store(now_ms, std::memory_order_relaxed);
}

FieldUses FieldUseTable::Now() const {
  FieldUses uses;
  // Pairs with the release store in CountUse. A name just published may still show 0 records, as
  // its counts are added afterwards.
  size_t count = published_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const Entry& entry = blocks_[i / kBlock].load(std::memory_order_acquire)[i % kBlock];
    FieldUse& use = uses.fields[entry.name];
    use.records = entry.records.load(std::memory_order_relaxed);
    for (int kind = 0; kind < 5; ++kind)
      use.by_kind[kind] = entry.by_kind[kind].load(std::memory_order_relaxed);
    use.last_ms = entry.last_ms.load(std::memory_order_relaxed);
  }
  uses.records = records_.load(std::memory_order_relaxed);
  uses.untallied = untallied_.load(std::memory_order_relaxed);
  uses.cut = cut_.load(std::memory_order_relaxed);
  return uses;
}

}  // namespace devcollector
