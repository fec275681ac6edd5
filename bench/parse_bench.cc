// Parse throughput over a corpus of Go files, and the memory it takes.
//
//   parse_bench [--corpus=DIR] [benchmark flags]
//
// The corpus is DIR, else $FU_PARSE_CORPUS, else the Go standard library
// sources under `go env GOROOT`/src. All files are read into memory first;
// the timed loop parses each file into its own arena, as the driver does.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/source_file.h"
#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/parser.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"

namespace {

// A corpus file held in memory for the whole run, so that the timed loops never touch the disk.
struct SourceFileData {
  std::string path;
  std::string text;
};

std::string corpus_dir;
std::vector<SourceFileData> corpus;
// Sum of the text sizes in `corpus`: the bytes one benchmark iteration goes through.
size_t corpus_bytes = 0;

// Asks the go command through a shell. With no go on the path the output is empty and so is the
// result, which main ends up reporting as a corpus without files.
std::string GoRootSources() {
  FILE* p = popen("go env GOROOT 2>/dev/null", "r");
  if (p == nullptr) return "";
  char buf[4096];
  std::string out;
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "" : out + "/src";
}

// Appends the .go files below `dir`, depth first. A directory that cannot be opened adds nothing
// and stops nothing.
void CollectGoFiles(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  // Closed before the recursion, so that only one directory is open at a time however deep the
  // tree.
  closedir(d);
  // readdir promises no order; sorting makes each run parse the files in the same sequence.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string full = dir + "/" + n;
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as neither directory nor file and a
    // link cycle cannot trap the recursion.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectGoFiles(full, out);
    } else if (S_ISREG(st.st_mode) && n.size() > 3 && n.compare(n.size() - 3, 3, ".go") == 0) {
      out->push_back(full);
    }
  }
}

void LoadCorpus() {
  std::vector<std::string> paths;
  struct stat st;
  if (stat(corpus_dir.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    paths.push_back(corpus_dir);
  } else {
    CollectGoFiles(corpus_dir, &paths);
  }
  for (const std::string& p : paths) {
    SourceFileData file{p, ""};
    base::FileRead read = base::ReadFileWhole(p, file.text);
    if (read.status != base::FileRead::kOk) {
      std::fprintf(stderr, "parse_bench: %s\n", base::FileErrorText(p, read).c_str());
      continue;
    }
    file.text.shrink_to_fit();
    corpus_bytes += file.text.size();
    corpus.push_back(std::move(file));
  }
}

// The high-water mark of the whole process, in kilobytes on Linux. It includes the corpus itself
// and whatever ran earlier, and never goes down.
long PeakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Parses every file of the corpus once per iteration.
void BM_Parse(benchmark::State& state) {
  size_t max_arena = 0;
  size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const SourceFileData& f : corpus) {
      gosyntax::Arena arena;
      std::string error;
      gosyntax::ParsedFile file = gosyntax::ParseFile(arena, f.path, f.text, &error);
      benchmark::DoNotOptimize(file.tree);
      failed += file.tree == nullptr;
      max_arena = std::max(max_arena, arena.BytesReserved());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes));
  state.counters["files"] = static_cast<double>(corpus.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["max_arena_KiB"] = static_cast<double>(max_arena) / 1024;
  state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKb());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Parses, walks and renders every expression node, as astdump does.
void BM_ParseWalkRender(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    for (const SourceFileData& f : corpus) {
      gosyntax::Arena arena;
      std::string error;
      gosyntax::ParsedFile file = gosyntax::ParseFile(arena, f.path, f.text, &error);
      if (file.tree == nullptr) continue;
      gosyntax::Walk(file.tree, [&](const gosyntax::Node* n) {
        if (gosyntax::IsExpr(n->kind)) {
          out.clear();
          gosyntax::RenderTo(out, n, file.source);
          benchmark::DoNotOptimize(out.data());
        }
        return true;
      });
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes));
  state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKb());
}
BENCHMARK(BM_ParseWalkRender)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--corpus=", 9) == 0) {
      // Skips the nine characters of the flag: --corpus=/tmp/go gives /tmp/go. An empty value
      // falls through to the environment.
      corpus_dir = argv[i] + 9;
    } else {
      // The rest, program name included, goes to the benchmark library.
      args.push_back(argv[i]);
    }
  }
  if (corpus_dir.empty()) {
    const char* env = getenv("FU_PARSE_CORPUS");
    corpus_dir = env != nullptr && env[0] != '\0' ? env : GoRootSources();
  }
  LoadCorpus();
  if (corpus.empty()) {
    fprintf(stderr, "parse_bench: no Go files under '%s'\n", corpus_dir.c_str());
    return 1;
  }
  fprintf(stderr, "corpus: %s: %zu files, %zu bytes\n", corpus_dir.c_str(), corpus.size(),
          corpus_bytes);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
