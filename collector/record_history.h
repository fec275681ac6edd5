// The last records the collector took, kept in memory for the page: each one
// with its sequence number, the time it came, its connection, its bytes as
// they came, the service data of its connection and what the check flagged,
// bounded by count and by bytes. The record path adds; the page's threads
// take the records they show, holding the lock only to copy pointers, so a
// page that is slow to read never holds a record back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collector/history_blocks.h"
#include "collector/record_check.h"

namespace devcollector {

// What the check said of one field of a kept record.
struct HistoryFlag {
  uint32_t field = 0;     // its place among the fields in CheckFields order
  std::string_view type;  // empty: not in the catalogue; else the catalogue's
                          // type that the value's kind disagrees with
};

// One kept record; never changed once kept. It lives in a block of
// history_blocks.h, its text right after it: it owns no memory of its own.
class HistoryRecord {
 public:
  // The bytes that a record of these parts takes in a block.
  static size_t SizeFor(std::string_view peer, std::string_view bytes, std::string_view service,
                        const std::vector<CheckedField>& fields);
  // Makes the record in `room`, SizeFor() bytes aligned for it, which
  // takes `footprint` bytes of memory in all.
  static const HistoryRecord* MakeIn(char* room, size_t footprint, uint64_t seq,
                                     int64_t received_ms, int connection, std::string_view peer,
                                     std::string_view bytes, std::string_view service,
                                     const std::vector<CheckedField>& fields);

  uint64_t Seq() const { return seq_; }
  int64_t ReceivedMs() const { return received_ms_; }  // milliseconds since the epoch
  int Connection() const { return connection_; }
  std::string_view Peer() const { return Part(0, peer_end_); }
  std::string_view Bytes() const { return Part(peer_end_, bytes_end_); }       // the Record
  std::string_view Service() const { return Part(bytes_end_, service_end_); }  // a SvcData, or ""
  std::vector<HistoryFlag> Flags() const;
  // What it takes in memory, as the history counts it.
  size_t Footprint() const { return footprint_; }

 private:
  HistoryRecord() = default;
  std::string_view Part(uint32_t begin, uint32_t end) const {
    return std::string_view(reinterpret_cast<const char*>(this + 1) + begin, end - begin);
  }

  uint64_t seq_;
  int64_t received_ms_;
  size_t footprint_;
  int connection_;
  // The peer, the bytes, the service data and the flags, one after another
  // after the record. A flag is its field's place (4 bytes), the length of
  // its type (2 bytes) and the type.
  uint32_t peer_end_, bytes_end_, service_end_, flags_end_;
};

// A kept record holds its block: the block goes when the last record in it
// has left the history and no page holds one.
using KeptRecord = std::shared_ptr<const HistoryRecord>;

class RecordHistory {
 public:
  // Keeps at most `max_records` records taking at most `max_bytes`, the
  // oldest going first; at least the newest one is kept. The bytes counted
  // are those of the blocks the records fill, their slots here included,
  // so the memory that the history takes stays within `max_bytes` and the
  // two blocks at its ends, and what the pages hold of records gone.
  RecordHistory(size_t max_records, size_t max_bytes);

  // Keeps a record; its sequence number is one more than the last one's,
  // starting from 1.
  void Add(int64_t received_ms, int connection, std::string_view peer, std::string_view bytes,
           std::string_view service, const std::vector<CheckedField>& fields);

  // The kept records whose numbers follow `after`, oldest first, at most
  // `limit` of them.
  std::vector<KeptRecord> After(uint64_t after, size_t limit) const;
  // The kept records whose numbers come before `before`, newest first, at
  // most `limit` of them.
  std::vector<KeptRecord> Before(uint64_t before, size_t limit) const;

  struct Extent {
    uint64_t first = 1;  // the oldest kept record's number; first > last when none is kept
    uint64_t last = 0;   // the newest record's number: how many came in all
    size_t bytes = 0;    // what the kept records take
  };
  Extent Now() const;

 private:
  const size_t max_records_;
  const size_t max_bytes_;
  mutable std::mutex mu_;  // everything below
  HistoryBlocks blocks_;
  std::deque<KeptRecord> records_;  // records_[i] has the number first_ + i
  uint64_t first_ = 1;
  size_t bytes_ = 0;
};

}  // namespace devcollector
