// Fuzzes the promise of a run that passes: a second run over the same
// sources, in the same order or another, against the catalogue that the
// first run left, passes too and has nothing to add. An input is up to four
// sources separated by NUL bytes (which a Go source cannot hold), so that
// names declared in two files meet as they do in a service.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/catalogue.h"
#include "gosyntax/arena.h"
#include "gosyntax/parser.h"
#include "tests/support/captured_output.h"
#include "tests/support/catalogues.h"
#include "updater/field.h"
#include "updater/logger_keys.h"
#include "updater/output.h"
#include "updater/reconcile.h"
#include "updater/records.h"
#include "updater/stop.h"

namespace {

constexpr size_t kMaxSources = 4;

struct Source {
  std::string path;
  std::string text;
};

// A run over `sources` in `order` against `catalogue`, each file parsed
// afresh as a run does: the additions it sends, or nothing when it stops.
std::optional<client::Additions> Run(const std::vector<Source>& sources,
                                     const std::vector<size_t>& order,
                                     const client::CatalogueReply& catalogue) {
  updater::Fields fields;
  updater::Reconciliation reconciliation;
  client::Additions toModify;
  updater::StandardOutput& out = testsupport::DiscardedOutput();
  try {
    for (size_t i : order) {
      const Source& source = sources[i];
      gosyntax::Arena arena;
      std::string error;
      gosyntax::ParsedFile file = gosyntax::ParseFile(arena, source.path, source.text, &error);
      if (file.tree == nullptr) return std::nullopt;
      updater::FilePlaces places(source.path, file.source);
      updater::CollectRecords(file, places, fields, out);
      updater::CollectLoggerKeys(file, places, fields, out);
      updater::Reconcile(fields, reconciliation, catalogue, toModify, source.path);
    }
  } catch (const updater::Stop&) {
    return std::nullopt;
  }
  return toModify;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Source> sources;
  while (sources.size() < kMaxSources) {
    size_t end = sources.size() + 1 == kMaxSources ? input.npos : input.find('\0');
    sources.push_back(
        {"f" + std::to_string(sources.size()) + ".go", std::string(input.substr(0, end))});
    if (end == input.npos) break;
    input.remove_prefix(end + 1);
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < sources.size(); ++i) order.push_back(i);

  std::optional<client::Additions> first = Run(sources, order, {});
  if (!first) return 0;
  // What the collector holds after the first run's Modify.
  client::CatalogueReply left = testsupport::CatalogueOf({first->begin(), first->end()});

  std::vector<size_t> reversed(order.rbegin(), order.rend());
  std::vector<size_t> rotated(order.begin() + 1, order.end());
  rotated.push_back(order.front());
  for (const std::vector<size_t>* again : {&order, &reversed, &rotated}) {
    std::optional<client::Additions> second = Run(sources, *again, left);
    if (!second) __builtin_trap();           // the first run passed, the next one stops
    if (!second->empty()) __builtin_trap();  // the first run left something out
  }
  return 0;
}
