#!/usr/bin/env bash
# Start-up cost of field-updater, measured with hyperfine:
#   1. the run without paths, which ends before any connection is made;
#   2. a run over one small file against the development collector on a
#      loopback port (connect, GetFields, read and parse, Modify).
# After the first run of (2) the catalogue holds the file's fields, so the
# measured runs send empty additions, as repeated runs in a project do.
#
#   bench/startup.sh [BUILD_DIR] [extra hyperfine options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
tool=$build/field-updater
collector=$build/sorrelin-devcollector
for program in "$tool" "$collector"; do
  [[ -x $program ]] || { echo "startup.sh: $program is missing; run scripts/build" >&2; exit 1; }
done

work=$(mktemp -d)
collector_pid=""
cleanup() {
  if [[ -n $collector_pid ]]; then kill "$collector_pid" 2>/dev/null || true; wait "$collector_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/login.go" <<'GO'
package login

type InfoLogin struct {
	User     string
	Attempts int
}

func record(log Logger, user string) {
	log.With(map[string]interface{}{"request": user})
}
GO
echo '{}' >"$work/catalogue.json"

"$collector" --listen 127.0.0.1:0 --catalogue "$work/catalogue.json" \
  >"$work/collector.out" 2>"$work/collector.log" &
collector_pid=$!
address=""
for _ in $(seq 100); do
  address=$(head -n 1 "$work/collector.out")
  [[ -n $address ]] && break
  kill -0 "$collector_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $address ]] || { echo "startup.sh: the collector did not start" >&2; cat "$work/collector.log" >&2; exit 1; }

hyperfine --shell=none --warmup 20 --min-runs 300 "$@" \
  --command-name "no arguments" --command-name "one file, local collector" \
  "$tool" "$tool -host $address $work/login.go"
