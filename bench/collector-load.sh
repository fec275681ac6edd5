#!/usr/bin/env bash
# Load on the development collector, made by the load client
# (build/load-client), with the collector's record lines going to a file:
#
#   - TgLog from 8 concurrent clients, each on a connection of its own
#     (RECORDS records in all, 200,000 unless set), three runs;
#   - one Valve stream of STREAM records (1,000,000 unless set), three runs
#     with each record sent at once, the collector's resident memory sampled
#     every 0.1 s during the first, then three with the client library left
#     to send 16 records at a time;
#   - GetFields at 10 and at 40,000 fields (CALLS calls each, 500 unless
#     set), three rounds, each round both sizes one after the other, and the
#     ratio of their medians; from load-client, and from build/getfields-go
#     (grpc-go, the replies not decoded) when it was built.
#
#   bench/collector-load.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
#
# With PAGE=1 the collector's page stays open in headless chromium, on its
# live records view, through the TgLog and Valve runs (bench/open_page.py),
# and says at the end of each what it showed.
#
# With BEFORE_BUILD_DIR (an earlier build of the project), GetFields is
# measured on its collector too, with 20 calls at 40,000 fields.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
before=${2:+$(realpath "$2")}
records=${RECORDS:-200000}
stream=${STREAM:-1000000}
calls=${CALLS:-500}
for program in sorrelin-devcollector load-client; do
  [[ -x $build/$program ]] || { echo "collector-load.sh: no $build/$program (scripts/build first)" >&2; exit 1; }
done
client=$build/load-client  # also against an earlier build's collector
source scripts/lib.sh
fu_make_scratch
work="$fu_scratch"

# start_collector BUILD CATALOGUE: BUILD's collector on CATALOGUE; sets
# `address`, and `lines` to the file that gets its standard output.
start_collector() {
  fu_start_collector "$1/sorrelin-devcollector" "$2"
  address="$fu_address"
  lines="${fu_collector_log%.log}"
}

# With PAGE=1: the page of the collector last started, open until
# close_page.
page_pid=""
open_page() {
  [[ ${PAGE:-} == 1 ]] || return 0
  local url
  url=$(grep -o 'http://[^ ]*' "$fu_collector_log" | head -n 1)
  python3 bench/open_page.py "$url" >"$work/page.out" 2>&1 &
  page_pid=$!
  until grep -q 'page: live' "$work/page.out" 2>/dev/null; do
    kill -0 "$page_pid" 2>/dev/null || { cat "$work/page.out" >&2; exit 1; }
    sleep 0.1
  done
  echo "   with the page open ($url)"
}
close_page() {
  [[ -n $page_pid ]] || return 0
  kill "$page_pid"
  wait "$page_pid" || true
  page_pid=""
  sed 's/^/   /' "$work/page.out"
}

# The fields of the load client's records, so that none is flagged.
cat >"$work/records.json" <<'EOF'
{"keyrequest": "String", "ctxorderid": "String", "ctxretries": "Int", "ctxratio": "Float32", "ctxpaid": "Bool"}
EOF
# 40,000 fields with names of 9 to 17 characters, and the first 10 of them.
python3 - "$work" <<'EOF'
import json, random, sys
rng = random.Random(17)
types = ["String", "Int", "Float64", "Bool", "Int64"]
fields = {}
while len(fields) < 40000:
    name = "ctx" + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(6, 14)))
    fields[name] = rng.choice(types)
json.dump(fields, open(sys.argv[1] + "/large.json", "w"), indent=2, sort_keys=True)
json.dump(dict(list(fields.items())[:10]), open(sys.argv[1] + "/small.json", "w"), indent=2)
EOF

# The lines the collector wrote besides its address, and its CPU time.
report_collector() {
  local ticks
  ticks=$(awk '{print $14 + $15}' "/proc/$fu_collector_pid/stat")
  echo "   collector: $(($(wc -l <"$lines") - 1)) lines written to a file," \
    "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}') s of CPU"
}

echo "== TgLog: $records records from 8 concurrent clients ($build)"
cp "$work/records.json" "$work/catalogue.json"
start_collector "$build" "$work/catalogue.json"
open_page
for _ in 1 2 3; do "$client" --host "$address" tglog --clients 8 --records "$records"; done
close_page
report_collector
fu_stop_collector

echo "== Valve: one stream of $stream records"
start_collector "$build" "$work/catalogue.json"
open_page
: >"$work/rss"
(
  while kill -0 "$fu_collector_pid" 2>/dev/null; do
    awk '/^VmRSS/ {print $2}' "/proc/$fu_collector_pid/status" >>"$work/rss" 2>/dev/null || true
    sleep 0.1
  done
) &
sampler=$!
"$client" --host "$address" valve --records "$stream"
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
awk '{ v[NR] = $1; if ($1 > max) max = $1; if (min == "" || $1 < min) min = $1 }
     END { printf "   resident memory over %d samples: first %d KB, min %d, max %d, last %d;" \
             " at a quarter, half, three quarters: %d, %d, %d KB\n",
             NR, v[1], min, max, v[NR], v[int(NR / 4) + 1], v[int(NR / 2) + 1], v[int(3 * NR / 4) + 1] }' \
  "$work/rss"
for _ in 1 2; do "$client" --host "$address" valve --records "$stream"; done
for _ in 1 2 3; do "$client" --host "$address" valve --records "$stream" --batch 16; done
close_page
report_collector
fu_stop_collector

# The median of one load-client getfields line.
median() { sed -E 's/.*median ([0-9.]+) ms.*/\1/'; }

# getfields CLIENT BUILD CALLS: the two sizes on BUILD's collector from
# CLIENT (load-client or getfields-go), CALLS calls at 40,000 fields.
getfields() {
  local small large
  start_collector "$2" "$work/small.json"
  small=$(get_fields "$1" "$calls")
  fu_stop_collector
  start_collector "$2" "$work/large.json"
  large=$(get_fields "$1" "$3")
  fu_stop_collector
  echo "     10 fields:     $small"
  echo "     40,000 fields: $large"
  awk -v s="$(median <<<"$small")" -v l="$(median <<<"$large")" \
    'BEGIN { printf "     median at 40,000 fields / median at 10: %.2f\n", l / s }'
}
get_fields() {
  case "$1" in
    load-client) "$client" --host "$address" getfields --calls "$2" ;;
    getfields-go) "$build/getfields-go" -host "$address" -calls "$2" ;;
  esac
}
clients=(load-client)
if [[ -x $build/getfields-go ]]; then clients+=(getfields-go); fi

echo "== GetFields at 10 and at 40,000 fields, $calls calls each, three rounds"
for round in 1 2 3; do
  for name in "${clients[@]}"; do
    echo "   round $round, $name:"
    getfields "$name" "$build" "$calls"
  done
done

if [[ -n $before ]]; then
  echo "== GetFields on the earlier build's collector ($before), 20 calls at 40,000 fields"
  for name in "${clients[@]}"; do
    echo "   $name:"
    getfields "$name" "$before" 20
  done
fi
