// How often, with which kinds of value and when each field name was used by
// the records since the start, for the page's catalogue view. One writer,
// the record log, counts; any thread takes the counts as they stand without
// a lock, so that a page that reads a large table never holds a record
// back. Names are kept in the order they first came, in blocks that never
// move once written, and published one by one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "collector/record_check.h"

namespace devcollector {

// How one field name was used.
struct FieldUse {
  uint64_t records = 0;                   // records that had it
  uint64_t by_kind[5] = {0, 0, 0, 0, 0};  // of them, by ValueKind
  int64_t last_ms = 0;                    // when the last of them came
};

// The counts as they stand.
struct FieldUses {
  uint64_t records = 0;  // records taken
  std::map<std::string, FieldUse> fields;
  uint64_t untallied = 0;  // uses of names beyond those kept
  uint64_t cut = 0;        // uses of names longer than kMaxKeptNameBytes, counted cut
};

class FieldUseTable {
 public:
  // Keeps at most `max_names` names, of `max_bytes` in all; the uses of any
  // further name are only counted together. A name longer than
  // kMaxKeptNameBytes is counted under its cut form (CutName).
  explicit FieldUseTable(size_t max_names, size_t max_bytes = SIZE_MAX);

  // One more record taken, and one use of `name` with a value of `kind` at
  // `now_ms`. For one thread only (the record log calls them under its lock).
  void CountRecord();
  void CountUse(std::string_view name, ValueKind kind, int64_t now_ms);

  // The counts as they stand, from any thread. Each count is whole, but
  // taken one after another while uses come, so they may be a few uses
  // apart.
  FieldUses Now() const;

 private:
  struct Entry {
    std::string name;
    std::atomic<uint64_t> records{0};
    std::atomic<uint64_t> by_kind[5] = {};
    std::atomic<int64_t> last_ms{0};
  };
  static constexpr size_t kBlock = 1024;

  const size_t max_names_;
  const size_t max_bytes_;
  // blocks_[i] holds the entries kBlock * i on; made by the writer before
  // the first of them is published.
  std::unique_ptr<std::atomic<Entry*>[]> blocks_;
  std::atomic<size_t> published_{0};
  std::atomic<uint64_t> records_{0};
  std::atomic<uint64_t> untallied_{0};
  std::atomic<uint64_t> cut_{0};
  // The writer's own: where each name stands (the key is the entry's name,
  // which never moves), and the blocks it owns.
  std::unordered_map<std::string_view, Entry*> index_;
  std::unique_ptr<std::unique_ptr<Entry[]>[]> owned_;
  size_t bytes_ = 0;      // of the names kept
  std::string cut_name_;  // the cut form of the name being counted
};

}  // namespace devcollector
