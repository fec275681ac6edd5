#!/usr/bin/env bash
# What a loop of page requests costs the record path: the collector pinned
# to two cores (taskset -c 0,1), its history full of load-client records,
# TgLog from 8 clients and one Valve stream, each three times without and
# then three times with CLIENTS (4) clients looping on
# /api/records?limit=2000&q=zzzz (bench/page_loop.py: a text that no record
# holds, so that each request looks at every kept record).
#
#   bench/page-loop.sh [BUILD_DIR [COLLECTOR]]
#
# COLLECTOR is another build's sorrelin-devcollector, measured with this
# build's load client (an earlier build, say).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
collector=${2:-$build/sorrelin-devcollector}
clients=${CLIENTS:-4}
records=${RECORDS:-100000}
stream=${STREAM:-500000}
client=$build/load-client
source scripts/lib.sh
fu_make_scratch
work="$fu_scratch"
cat >"$work/catalogue.json" <<'JSON'
{"keyrequest": "String", "ctxorderid": "String", "ctxretries": "Int", "ctxratio": "Float32", "ctxpaid": "Bool"}
JSON
fu_start_collector "$collector" "$work/catalogue.json"
taskset -a -p -c 0,1 "$fu_collector_pid" >/dev/null
url=$(grep -o 'http://[^ ]*' "$fu_collector_log" | head -n 1)
"$client" --host "$fu_address" valve --records 20000 >/dev/null  # the history full

runs() {
  for _ in 1 2 3; do "$client" --host "$fu_address" tglog --clients 8 --records "$records"; done
  for _ in 1 2 3; do "$client" --host "$fu_address" valve --records "$stream"; done
}
echo "== without page requests ($collector, on cores 0 and 1)"
runs
echo "== with $clients clients looping on /api/records?limit=2000&q=zzzz"
python3 bench/page_loop.py "${url%/}/api/records?limit=2000&q=zzzz" "$clients" >"$work/loop.out" &
loop=$!
until grep -q started "$work/loop.out"; do sleep 0.1; done
runs
kill "$loop"
wait "$loop" || true
cat "$work/loop.out"
fu_stop_collector
