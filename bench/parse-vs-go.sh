#!/bin/sh
# Times our parser (parse_bench) and the Go toolchain's parser (goparse) on
# the same Go files, one after the other, and prints both throughputs and
# their ratio.
#
#   bench/parse-vs-go.sh [BUILD_DIR] [CORPUS_DIR]
#
# BUILD_DIR defaults to build (it must hold parse_bench); CORPUS_DIR to
# $FU_PARSE_CORPUS, else the Go standard library sources.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
corpus=${2:-${FU_PARSE_CORPUS:-$(go env GOROOT)/src}}
command -v go >/dev/null || { echo "parse-vs-go: go is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$here/goparse" && GOFLAGS=-mod=mod GOPROXY=off GOCACHE="$work/cache" \
  go build -o "$work/goparse" .)

ours=$("$build/parse_bench" --corpus="$corpus" --benchmark_filter='^BM_Parse/' \
  --benchmark_format=json 2>/dev/null)
theirs=$("$work/goparse" -min=5s "$corpus")
echo "$theirs"
python3 - "$ours" "$theirs" <<'PY'
import json, re, sys
b = json.loads(sys.argv[1])["benchmarks"][0]
ours = b["bytes_per_second"] / 1e6
go = float(re.search(r"([0-9.]+) MB/s", sys.argv[2]).group(1))
print("gosyntax:  %d files, %.1f MB/s, peak RSS %d KiB, largest arena %d KiB"
      % (b["files"], ours, b["peak_rss_KiB"], b["max_arena_KiB"]))
print("ratio: %.1fx the Go parser's throughput" % (ours / go))
PY
