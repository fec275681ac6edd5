#include "updater/reconcile.h"

#include <algorithm>
#include <vector>

#include "base/text_case.h"
#include "updater/stop.h"

namespace updater {

// Entries seen after an earlier file would give the same outcome again (the
// catalogue is not refreshed and entries never change), so only the entries
// added since then are looked at, which keeps the run linear in the number
// of entries. They are taken in key order: of two names that differ only in
// case, added by the same file, the later one in byte order decides the
// addition; added by different files, the later file's does.
void Reconcile(Fields& fields, const Catalogue& serverFields, Additions& toModify,
               std::string_view filename) {
  std::vector<const Field*> fresh = std::move(fields.fresh);
  fields.fresh.clear();
  std::sort(fresh.begin(), fresh.end(),
            [](const Field* a, const Field* b) { return a->Name < b->Name; });

  for (const Field* field : fresh) {
    std::string name = base::LowerSimple(field->Name);
    std::string_view local = field->Type == "error" ? std::string_view("string") : field->Type;
    if (std::optional<std::string_view> known = serverFields.Find(name)) {
      std::string_view server_type = *known;
      if (base::LowerSimple(server_type) != base::LowerSimple(local)) {
        std::string message = "filename: ";
        message.append(filename);
        message += ", type Error: " + field->Name + " on server has ";
        message.append(server_type);
        message += " type, redeclared ";
        message.append(local);
        StopRun(std::move(message));
      }
      continue;
    }
    toModify[std::move(name)] = base::TitleWords(local);
  }
}

}  // namespace updater
