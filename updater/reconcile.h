// Reconciliation of the field table with the collector's catalogue: after
// each file, and once more with the types that the collector kept when
// Modify came too late for them.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "updater/catalogue.h"
#include "updater/field.h"

namespace updater {

// Whether the catalogue's type name agrees with a field's local type text:
// the two are equal, case aside, except where the local text has holes
// (positions and node addresses, which say where the type was written).
// There the catalogue's text may hold any position number, or any address,
// as a run over the same type written elsewhere, or parsed in another
// process, put there.
bool CatalogueAgrees(std::string_view server_type, std::string_view local,
                     std::span<const gosyntax::Hole> holes);

// The catalogue rule for one entry of the table: its local type ("error"
// counts as "string") agrees with the catalogue's `server_type`. Both the
// reconciliation and the check of the Modify reply ask it.
bool EntryAgrees(const Fields& fields, const Entry& entry, std::string_view server_type);

// What the reconciliation keeps from one file to the next: how far into
// fields.added it has come, and for each catalogue name the entry that took
// it first. Names that differ only in case share one catalogue name, so they
// are one field of the catalogue.
struct Reconciliation {
  size_t checked = 0;
  std::unordered_map<std::string, const Entry*, FieldNameHash, std::equal_to<>> by_catalogue_name;
};

// Checks the entries added since the last call in key order: stops the run
// with "Conflict duplicate!" when one shares its catalogue name with an
// earlier entry of another type, and with the disagreement message when the
// catalogue has it with another type; puts the names that the catalogue
// lacks into toModify.
void Reconcile(const Fields& fields, Reconciliation& reconciliation, const Catalogue& serverFields,
               Additions& toModify, std::string_view filename);

// After Modify: `kept` is the reply's Columns, the names that the collector
// already had and the types it kept for them. Stops the run when one of the
// names in `sent` comes back with a type that its entry does not agree
// with: another run registered it first. Names that the run did not send,
// and agreeing types, pass.
void CheckKept(const Fields& fields, const Reconciliation& reconciliation, const Additions& sent,
               const Catalogue& kept);

}  // namespace updater
