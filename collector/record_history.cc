/*
 * Keeps the newest records in a queue, each packed with its texts and flags into one stretch of a
 * block. Add sizes the record with SizeFor, takes that room from the blocks, has MakeIn fill it,
 * then drops the oldest records until the limits hold. After, Before and Now read under the same
 * mutex and hand out shared pointers, so a record dropped from the queue stays readable for
 * whoever holds it. Numbers run without gaps, which lets a record's place be computed from its
 * number.
 */
#include "collector/record_history.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace devcollector {

// A block frees its records' memory without running anything of theirs.
static_assert(std::is_trivially_destructible_v<HistoryRecord>);

namespace {

// A type longer than this is kept cut short: the page shows it, nothing
// parses it.
constexpr size_t kMaxFlagType = 0xFFFF;

// Reads the low byte first, as MakeIn writes: the bytes 0x2C 0x01 give 44 + 256 = 300. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t ReadUint(std::string_view in, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= uint32_t{static_cast<unsigned char>(in[at + static_cast<size_t>(i)])} << (8 * i);
  return value;
}

// The flags' bytes of `fields`.
size_t FlagBytes(const std::vector<CheckedField>& fields) {
  // This must count exactly what MakeIn appends, with the same test for a flagged field, the same
  // 6-byte head and the same cut of the type. Counting less would let MakeIn write past its room.
  size_t flags = 0;
  for (const CheckedField& field : fields) {
    if (field.missing || field.type != nullptr)
      flags += 6 + (field.type ? std::min(field.type->size(), kMaxFlagType) : 0);
  }
  return flags;
}

}  // namespace

size_t HistoryRecord::SizeFor(std::string_view peer, std::string_view bytes,
                              std::string_view service, const std::vector<CheckedField>& fields) {
  return sizeof(HistoryRecord) + peer.size() + bytes.size() + service.size() + FlagBytes(fields);
}

const HistoryRecord* HistoryRecord::MakeIn(char* room, size_t footprint, uint64_t seq,
                                           int64_t received_ms, int connection,
                                           std::string_view peer, std::string_view bytes,
                                           std::string_view service,
                                           const std::vector<CheckedField>& fields) {
  auto* record = new (room) HistoryRecord();
  record->seq_ = seq;
  record->received_ms_ = received_ms;
  record->footprint_ = footprint;
  record->connection_ = connection;
  // The text starts right behind the object, where Part looks for it.
  char* text = room + sizeof(HistoryRecord);
  size_t at = 0;
  auto append = [&](std::string_view part) {
    std::memcpy(text + at, part.data(), part.size());
    at += part.size();
  };
  append(peer);
  // Each end is also the beginning of the next part, so the order of the appends is fixed by the
  // accessors that read them.
  record->peer_end_ = static_cast<uint32_t>(at);
  append(bytes);
  record->bytes_end_ = static_cast<uint32_t>(at);
  append(service);
  record->service_end_ = static_cast<uint32_t>(at);
  // The index counts the unflagged fields too, since a flag names its field by its place in the
  // whole CheckFields order.
  for (size_t i = 0; i < fields.size(); ++i) {
    const CheckedField& field = fields[i];
    if (!field.missing && field.type == nullptr) continue;
    // A field that the catalogue lacks has no type and is stored with length 0, which Flags gives
    // back as an empty type.
    std::string_view type = field.type != nullptr ? std::string_view(*field.type) : "";
    type = type.substr(0, kMaxFlagType);
    char head[6];
    for (int b = 0; b < 4; ++b) head[b] = static_cast<char>((i >> (8 * b)) & 0xFF);
    for (int b = 0; b < 2; ++b) head[4 + b] = static_cast<char>((type.size() >> (8 * b)) & 0xFF);
    append(std::string_view(head, 6));
    append(type);
  }
  record->flags_end_ = static_cast<uint32_t>(at);
  return record;
}

std::vector<HistoryFlag> HistoryRecord::Flags() const {
  std::vector<HistoryFlag> flags;
  // The view begins at the start of the text, so that the stored ends serve as offsets into it.
  // The types returned point into the record and are good only while it is held.
  std::string_view data = Part(0, flags_end_);
  for (size_t at = service_end_; at + 6 <= data.size();) {
    HistoryFlag flag;
    flag.field = ReadUint(data, at, 4);
    size_t length = ReadUint(data, at + 4, 2);
    flag.type = data.substr(at + 6, length);
    flags.push_back(flag);
    at += 6 + length;
  }
  return flags;
}

// A limit of 0 records is raised to 1, or Add would drop the record it has just kept.
RecordHistory::RecordHistory(size_t max_records, size_t max_bytes)
    : max_records_(std::max<size_t>(max_records, 1)), max_bytes_(max_bytes) {}

void RecordHistory::Add(int64_t received_ms, int connection, std::string_view peer,
                        std::string_view bytes, std::string_view service,
                        const std::vector<CheckedField>& fields) {
  std::lock_guard<std::mutex> lock(mu_);
  HistorySpace space = blocks_.Take(HistoryRecord::SizeFor(peer, bytes, service, fields));
  // The record shares its block's ownership, and the slot that holds it
  // here is counted with it.
  KeptRecord record(std::move(space.block),
                    HistoryRecord::MakeIn(space.data, space.footprint + sizeof(KeptRecord),
                                          first_ + records_.size(), received_ms, connection, peer,
                                          bytes, service, fields));
  // The footprint is stored in the record, so dropping it later takes off exactly what was added
  // here.
  bytes_ += record->Footprint();
  records_.push_back(std::move(record));
  // The count limit is at least 1 and the byte limit stops at one record, so the newest stays even
  // when it alone exceeds max_bytes_.
  while (records_.size() > max_records_ || (bytes_ > max_bytes_ && records_.size() > 1)) {
    bytes_ -= records_.front()->Footprint();
    records_.pop_front();  // the page's threads may still hold it
    ++first_;
  }
}

std::vector<KeptRecord> RecordHistory::After(uint64_t after, size_t limit) const {
  std::vector<KeptRecord> out;
  // Nothing can follow the largest number, and adding 1 to it below would wrap to 0 and return the
  // oldest records instead.
  if (after == UINT64_MAX) return out;
  std::lock_guard<std::mutex> lock(mu_);
  // With the numbers 5, 6 and 7 kept, `after` 5 starts at index 1 and gives 6 and 7; `after` 2 is
  // raised to the oldest kept and gives all three.
  uint64_t from = std::max(after + 1, first_) - first_;
  for (uint64_t i = from; i < records_.size() && out.size() < limit; ++i)
    out.push_back(records_[i]);
  return out;
}

std::vector<KeptRecord> RecordHistory::Before(uint64_t before, size_t limit) const {
  std::vector<KeptRecord> out;
  std::lock_guard<std::mutex> lock(mu_);
  // This also keeps the subtraction below from wrapping.
  if (before <= first_) return out;
  // With 5, 6 and 7 kept, `before` 7 gives the end 2 and so 6, then 5. A number past the newest is
  // held to the size.
  uint64_t end = std::min<uint64_t>(before - first_, records_.size());
  for (uint64_t i = end; i > 0 && out.size() < limit; --i) out.push_back(records_[i - 1]);
  return out;
}

RecordHistory::Extent RecordHistory::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  // With nothing kept yet this is 1 + 0 - 1 = 0 for the last number, below the first.
  return {first_, first_ + records_.size() - 1, bytes_};
}

}  // namespace devcollector
