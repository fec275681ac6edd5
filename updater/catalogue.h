// The collector's catalogue as the GetFields reply carries it: the reply's
// bytes are kept whole, and its names are indexed to their types as views
// into those bytes, so that no entry is copied or allocated on its own.
// Reading accepts and refuses exactly what the Fields2Add message's own
// parser does: strings that are not UTF-8 and entries cut short are
// refused, unknown fields skipped, a name given twice keeps its last type,
// and an entry without a name or a type reads them as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater {

class Catalogue {
 public:
  // Takes an encoded Fields2Add. False when `bytes` are not one; the
  // catalogue is then empty.
  bool Read(std::string bytes);

  // The type of `name`, or null when the catalogue lacks it.
  const std::string_view* Find(std::string_view name) const;

  // How many names it holds.
  size_t size() const { return names_; }

 private:
  struct Entry {
    std::string_view name, type;
  };

  void Index();

  std::string bytes_;
  std::vector<Entry> entries_;   // as they came, a name given again included
  std::vector<uint32_t> slots_;  // open addressing: 0 empty, else an index into entries_ plus 1
  size_t names_ = 0;
};

// A catalogue of `entries` (a name given twice keeps its last type): for
// tests and tools that make one without a collector.
Catalogue CatalogueOf(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace updater
