#include "updater/reconcile.h"

#include <algorithm>
#include <vector>

#include "base/quote.h"
#include "base/text_case.h"
#include "updater/stop.h"

namespace updater {

using client::Additions;
using client::CatalogueReply;

namespace {

// The digits of a position at the start of `text`: how many there are.
size_t PositionAt(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

// A node address at the start of `text`, lower-cased: how long it is, or 0.
size_t AddressAt(std::string_view text) {
  if (!text.starts_with("0x")) return 0;
  size_t n = 2;
  while (n < text.size() &&
         ((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) {
    ++n;
  }
  return n > 2 ? n : 0;
}

using CaseFold = void (*)(std::string&, std::string_view);

// CatalogueAgrees for texts already folded by `fold`, the local one with the
// holes of its original.
bool FoldedAgree(std::string_view server, std::string_view local, std::string_view original,
                 std::span<const gosyntax::Hole> holes, CaseFold fold = base::AppendLowerSimple) {
  if (server == local) return true;
  if (holes.empty()) return false;
  // The stretches between the holes are compared as they are, each hole
  // taking the number or address that the catalogue's text has there.
  std::string_view rest = server;
  size_t from = 0;
  std::string between;
  for (const gosyntax::Hole& hole : holes) {
    between.clear();
    fold(between, original.substr(from, hole.at - from));
    if (!rest.starts_with(between)) return false;
    rest.remove_prefix(between.size());
    size_t taken = hole.kind == gosyntax::Hole::kPosition ? PositionAt(rest) : AddressAt(rest);
    if (taken == 0) return false;
    rest.remove_prefix(taken);
    from = hole.at + hole.size;
  }
  between.clear();
  fold(between, original.substr(from));
  return rest == between;
}

// Where the lower cases differ, the catalogue's text may still be the one
// that a run registers for the local text: TitleWords makes ſ an S, which
// lowers to s, and ı an I. Both are folded through the title case then.
bool TitleFoldedAgree(std::string_view server_type, std::string_view local,
                      std::span<const gosyntax::Hole> holes) {
  std::string server, folded;
  base::AppendLowerOfTitle(server, server_type);
  base::AppendLowerOfTitle(folded, local);
  return FoldedAgree(server, folded, local, holes, base::AppendLowerOfTitle);
}

}  // namespace

bool CatalogueAgrees(std::string_view server_type, const FieldType& local) {
  // Lowered texts kept from call to call, so that the reconciliation of a
  // large service makes no two strings for each of its entries.
  thread_local std::string server, lowered;
  server.clear();
  base::AppendLowerSimple(server, server_type);
  lowered.clear();
  base::AppendLowerSimple(lowered, local.text);
  return FoldedAgree(server, lowered, local.text, local.holes) ||
         TitleFoldedAgree(server_type, local.text, local.holes);
}

namespace {

// A field's local type: its entry's type, except that "error" is
// registered as "string", and that text has no holes.
FieldType LocalType(const Fields& fields, const TableEntry& entry) {
  if (entry.field.Type == "error") return {"string", {}, {}};
  return fields.TypeOf(entry);
}

uint32_t Fold(uint64_t hash) {
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

}  // namespace

const TableEntry* Reconciliation::Find(const Fields& fields, std::string_view name,
                                       uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  uint32_t folded = Fold(hash);
  size_t mask = slots_.size() - 1;
  for (size_t at = folded & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.added == 0) return nullptr;
    if (slot.hash != folded) continue;
    const TableEntry* entry = fields.added[slot.added - 1];
    if (base::LowerSimple(entry->field.Name) == name) return entry;
  }
}

void Reconciliation::Reserve(size_t entries) {
  if (2 * entries <= slots_.size()) return;
  size_t size = 64;
  while (size < 2 * entries) size *= 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.added == 0) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].added != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

const TableEntry* Reconciliation::Take(const Fields& fields, std::string_view name, uint64_t hash,
                                       size_t added) {
  uint32_t folded = Fold(hash);
  size_t mask = slots_.size() - 1;
  for (size_t at = folded & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.added == 0) {
      slot = {folded, static_cast<uint32_t>(added + 1)};
      ++used_;
      return fields.added[added];
    }
    if (slot.hash != folded) continue;
    const TableEntry* entry = fields.added[slot.added - 1];
    if (base::LowerSimple(entry->field.Name) == name) return entry;
  }
}

// Entries seen after an earlier file would give the same outcome again (the
// catalogue is not refreshed and entries never change), so only the entries
// added since then are looked at, which keeps the run linear in the number
// of entries. They are taken in key order, so that of two names that share
// a catalogue name the stop names the same one first in every run.
void Reconcile(const Fields& fields, Reconciliation& reconciliation,
               const CatalogueReply& serverFields, Additions& toModify, std::string_view filename) {
  // The new entries, each with its place in fields.added.
  std::vector<std::pair<const TableEntry*, size_t>> fresh;
  fresh.reserve(fields.added.size() - reconciliation.seen_);
  for (size_t i = reconciliation.seen_; i < fields.added.size(); ++i) {
    fresh.emplace_back(fields.added[i], i);
  }
  reconciliation.seen_ = fields.added.size();
  reconciliation.Reserve(reconciliation.used_ + fresh.size());
  std::sort(fresh.begin(), fresh.end(),
            [](const auto& a, const auto& b) { return a.first->field.Name < b.first->field.Name; });

  for (auto [entry, added] : fresh) {
    const Field* field = &entry->field;
    std::string name = base::LowerSimple(field->Name);
    // UserID and UserId are both ctxuserid in the catalogue, which holds one
    // type for it: of another shape, the next run would find the catalogue
    // against one of them, on code that did not change.
    uint64_t hash = CatalogueReply::NameHash(name);
    const TableEntry* earlier = reconciliation.Take(fields, name, hash, added);
    if (earlier != entry && !SameType(fields.TypeOf(*earlier), fields.TypeOf(*entry))) {
      StopRun("Conflict duplicate!",
              "fields " + base::EscapeControls(earlier->field.Name) + ": " +
                  base::EscapeControls(earlier->field.Type) + " at " + PlaceText(earlier->place) +
                  " and " + base::EscapeControls(field->Name) + ": " +
                  base::EscapeControls(field->Type) + " at " + PlaceText(entry->place) +
                  " share the catalogue name " + base::EscapeControls(name));
    }
    FieldType local = LocalType(fields, *entry);
    if (std::optional<std::string_view> known = serverFields.Find(name, hash)) {
      std::string_view server_type = *known;
      if (!CatalogueAgrees(server_type, local)) {
        std::string message = "filename: ";
        message.append(filename);
        message += ", type Error: " + field->Name + " on server has ";
        message.append(server_type);
        message += " type, redeclared ";
        message.append(local.text);
        // The catalogue's type text is any text that a client registered.
        StopRun(std::move(message), "field " + base::EscapeControls(field->Name) + ": " +
                                        base::EscapeControls(field->Type) + " at " +
                                        PlaceText(entry->place) + ", " +
                                        base::EscapeControls(server_type) + " in the catalogue");
      }
      continue;
    }
    toModify[std::move(name)] = base::TitleWords(local.text);
  }
}

void CheckKept(const Fields& fields, const Reconciliation& reconciliation, const Additions& sent,
               const CatalogueReply& kept) {
  // Most replies name nothing: every field sent was new to the collector.
  if (kept.size() == 0) return;
  const TableEntry* lost = nullptr;
  std::string_view lost_type;
  size_t lost_count = 0;
  for (const auto& [name, type] : sent) {
    std::optional<std::string_view> kept_type = kept.Find(name);
    if (!kept_type) continue;
    const TableEntry* entry = reconciliation.Find(fields, name, CatalogueReply::NameHash(name));
    if (entry == nullptr) continue;  // not an entry's: never sent
    if (CatalogueAgrees(*kept_type, LocalType(fields, *entry))) continue;
    if (lost_count++ == 0) {
      lost = entry;
      lost_type = *kept_type;
    }
  }
  if (lost == nullptr) return;
  const Field& field = lost->field;
  std::string name = base::LowerSimple(field.Name);
  std::string message = "the collector kept another type for " + field.Name + ": " + name + " is " +
                        std::string(lost_type) + " there, declared " + field.Type + " at " +
                        PlaceText(lost->place);
  // The kept type is any text that a client registered.
  std::string detail = "field " + base::EscapeControls(field.Name) + ": " +
                       base::EscapeControls(field.Type) + " at " + PlaceText(lost->place) + ", " +
                       base::EscapeControls(lost_type) + " kept by the collector";
  if (lost_count > 1) {
    detail += "; " + std::to_string(lost_count - 1) + " more field" + (lost_count == 2 ? "" : "s") +
              " kept with another type";
  }
  // The collector took the rest: those it lacked, and those it had with a
  // type that agrees.
  size_t registered = sent.size() - lost_count;
  detail += "; stopped after Modify: the other " + std::to_string(registered) + " field" +
            (registered == 1 ? " sent is" : "s sent are") + " registered";
  StopRun(std::move(message), std::move(detail));
}

}  // namespace updater
