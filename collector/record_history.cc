#include "collector/record_history.h"

#include <algorithm>

namespace devcollector {

namespace {

// What a kept record takes besides its text: the record object, the shared
// pointer's control block and its slot in the deque.
constexpr size_t kRecordOverhead = sizeof(HistoryRecord) + 32;

// A type longer than this is kept cut short: the page shows it, nothing
// parses it.
constexpr size_t kMaxFlagType = 0xFFFF;

void AppendUint(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t ReadUint(std::string_view in, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= uint32_t{static_cast<unsigned char>(in[at + static_cast<size_t>(i)])} << (8 * i);
  return value;
}

}  // namespace

HistoryRecord::HistoryRecord(uint64_t seq, int64_t received_ms, int connection,
                             std::string_view peer, std::string_view bytes,
                             std::string_view service, const std::vector<CheckedField>& fields)
    : seq_(seq), received_ms_(received_ms), connection_(connection) {
  size_t flags = 0;
  for (const CheckedField& field : fields)
    if (field.missing || field.type != nullptr) flags += 6 + (field.type ? field.type->size() : 0);
  data_.reserve(peer.size() + bytes.size() + service.size() + flags);
  data_.append(peer);
  peer_end_ = static_cast<uint32_t>(data_.size());
  data_.append(bytes);
  bytes_end_ = static_cast<uint32_t>(data_.size());
  data_.append(service);
  service_end_ = static_cast<uint32_t>(data_.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const CheckedField& field = fields[i];
    if (!field.missing && field.type == nullptr) continue;
    std::string_view type = field.type != nullptr ? std::string_view(*field.type) : "";
    type = type.substr(0, kMaxFlagType);
    AppendUint(data_, static_cast<uint32_t>(i), 4);
    AppendUint(data_, static_cast<uint32_t>(type.size()), 2);
    data_.append(type);
  }
}

std::vector<HistoryFlag> HistoryRecord::Flags() const {
  std::vector<HistoryFlag> flags;
  std::string_view data(data_);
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

size_t HistoryRecord::Footprint() const {
  return kRecordOverhead + data_.capacity();
}

RecordHistory::RecordHistory(size_t max_records, size_t max_bytes)
    : max_records_(std::max<size_t>(max_records, 1)), max_bytes_(max_bytes) {}

void RecordHistory::Add(int64_t received_ms, int connection, std::string_view peer,
                        std::string_view bytes, std::string_view service,
                        const std::vector<CheckedField>& fields) {
  std::lock_guard<std::mutex> lock(mu_);
  auto record = std::make_shared<const HistoryRecord>(first_ + records_.size(), received_ms,
                                                      connection, peer, bytes, service, fields);
  bytes_ += record->Footprint();
  records_.push_back(std::move(record));
  while (records_.size() > max_records_ || (bytes_ > max_bytes_ && records_.size() > 1)) {
    bytes_ -= records_.front()->Footprint();
    records_.pop_front();  // the page's threads may still hold it
    ++first_;
  }
}

std::vector<KeptRecord> RecordHistory::After(uint64_t after, size_t limit) const {
  std::vector<KeptRecord> out;
  if (after == UINT64_MAX) return out;
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t from = std::max(after + 1, first_) - first_;
  for (uint64_t i = from; i < records_.size() && out.size() < limit; ++i)
    out.push_back(records_[i]);
  return out;
}

std::vector<KeptRecord> RecordHistory::Before(uint64_t before, size_t limit) const {
  std::vector<KeptRecord> out;
  std::lock_guard<std::mutex> lock(mu_);
  if (before <= first_) return out;
  uint64_t end = std::min<uint64_t>(before - first_, records_.size());
  for (uint64_t i = end; i > 0 && out.size() < limit; --i) out.push_back(records_[i - 1]);
  return out;
}

RecordHistory::Extent RecordHistory::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {first_, first_ + records_.size() - 1, bytes_};
}

}  // namespace devcollector
