#include "updater/field.h"

#include <string.h>

#include <algorithm>

#include "updater/stop.h"

namespace updater {

namespace {

bool KeyBefore(const Field* a, const Field* b) {
  return a->Name < b->Name;
}

// "key:{Name Type} ": an entry of the line with the blank after it. The key
// is always the entry's Name.
size_t EntrySize(const Field& field) {
  return 2 * field.Name.size() + field.Type.size() + 5;
}

void PutEntry(char* out, const Field& field) {
  auto put = [&out](std::string_view text) {
    memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put(field.Name);
  put(":{");
  put(field.Name);
  put(" ");
  put(field.Type);
  put("} ");
}

// Opens a gap of width(j) before old element at[j] for every j (at[] not
// decreasing) in the sequence at `first`, whose old elements take its first
// `old_end` places and whose room ends at `end`, and has fill(j, gap) fill
// each gap. Works from the back, so that each old element moves once.
template <typename It, typename Width, typename Fill>
void FillGaps(It first, size_t old_end, size_t end, const std::vector<size_t>& at, Width width,
              Fill fill) {
  size_t out = end;
  for (size_t j = at.size(); j-- > 0;) {
    size_t tail = old_end - at[j];
    out -= tail;
    std::move_backward(first + at[j], first + old_end, first + out + tail);
    out -= width(j);
    fill(j, first + out);
    old_end = at[j];
  }
}

// Inserts items[j] before old element at[j] of `v` for every j.
template <typename T>
void InsertAt(std::vector<T>& v, const std::vector<size_t>& at, const std::vector<T>& items) {
  size_t old_end = v.size();
  v.resize(v.size() + items.size());
  FillGaps(
      v.begin(), old_end, v.size(), at, [](size_t) { return size_t{1}; },
      [&items](size_t j, auto gap) { *gap = items[j]; });
}

}  // namespace

std::string DerivedFieldName(std::string_view name, std::string_view prefix) {
  if (name.starts_with("Key") || name.starts_with("Ctx")) return std::string(name);
  std::string derived(prefix);
  derived.append(name);
  return derived;
}

void EnterField(Fields& fields, std::string_view name, std::string_view type) {
  auto found = fields.entries.find(name);
  if (found == fields.entries.end()) {
    std::string key(name);
    auto added = fields.entries.emplace(key, Field{key, std::string(type)}).first;
    fields.fresh.push_back(&added->second);
    fields.unlisted.push_back(&added->second);
    return;
  }
  if (found->second.Type != type) StopRun("Conflict duplicate!");
}

void UpdateTableLine(TableLine& line, Fields& fields) {
  std::vector<const Field*> added = std::move(fields.unlisted);
  fields.unlisted.clear();
  if (added.empty()) return;
  std::sort(added.begin(), added.end(), KeyBefore);

  // While entries go in, each one in the line is followed by a blank: the
  // "]" gives way to it, and comes back in place of the last one's.
  std::string& text = line.text;
  text.pop_back();
  if (!line.order.empty()) text.push_back(' ');

  // Where each added entry goes: its place among the entries, and the byte
  // offset of the entry it goes before (or of the end).
  std::vector<size_t> ranks(added.size());
  std::vector<size_t> offsets(added.size());
  std::vector<size_t> sizes(added.size());
  size_t rank = 0;
  size_t offset = 4;  // "map["
  size_t growth = 0;
  for (size_t j = 0; j < added.size(); ++j) {
    size_t next = static_cast<size_t>(
        std::lower_bound(line.order.begin() + rank, line.order.end(), added[j], KeyBefore) -
        line.order.begin());
    for (; rank < next; ++rank) offset += line.sizes[rank];
    ranks[j] = rank;
    offsets[j] = offset;
    sizes[j] = EntrySize(*added[j]);
    growth += sizes[j];
  }

  // Move the bytes from the back, each once, and put the entries in the gaps.
  size_t old_end = text.size();
  text.resize(text.size() + growth);
  FillGaps(
      text.data(), old_end, text.size(), offsets, [&sizes](size_t j) { return sizes[j]; },
      [&added](size_t j, char* gap) { PutEntry(gap, *added[j]); });
  text.back() = ']';

  InsertAt(line.order, ranks, added);
  InsertAt(line.sizes, ranks, sizes);
}

}  // namespace updater
