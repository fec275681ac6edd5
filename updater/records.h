// Record types: struct types whose names begin with a level word (Info,
// Error, Debug, Warn) declare log fields, entered under "Ctx" names.
#pragma once

#include "gosyntax/ast.h"
#include "updater/field.h"
#include "updater/output.h"
#include "updater/place.h"

namespace updater {

// Goes through the file's top-level type specifications and calls
// workWithRecords for each one whose name begins with a level word;
// `places` places its positions.
void CollectRecords(const gosyntax::ParsedFile& file, const FilePlaces& places, Fields& fields,
                    Diagnostics& out);

// Enters every field of one record type's struct, declared in
// `file`, writing its "AAA" line.
void workWithRecords(const gosyntax::TypeSpec& typeSpec, const gosyntax::ParsedFile& file,
                     const FilePlaces& places, Fields& fields, Diagnostics& out);

}  // namespace updater
