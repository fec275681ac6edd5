# Sourced by the benchmark scripts once `build` names the build folder and
# `script` the script (for messages): makes the scratch folder `work`, which
# goes on exit together with the development collector, and defines
# start_collector.

work=$(mktemp -d)
collector_pid=""
cleanup() {
  if [[ -n $collector_pid ]]; then kill "$collector_pid" 2>/dev/null || true; wait "$collector_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_collector CATALOGUE: starts the build's development collector on a
# loopback port with the catalogue file CATALOGUE and sets `address` to where
# it listens; ends the script with the collector's log when it does not start.
start_collector() {
  "$build/sorrelin-devcollector" --listen 127.0.0.1:0 --catalogue "$1" \
    >"$work/collector.out" 2>"$work/collector.log" &
  collector_pid=$!
  address=""
  for _ in $(seq 100); do
    address=$(head -n 1 "$work/collector.out")
    [[ -n $address ]] && break
    kill -0 "$collector_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $address ]] || { echo "$script: the collector did not start" >&2; cat "$work/collector.log" >&2; exit 1; }
}
