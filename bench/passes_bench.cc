// The passes over one parsed file and the reconciliation after each file.
// The reconciliation looks only at the entries new since the last file, so
// a run over F files of K fields each costs about F * K entry checks; the
// per-entry time of BM_ReconcileRun should stay flat as F grows. The table
// line grows with the table, so BM_TableLineRun's per-entry time grows with
// F; what it measures is the cost of bringing the line up to date beside
// writing it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text_case.h"
#include "gosyntax/arena.h"
#include "gosyntax/parser.h"
#include "tests/support/captured_output.h"
#include "tests/support/catalogues.h"
#include "updater/field.h"
#include "updater/logger_keys.h"
#include "updater/output.h"
#include "updater/reconcile.h"
#include "updater/records.h"
#include "updater/table_line.h"

namespace {

// A service file with `records` record types of eight fields and as many
// functions, each making a logger With call with four literal keys. Fields
// whose type text holds a position get a name of their own in every record,
// since the same type at two places would conflict.
std::string ServiceFile(int records) {
  std::string src = "package svc\n\nimport \"time\"\n\n";
  for (int i = 0; i < records; ++i) {
    std::string n = std::to_string(i);
    src += "type InfoEvent" + n + " struct {\n\tUser string\n\tAttempts int\n\tCfg" + n +
           " *Config\n" + "\tWhen time.Time\n\tTags" + n + " []string\n\tKeyID" + n +
           " int64\n\tErr error\n" + "\tMeta" + n + " map[string]any\n}\n\n";
    src += "func (s *Server) handle" + n + "(id, u string) {\n\ts.log.With(map[string]any{" +
           "\"request\": id, \"KeyUser" + n + "\": u, \"span" + n + "\": 1, `raw`: u})\n" +
           "\tfor _, x := range xs {\n\t\tif x > 0 {\n\t\t\tgo s.work(x)\n\t\t}\n\t}\n}\n\n";
  }
  return src;
}

// Enters `name` with a type that its text shows whole.
void Enter(updater::Fields& fields, std::string_view name, std::string_view type) {
  static const updater::FilePlaces nowhere("", {});
  updater::EnterField(fields, {name, {type, {}, {}}, 0}, nowhere);
}

void BM_RecordsAndLoggerKeys(benchmark::State& state) {
  std::string src = ServiceFile(static_cast<int>(state.range(0)));
  gosyntax::Arena arena;
  std::string error;
  const gosyntax::ParsedFile file = gosyntax::ParseFile(arena, "svc.go", src, &error);
  if (file.tree == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const updater::FilePlaces places("svc.go", file.source);
  updater::StandardOutput& out = testsupport::DiscardedOutput();
  for (auto _ : state) {
    updater::Fields fields;
    updater::CollectRecords(file, places, fields, out);
    updater::CollectLoggerKeys(file, places, fields, out);
    benchmark::DoNotOptimize(fields.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_RecordsAndLoggerKeys)->Arg(10)->Arg(100)->Arg(1000);

// A run's reconciliations: `files` files, each adding 20 new entries, half
// of them known to the catalogue.
void BM_ReconcileRun(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  constexpr int kPerFile = 20;
  std::vector<std::pair<std::string, std::string>> known;
  for (int f = 0; f < files; ++f) {
    for (int k = 0; k < kPerFile; k += 2) {
      known.emplace_back("ctxfield" + std::to_string(f) + "_" + std::to_string(k), "Int");
    }
  }
  client::CatalogueReply catalogue = testsupport::CatalogueOf(known);
  for (auto _ : state) {
    updater::Fields fields;
    client::Additions toModify;
    updater::Reconciliation reconciliation;
    for (int f = 0; f < files; ++f) {
      for (int k = 0; k < kPerFile; ++k) {
        Enter(fields, "CtxField" + std::to_string(f) + "_" + std::to_string(k),
              k % 4 == 1 ? "&{342 <nil> string}" : "int");
      }
      updater::Reconcile(fields, reconciliation, catalogue, toModify, "svc.go");
    }
    benchmark::DoNotOptimize(toModify.size());
  }
  state.SetItemsProcessed(state.iterations() * files * kPerFile);
}
BENCHMARK(BM_ReconcileRun)->Arg(10)->Arg(100)->Arg(1000);

// A run's table lines: `files` files, each adding 20 entries whose names
// fall all over the table, and the line brought up to date after each, as
// the driver does before writing it.
void BM_TableLineRun(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  constexpr int kPerFile = 20;
  std::mt19937 draw(1);
  std::vector<std::string> names;
  for (int i = 0; i < files * kPerFile; ++i) {
    names.push_back("Key" + std::to_string(draw()) + "_" + std::to_string(i));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    updater::Fields fields;
    updater::TableLine line;
    for (int f = 0; f < files; ++f) {
      for (int k = 0; k < kPerFile; ++k) Enter(fields, names[f * kPerFile + k], "string");
      updater::UpdateTableLine(line, fields);
      for (std::string_view part : line.parts) bytes += part.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * files * kPerFile);
}
BENCHMARK(BM_TableLineRun)->Arg(100)->Arg(800);

void BM_TitleWords(benchmark::State& state) {
  const std::string text = "&{1312 <nil> map[string]interface{} 0xc000123abc äpfel über}";
  for (auto _ : state) benchmark::DoNotOptimize(base::TitleWords(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TitleWords);

void BM_LowerSimple(benchmark::State& state) {
  const std::string text = "&{getLogger 351 [ctx] 0 352} CtxRequestID KeyÜberTrace";
  for (auto _ : state) benchmark::DoNotOptimize(base::LowerSimple(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerSimple);

}  // namespace
