#!/usr/bin/env bash
# The development collector's resident memory with its history full of
# large records: the collector with its default history (100,000 records
# or 256 MiB, given as options) and its record lines going through a pipe, its page asked
# for pages of history by CLIENTS (2) clients in a loop (bench/page_loop.py)
# throughout, then RECORDS (1,000,000) records of RECORD_BYTES (3,000) bytes
# (build/load-client): half from 8 TgLog clients, half on one Valve stream.
# It reports the history's bytes (/api/status), and the collector's
# resident memory (VmRSS) and its peak (VmHWM), at the start and after.
#
#   bench/history-memory.sh [BUILD_DIR [COLLECTOR]]
#
# COLLECTOR is another build's sorrelin-devcollector, measured with this
# build's load client and given the same history options (an earlier
# build, say, whose defaults were others).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
collector_program=${2:-$build/sorrelin-devcollector}
records=${RECORDS:-1000000}
record_bytes=${RECORD_BYTES:-3000}
clients=${CLIENTS:-2}
client=$build/load-client
for program in sorrelin-devcollector load-client; do
  [[ -x $build/$program ]] || { echo "history-memory.sh: no $build/$program (scripts/build first)" >&2; exit 1; }
done
work=$(mktemp -d)
collector=""
loop=""
cleanup() {
  if [[ -n $loop ]]; then kill "$loop" 2>/dev/null || true; fi
  if [[ -n $collector ]]; then kill "$collector" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cat >"$work/catalogue.json" <<'JSON'
{"keyrequest": "String", "ctxorderid": "String", "ctxretries": "Int", "ctxratio": "Float32", "ctxpaid": "Bool"}
JSON
mkfifo "$work/lines"
cat "$work/lines" >/dev/null &
"$collector_program" --listen 127.0.0.1:0 --catalogue "$work/catalogue.json" \
  --history-records 100000 --history-mib 256 >"$work/lines" 2>"$work/log" &
collector=$!
for _ in $(seq 100); do
  grep -q 'page on' "$work/log" && break
  sleep 0.1
done
address=$(grep -o 'on 127[^ ]*' "$work/log" | head -n 1 | cut -c4-)
url=$(grep -o 'http://[^ ]*' "$work/log" | head -n 1)
[[ -n $address && -n $url ]] || { cat "$work/log" >&2; exit 1; }

memory() {
  printf '%-28s VmRSS %6d MiB, VmHWM %6d MiB, history %s\n' "$1" \
    $(($(awk '/^VmRSS/ {print $2}' /proc/$collector/status) / 1024)) \
    $(($(awk '/^VmHWM/ {print $2}' /proc/$collector/status) / 1024)) \
    "$(python3 -c 'import json, sys, urllib.request
s = json.load(urllib.request.urlopen(sys.argv[1] + "api/status"))
print("%d records, %.1f MiB" % (s["last"] - s["first"] + 1, s["bytes"] / 1048576))' "$url")"
}
memory "started"
python3 bench/page_loop.py "${url}api/records?limit=2000" "$clients" >"$work/loop" 2>&1 &
loop=$!
half=$((records / 2))
"$client" --host "$address" tglog --records "$half" --record-bytes "$record_bytes"
memory "after $half by TgLog"
"$client" --host "$address" valve --records $((records - half)) --record-bytes "$record_bytes"
memory "after $records in all"
kill "$loop"
wait "$loop" || true
loop=""
sed 's/^/   /' "$work/loop"
memory "with the page quiet"
