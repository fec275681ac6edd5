// Reconciliation of the field table with the collector's catalogue.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/map.h>

#include "sorrelin.pb.h"
#include "updater/field.h"

namespace updater {

using Catalogue = google::protobuf::Map<std::string, std::string>;

// Checks the entries added since the last call (fields.fresh, in key order)
// against the catalogue, stops the run on a type disagreement, puts the
// names that the catalogue lacks into toModify, and clears fields.fresh.
void reconcile(Fields& fields, const Catalogue& serverFields, sorrelin::Fields2Add& toModify,
               std::string_view filename);

}  // namespace updater
