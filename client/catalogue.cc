#include "client/catalogue.h"

#include <bit>

namespace client {

bool CatalogueReply::Read(std::string bytes) {
  bytes_ = std::move(bytes);
  entries_.clear();
  slots_.clear();
  names_ = 0;
  if (!ReadFieldsEntries(bytes_, &entries_)) {
    bytes_.clear();
    return false;
  }
  Index();
  return true;
}

// Open addressing with linear probing, at most half full; a name that comes
// again takes over its slot, so the last one given wins.
void CatalogueReply::Index() {
  size_t capacity = std::bit_ceil(entries_.size() * 2 + 2);
  slots_.assign(capacity, Slot{0, 0, 0, 0});
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint64_t hash = NameHash(NameOf(entries_[i]));
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t slot = hash & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
      Slot& s = slots_[slot];
      if (s.entry == 0) {
        ++names_;
      } else if (s.tag != tag || NameOf(entries_[s.entry - 1]) != NameOf(entries_[i])) {
        continue;
      }
      s = {static_cast<uint32_t>(i + 1), tag, entries_[i].name_at, entries_[i].name_size};
      break;
    }
  }
}

std::optional<std::string_view> CatalogueReply::Find(std::string_view name) const {
  return Find(name, NameHash(name));
}

std::optional<std::string_view> CatalogueReply::Find(std::string_view name, uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  size_t mask = slots_.size() - 1;
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots_[slot];
    if (s.entry == 0) return std::nullopt;
    if (s.tag == tag && std::string_view(bytes_).substr(s.name_at, s.name_size) == name) {
      const FieldsEntry& entry = entries_[s.entry - 1];
      return std::string_view(bytes_).substr(entry.type_at, entry.type_size);
    }
  }
}

}  // namespace client
