// Fuzzes the record-type pass and the logger-call walk, and how their types
// are compared: any source that goes through once must go through again,
// scanned twice into one table (a path named twice) and moved down by a
// line in a run of its own, and every type of the moved copy must agree
// with the first one's, as declarations and against the texts that the
// first run would have registered.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_case.h"
#include "gosyntax/arena.h"
#include "gosyntax/parser.h"
#include "gosyntax/position.h"
#include "tests/support/captured_output.h"
#include "updater/field.h"
#include "updater/logger_keys.h"
#include "updater/output.h"
#include "updater/reconcile.h"
#include "updater/records.h"
#include "updater/stop.h"

namespace {

// A source and its tree, which lives as long as it does.
struct Scanned {
  std::string src;
  gosyntax::Arena arena;
  gosyntax::ParsedFile file;
};

// Whether the source parses.
bool Parse(Scanned& s) {
  std::string error;
  s.file = gosyntax::ParseFile(s.arena, "fuzz.go", s.src, &error);
  return s.file.tree != nullptr;
}

// Runs both passes over the tree into `fields`; false when they stop.
bool Scan(Scanned& s, updater::Fields& fields) {
  updater::FilePlaces places("fuzz.go", s.file.source);
  updater::StandardOutput& out = testsupport::DiscardedOutput();
  try {
    updater::CollectRecords(s.file, places, fields, out);
    updater::CollectLoggerKeys(s.file, places, fields, out);
  } catch (const updater::Stop&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scanned first, moved;
  first.src.assign(reinterpret_cast<const char*>(data), size);
  moved.src = "//\n" + first.src;
  if (!Parse(first) || !Parse(moved)) return 0;

  updater::Fields fields;
  if (!Scan(first, fields)) return 0;
  updater::Fields twice;
  if (!Scan(first, twice) || !Scan(first, twice)) __builtin_trap();  // a path named twice
  updater::Fields elsewhere;
  if (!Scan(moved, elsewhere)) __builtin_trap();

  if (elsewhere.entries.size() != fields.entries.size()) __builtin_trap();
  for (const auto& [name, entry] : fields.entries) {
    auto found = elsewhere.entries.find(name);
    if (found == elsewhere.entries.end()) __builtin_trap();
    updater::FieldType here = fields.TypeOf(entry);
    updater::FieldType there = elsewhere.TypeOf(found->second);
    if (!updater::SameType(here, there)) __builtin_trap();
    // The text registered for it, and the text itself, agree with the
    // moved copy wherever they agree with the first.
    std::string registered = base::TitleWords(here.text);
    if (!updater::CatalogueAgrees(here.text, there)) __builtin_trap();
    if (updater::CatalogueAgrees(registered, here) &&
        !updater::CatalogueAgrees(registered, there)) {
      __builtin_trap();
    }
  }
  return 0;
}
