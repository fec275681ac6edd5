// Catalogue replies made without a collector, for tests, fuzzers and
// benchmarks that hand the run a catalogue of their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "client/catalogue.h"

namespace testsupport {

// The reply that a collector holding `entries` gives (a name given twice
// keeps its last type), read as the run reads it.
client::CatalogueReply CatalogueOf(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace testsupport
