// The UTF-8 check over the texts it meets: the names and types of a
// catalogue, each checked on its own as the reply's reader checks them, and
// texts with the odd character beyond ASCII.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace {

std::vector<std::string> Texts(int kind) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; i++) {
    switch (kind) {
      case 0:  // a catalogue's names and types
        texts.push_back("ctxrequestid" + std::to_string(i));
        texts.push_back(i % 3 != 0 ? "String" : "Int64");
        break;
      case 1:  // long names
        texts.push_back("keyservice_handler_latency_" + std::to_string(i * 7919) + "_ms_total");
        break;
      default:  // type texts with a letter beyond ASCII
        texts.push_back("&{" + std::to_string(300 + i) +
                        " <nil> Stra\xC3\x9F"
                        "e}");
        break;
    }
  }
  return texts;
}

void BM_IsValidUtf8(benchmark::State& state) {
  const std::vector<std::string> texts = Texts(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(base::IsValidUtf8(t));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_IsValidUtf8)->ArgName("texts")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
