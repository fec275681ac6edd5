#include "updater/reconcile.h"

#include <algorithm>
#include <vector>

#include "base/quote.h"
#include "base/text_case.h"
#include "updater/stop.h"

namespace updater {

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

// CatalogueAgrees for texts already lower-cased, the local one with the
// holes of its original.
bool LoweredAgree(std::string_view server, std::string_view local, std::string_view original,
                  std::span<const gosyntax::Hole> holes) {
  if (server == local) return true;
  if (holes.empty()) return false;
  // The stretches between the holes are compared as they are, each hole
  // taking the number or address that the catalogue's text has there.
  std::string_view rest = server;
  size_t from = 0;
  for (const gosyntax::Hole& hole : holes) {
    std::string between = base::LowerSimple(original.substr(from, hole.at - from));
    if (!rest.starts_with(between)) return false;
    rest.remove_prefix(between.size());
    size_t taken = hole.kind == gosyntax::Hole::kPosition ? PositionAt(rest) : AddressAt(rest);
    if (taken == 0) return false;
    rest.remove_prefix(taken);
    from = hole.at + hole.size;
  }
  return rest == base::LowerSimple(original.substr(from));
}

}  // namespace

bool CatalogueAgrees(std::string_view server_type, std::string_view local,
                     std::span<const gosyntax::Hole> holes) {
  return LoweredAgree(base::LowerSimple(server_type), base::LowerSimple(local), local, holes);
}

// Entries seen after an earlier file would give the same outcome again (the
// catalogue is not refreshed and entries never change), so only the entries
// added since then are looked at, which keeps the run linear in the number
// of entries. They are taken in key order: of two names that differ only in
// case, added by the same file, the later one in byte order decides the
// addition; added by different files, the later file's does.
void Reconcile(const Fields& fields, size_t& checked, const client::Catalogue& serverFields,
               client::Additions& toModify, std::string_view filename) {
  std::vector<const Entry*> fresh(fields.added.begin() + static_cast<ptrdiff_t>(checked),
                                  fields.added.end());
  checked = fields.added.size();
  std::sort(fresh.begin(), fresh.end(),
            [](const Entry* a, const Entry* b) { return a->field.Name < b->field.Name; });

  std::string server, local_lowered;
  for (const Entry* entry : fresh) {
    const Field* field = &entry->field;
    std::string name = base::LowerSimple(field->Name);
    bool error = field->Type == "error";
    std::string_view local = error ? std::string_view("string") : field->Type;
    if (std::optional<std::string_view> known = serverFields.Find(name)) {
      std::string_view server_type = *known;
      server.clear();
      base::AppendLowerSimple(server, server_type);
      local_lowered.clear();
      base::AppendLowerSimple(local_lowered, local);
      if (server != local_lowered &&
          !LoweredAgree(server, local_lowered, local,
                        error ? std::span<const gosyntax::Hole>() : fields.TypeOf(*entry).holes)) {
        std::string message = "filename: ";
        message.append(filename);
        message += ", type Error: " + field->Name + " on server has ";
        message.append(server_type);
        message += " type, redeclared ";
        message.append(local);
        // The catalogue's type text is any text that a client registered.
        StopRun(std::move(message), "field " + base::EscapeControls(field->Name) + ": " +
                                        base::EscapeControls(field->Type) + " at " +
                                        PlaceText(entry->place) + ", " +
                                        base::EscapeControls(server_type) + " in the catalogue");
      }
      continue;
    }
    toModify[std::move(name)] = base::TitleWords(local);
  }
}

}  // namespace updater
