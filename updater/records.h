// Record types: struct types whose names begin with a level word (Info,
// Error, Debug, Warn) declare log fields, entered under "Ctx" names.
#pragma once

#include "gosyntax/ast.h"
#include "updater/field.h"
#include "updater/output.h"
#include "updater/place.h"

namespace updater {

// Goes through the file's top-level type specifications and enters every
// field of each struct type whose name begins with a level word, writing
// its "AAA" line; `places` places its positions.
void CollectRecords(const gosyntax::ParsedFile& file, const FilePlaces& places, Fields& fields,
                    StandardOutput& out);

}  // namespace updater
