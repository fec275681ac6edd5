#!/usr/bin/env bash
# The parse benchmark of two builds side by side: throughput of BM_Parse and
# BM_ParseWalkRender, the two builds' runs interleaved on one processor, and
# the instructions of one iteration of each under callgrind, which do not
# depend on the machine's load.
#
#   bench/parse-compare.sh BUILD_DIR BEFORE_BUILD_DIR
#
# ROUNDS sets the interleaved rounds (5), CPU the processor (the last one),
# CORPUS the Go files (the parse benchmark's default, the standard library).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/parse-compare.sh BUILD_DIR BEFORE_BUILD_DIR}
before=${2:?usage: bench/parse-compare.sh BUILD_DIR BEFORE_BUILD_DIR}
rounds=${ROUNDS:-5}
cpu=${CPU:-$(($(nproc) - 1))}
corpus=()
[[ -n ${CORPUS:-} ]] && corpus=(--corpus="$CORPUS")
for program in "$build/parse_bench" "$before/parse_bench"; do
  [[ -x $program ]] || { echo "parse-compare.sh: $program is missing" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "parse-compare.sh: valgrind is missing; run scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "throughput, MB/s, $rounds interleaved rounds on processor $cpu:"
for ((i = 1; i <= rounds; i++)); do
  for side in before this; do
    dir=$before
    [[ $side == this ]] && dir=$build
    taskset -c "$cpu" "$dir/parse_bench" "${corpus[@]}" --benchmark_filter='^BM_Parse' \
      --benchmark_format=json 2>/dev/null >"$work/$side.$i.json"
  done
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
for name in ("BM_Parse", "BM_ParseWalkRender"):
    figures = {}
    for side in ("before", "this"):
        figures[side] = []
        for i in range(1, rounds + 1):
            for b in json.load(open("%s/%s.%d.json" % (work, side, i)))["benchmarks"]:
                if b["name"].split("/")[0] == name:
                    figures[side].append(b["bytes_per_second"] / 1e6)
    a, b = statistics.median(figures["before"]), statistics.median(figures["this"])
    print("  %-19s before %s (median %.1f)" % (name, " ".join("%.1f" % f for f in figures["before"]), a))
    print("  %-19s this   %s (median %.1f): %+.1f%%" % ("", " ".join("%.1f" % f for f in figures["this"]), b, (b / a - 1) * 100))
PY

echo "instructions per iteration (callgrind; one iteration unless the corpus is small):"
for name in BM_Parse BM_ParseWalkRender; do
  for side in before this; do
    dir=$before
    [[ $side == this ]] && dir=$build
    valgrind --tool=callgrind --callgrind-out-file="$work/$side.$name.cg" --toggle-collect="*$name*" \
      "$dir/parse_bench" "${corpus[@]}" --benchmark_filter="^$name/" --benchmark_format=json \
      >"$work/$side.$name.json" 2>"$work/$side.$name.log" &
  done
done
wait
python3 - "$work" <<'PY'
import json, re, sys
work = sys.argv[1]
for name in ("BM_Parse", "BM_ParseWalkRender"):
    per = {}
    for side in ("before", "this"):
        collected = int(re.search(r"Collected : (\d+)", open("%s/%s.%s.log" % (work, side, name)).read()).group(1))
        iterations = json.load(open("%s/%s.%s.json" % (work, side, name)))["benchmarks"][0]["iterations"]
        per[side] = collected // iterations
    print("  %-19s before %s, this %s: %+.2f%%" % (name, format(per["before"], ","), format(per["this"], ","),
                                                   (per["this"] / per["before"] - 1) * 100))
PY
