// Logger keys: the key/value pairs passed to a logger's With call, and from
// the first such call of a file on, every literal key of a pair, entered
// under "Key" names with the type "string".
#pragma once

#include "gosyntax/ast.h"
#include "updater/field.h"
#include "updater/output.h"
#include "updater/place.h"

namespace updater {

// Walks the whole file with withFound starting false; `places` places its
// positions.
void CollectLoggerKeys(const gosyntax::ParsedFile& file, const FilePlaces& places, Fields& fields,
                       StandardOutput& out);

}  // namespace updater
