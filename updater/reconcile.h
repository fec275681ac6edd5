// Reconciliation of the field table with the collector's catalogue.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "updater/catalogue.h"
#include "updater/field.h"

namespace updater {

// Checks the entries added since the last call (fields.fresh, in key order)
// against the catalogue, stops the run on a type disagreement, puts the
// names that the catalogue lacks into toModify, and clears fields.fresh.
void Reconcile(Fields& fields, const Catalogue& serverFields, Additions& toModify,
               std::string_view filename);

}  // namespace updater
