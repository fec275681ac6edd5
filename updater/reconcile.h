// Reconciliation of the field table with the collector's catalogue.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "client/catalogue.h"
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

// Checks the entries added since `checked` (an index into fields.added) in
// key order against the catalogue, stops the run on a type disagreement,
// puts the names that the catalogue lacks into toModify, and moves
// `checked` past them.
void Reconcile(const Fields& fields, size_t& checked, const client::Catalogue& serverFields,
               client::Additions& toModify, std::string_view filename);

}  // namespace updater
