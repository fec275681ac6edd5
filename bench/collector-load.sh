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
#
# With MODIFY=1 it measures only what a Modify loop costs the records: the
# collector pinned to processors 0 and 1 (the clients to CLIENT_CPUS, 2-7
# unless set), TgLog from 8 clients and one Valve stream, SECONDS_EACH each (5
# unless set), alone and then beside a client that adds a field with every
# Modify call, ROUNDS rounds (3 unless set); on BUILD_DIR's collector and
# then on BEFORE_BUILD_DIR's when given, with the median of each at the end.
# With LARGE=1 the catalogue starts with 40,005 fields instead of 5.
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

# side_by_side BUILD: the records' rates on BUILD's collector, each alone
# and beside a Modify loop.
side_by_side() {
  local cpus=${CLIENT_CPUS:-2-7} seconds=${SECONDS_EACH:-5} loop mode
  if [[ ${LARGE:-} == 1 ]]; then
    python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); c.update(json.load(open(sys.argv[2]))); json.dump(c, open(sys.argv[3], "w"), indent=2)' \
      "$work/large.json" "$work/records.json" "$work/catalogue.json"
  else
    cp "$work/records.json" "$work/catalogue.json"
  fi
  start_collector "$1" "$work/catalogue.json"
  taskset -a -cp 0,1 "$fu_collector_pid" >/dev/null
  for ((round = 1; round <= ${ROUNDS:-3}; round++)); do
    for mode in tglog valve; do
      echo "   round $round, $mode alone:"
      taskset -c "$cpus" "$client" --host "$address" "$mode" --seconds "$seconds" | sed 's/^/     /'
      taskset -c "$cpus" "$client" --host "$address" modify --calls 100000000 --fresh \
        ctxloop=String >/dev/null 2>&1 &
      loop=$!
      echo "   round $round, $mode beside a Modify loop:"
      taskset -c "$cpus" "$client" --host "$address" "$mode" --seconds "$seconds" | sed 's/^/     /'
      kill "$loop" 2>/dev/null || true
      wait "$loop" 2>/dev/null || true
    done
  done
  echo "   Modify calls answered in all: $(grep -c 'Modify: 1 added' "$fu_collector_log" || true)"
  fu_stop_collector
}

# The median rate of each of the four measurements in side_by_side's output,
# and the median of the rounds' ratios (beside the loop / alone, in the same
# round), which a machine's load that changes from round to round moves
# less.
side_by_side_medians() {
  awk '/^   round/ { sub(/^   round /, ""); round = $0 + 0; sub(/^[0-9]+, /, ""); sub(/:$/, ""); what = $0 }
       /records\/s/ { rate = $(NF - 1); print what "\t" rate
                      split(what, w, " "); mode = w[1]
                      if (what ~ /alone/) alone[mode, round] = rate
                      else print mode " beside a Modify loop / alone, in the same round\t" rate / alone[mode, round] }' |
    sort -t $'\t' -k1,1 -k2,2g |
    awk -F '\t' '{ v[$1] = v[$1] " " $2; n[$1]++ }
      END { for (w in v) {
              split(substr(v[w], 2), a, " "); m = n[w]
              x = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
              if (w ~ /same round/) printf "   median, %s: %.3f\n", w, x
              else printf "   median, %s: %d records/s\n", w, x } }' |
    sort
}

if [[ ${MODIFY:-} == 1 ]]; then
  for dir in "$build" ${before:+"$before"}; do
    echo "== Records beside a Modify loop, the collector on processors 0 and 1 ($dir)"
    side_by_side "$dir" | tee "$work/side.txt"
    side_by_side_medians <"$work/side.txt"
  done
  exit 0
fi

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
