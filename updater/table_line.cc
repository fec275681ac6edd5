#include "updater/table_line.h"

#include <string.h>

#include <algorithm>
#include <optional>

namespace updater {

namespace {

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

using Run = TableLine::Run;

std::string_view KeyAt(const Run& run, size_t i) {
  return std::string_view(run.text.data() + run.starts[i], run.key_sizes[i]);
}

// The first of `count` places for which `before` is false, where it holds
// for the places ahead of that one and for none after.
template <typename Before>
size_t FirstNotBefore(size_t count, Before before) {
  size_t first = 0;
  while (count > 0) {
    size_t half = count / 2;
    if (before(first + half)) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

// The place of `key` among the entries of `run`: the first entry whose key
// is not before it, or the end.
size_t PlaceIn(const Run& run, std::string_view key) {
  return FirstNotBefore(run.starts.size(), [&](size_t i) { return KeyAt(run, i) < key; });
}

// The run that `key` goes into: the last one whose first key is before it,
// or the first run.
size_t RunFor(const std::vector<Run>& runs, std::string_view key) {
  size_t first = FirstNotBefore(runs.size(), [&](size_t r) { return KeyAt(runs[r], 0) < key; });
  return first == 0 ? 0 : first - 1;
}

// Puts `field`'s entry into `run` at the place of its key.
void Splice(Run& run, const Field& field) {
  size_t i = PlaceIn(run, field.Name);
  size_t at = i < run.starts.size() ? run.starts[i] : run.text.size();
  size_t size = EntrySize(field);
  run.text.insert(at, size, ' ');
  PutEntry(run.text.data() + at, field);
  run.starts.insert(run.starts.begin() + static_cast<ptrdiff_t>(i), at);
  for (size_t k = i + 1; k < run.starts.size(); ++k) run.starts[k] += size;
  run.key_sizes.insert(run.key_sizes.begin() + static_cast<ptrdiff_t>(i), field.Name.size());
  run.sealed.reset();
}

// The entries of `run` from the one that begins nearest its middle on, as a
// run of their own; `run` keeps those before. A run of one entry stays.
std::optional<Run> SplitOff(Run& run) {
  if (run.starts.size() < 2) return std::nullopt;
  size_t k = static_cast<size_t>(
      std::lower_bound(run.starts.begin() + 1, run.starts.end(), run.text.size() / 2) -
      run.starts.begin());
  if (k == run.starts.size()) k = run.starts.size() - 1;
  size_t from = run.starts[k];
  Run tail;
  tail.text.assign(run.text, from);
  for (size_t j = k; j < run.starts.size(); ++j) tail.starts.push_back(run.starts[j] - from);
  tail.key_sizes.assign(run.key_sizes.begin() + static_cast<ptrdiff_t>(k), run.key_sizes.end());
  run.text.resize(from);
  run.starts.resize(k);
  run.key_sizes.resize(k);
  run.sealed.reset();
  return tail;
}

// Splits run `r` of `runs`, and the runs split off it, until each is within
// the limit or holds a single entry.
void SplitToFit(std::vector<Run>& runs, size_t r) {
  for (size_t last = r; r <= last; ++r) {
    while (runs[r].text.size() > TableLine::kRunLimit) {
      std::optional<Run> tail = SplitOff(runs[r]);
      if (!tail) break;
      runs.insert(runs.begin() + static_cast<ptrdiff_t>(r) + 1, std::move(*tail));
      ++last;
    }
  }
}

// Appends the entry `bytes`, whose key is its first `key_size` bytes, to the
// last of `runs`, or to a new run when that one is filled.
void Append(std::vector<Run>& runs, std::string_view bytes, size_t key_size) {
  if (runs.empty() || runs.back().text.size() + bytes.size() > TableLine::kRunLimit / 2) {
    runs.emplace_back();
  }
  Run& run = runs.back();
  run.starts.push_back(run.text.size());
  run.key_sizes.push_back(key_size);
  run.text.append(bytes);
}

// The runs of `runs` with the entries of `added` (in key order) among them,
// made afresh, each run filled to half the limit so that later entries find
// room. Every byte of the line is copied once.
std::vector<Run> Merge(const std::vector<Run>& runs, const std::vector<const Field*>& added) {
  std::vector<Run> merged;
  std::string entry;
  auto append_added = [&](const Field& field) {
    entry.resize(EntrySize(field));
    PutEntry(entry.data(), field);
    Append(merged, entry, field.Name.size());
  };
  size_t j = 0;
  for (const Run& run : runs) {
    for (size_t i = 0; i < run.starts.size(); ++i) {
      for (; j < added.size() && added[j]->Name < KeyAt(run, i); ++j) append_added(*added[j]);
      size_t end = i + 1 < run.starts.size() ? run.starts[i + 1] : run.text.size();
      Append(merged, std::string_view(run.text).substr(run.starts[i], end - run.starts[i]),
             run.key_sizes[i]);
    }
  }
  for (; j < added.size(); ++j) append_added(*added[j]);
  return merged;
}

// Gives every run a sealed copy, keeping those of runs that have not changed
// since their copy was made in `store`. Copies given up stay in the store
// until it is made afresh.
void Seal(TableLine& line, SealedText& store) {
  if (line.sealed_in != &store || store.Mapped() > 2 * line.bytes + TableLine::kStoreSlack) {
    store = SealedText();
    line.sealed_in = &store;
    for (Run& run : line.runs) run.sealed.reset();
  }
  for (Run& run : line.runs) {
    if (!run.sealed) run.sealed = store.Keep(run.text);
  }
}

}  // namespace

void UpdateTableLine(TableLine& line, const Fields& fields) {
  std::vector<const Field*> added;
  added.reserve(fields.added.size() - line.seen);
  for (size_t i = line.seen; i < fields.added.size(); ++i) added.push_back(&fields.added[i]->field);
  line.seen = fields.added.size();
  std::sort(added.begin(), added.end(),
            [](const Field* a, const Field* b) { return a->Name < b->Name; });
  std::vector<Run>& runs = line.runs;
  size_t entries = 0;
  for (const Run& run : runs) entries += run.starts.size();

  // A few entries are spliced into their runs, each moving at most its
  // run's bytes; many (the first file's, say) are merged with the line in
  // one pass over it.
  if (added.size() * TableLine::kSpliceRatio >= entries) {
    if (!added.empty()) runs = Merge(runs, added);
  } else {
    for (const Field* field : added) {
      size_t r = RunFor(runs, field->Name);
      Splice(runs[r], *field);
      SplitToFit(runs, r);
    }
  }

  line.bytes = 0;
  for (const Run& run : runs) line.bytes += run.text.size();
  line.parts.clear();
  line.parts.push_back("map[");
  for (const Run& run : runs) line.parts.push_back(run.text);
  if (!runs.empty()) line.parts.back().remove_suffix(1);  // the last entry's blank
  line.parts.push_back("]");
}

void WriteTableLine(TableLine& line, StandardOutput& out) {
  SealedText* store = out.LendingStoreFor(line.bytes);
  if (store == nullptr) {
    out.LineOfParts(line.parts);
    return;
  }
  Seal(line, *store);
  std::vector<SealedBytes> sealed;
  sealed.reserve(line.runs.size() + 2);
  sealed.push_back("map[");
  for (const Run& run : line.runs) sealed.push_back(*run.sealed);
  // Without the last entry's blank.
  if (!line.runs.empty()) sealed.back() = sealed.back().Prefix(line.runs.back().text.size() - 1);
  sealed.push_back("]");
  out.LendLine(sealed);
}

}  // namespace updater
