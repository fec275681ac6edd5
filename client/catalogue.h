// The collector's catalogue as the run reads it, a CatalogueReply: the
// GetFields reply's bytes kept whole, and its names indexed to their types
// as views into those bytes, so that no entry is copied or allocated on its
// own. The bytes are read as client/fields_wire.h reads them; a name given
// twice keeps its last type. The Modify reply, of the same shape (the names
// that the collector kept, each with its type there), is kept the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/fields_wire.h"

namespace client {

class CatalogueReply {
 public:
  // Takes an encoded Fields2Add. False when `bytes` are not one; the
  // catalogue is then empty.
  bool Read(std::string bytes);

  // The type of `name`, or nothing when the catalogue lacks it.
  std::optional<std::string_view> Find(std::string_view name) const;
  // The same, for a caller that has taken the name's hash (NameHash) for
  // its own table too.
  std::optional<std::string_view> Find(std::string_view name, uint64_t hash) const;

  // The hash that the catalogue indexes its names by.
  static uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>()(name); }

  // How many names it holds.
  size_t size() const { return names_; }

 private:
  // A slot has the name's place too, so that a probe compares the name
  // without going through its entry first.
  struct Slot {
    uint32_t entry;  // 0 empty, else an index into entries_ plus 1
    uint32_t tag;    // the high half of the name's hash, so that most probes compare no bytes
    uint32_t name_at, name_size;
  };

  std::string_view NameOf(const FieldsEntry& entry) const {
    return std::string_view(bytes_).substr(entry.name_at, entry.name_size);
  }
  void Index();

  std::string bytes_;
  std::vector<FieldsEntry> entries_;  // as they came, a name given again included
  std::vector<Slot> slots_;           // open addressing
  size_t names_ = 0;
};

// What a run adds to the catalogue: field name to title-cased type name.
using Additions = std::map<std::string, std::string>;

}  // namespace client
