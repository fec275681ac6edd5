// The catalogue that a collector started from another collector's begins
// with (--from): fetched once, at start, with GetFields, and kept in a file
// of its own in a private folder, so that what runs against this collector
// add never reaches the other.
// Nothing here writes to the other collector; the folder is the caller's to
// remove (RemoveCopy) when it stops.
#pragma once

#include <string>

#include "collector/catalogue.h"

namespace devcollector {

// The catalogue of the collector at `source` ("HOST:PORT"), within 30
// seconds. Returns false and sets `*error` when the call fails ("GetFields
// failed with status 14: ..."). The gRPC library's threads start here: the
// caller blocks the signals it waits for first.
bool FetchCatalogue(const std::string& source, FieldTypes* catalogue, std::string* error);

// Makes a folder that only this user can enter, under $TMPDIR (or /tmp),
// and gives the path of the catalogue file in it. Returns false and sets
// `*error` when it cannot.
bool MakeCopyFolder(std::string* folder, std::string* catalogue_path, std::string* error);

// Removes the catalogue file, what its rewrites left beside it, and the
// folder. Returns false and sets `*error` when something stays.
bool RemoveCopy(const std::string& folder, std::string* error);

}  // namespace devcollector
