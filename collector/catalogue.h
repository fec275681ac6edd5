// The development collector's catalogue: field name to type name, kept in a
// JSON object file.
#pragma once

#include <map>
#include <string>

namespace devcollector {

using Catalogue = std::map<std::string, std::string>;

// Reads the catalogue file at `path`. A file that does not exist is an empty
// catalogue. Returns false and sets `*error` when the file cannot be read or
// is not a JSON object whose values are all strings.
bool loadCatalogue(const std::string& path, Catalogue* catalogue, std::string* error);

// Replaces the file at `path` with `catalogue` so that a crash leaves either
// the old file or the new one, never a part: the text goes to a temporary
// file in the same folder, is flushed to disk, renamed over the old file, and
// the folder is flushed too. Returns false and sets `*error` on failure; the
// old file is then unchanged.
bool saveCatalogue(const std::string& path, const Catalogue& catalogue, std::string* error);

}  // namespace devcollector
