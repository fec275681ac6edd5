# Shell helpers for the scripts that run the programs: the demo, the
# benchmarks and the package check. Source it from bash after
# `set -euo pipefail`:
#
#   source "$root/scripts/lib.sh"
#
# Sourcing defines the functions below and sets traps: on exit every
# collector started here is stopped and the scratch folder removed; SIGINT,
# SIGTERM and SIGHUP end the script through that exit. A script that needs
# an exit trap of its own calls fu_cleanup from it.
#
#   fu_make_scratch
#       Makes the scratch folder (once) and sets fu_scratch to its path.
#
#   fu_start_collector PROGRAM CATALOGUE [OPTION...]
#       Starts PROGRAM, a sorrelin-devcollector, in the background on a free
#       loopback port with the catalogue file CATALOGUE and any further
#       options, and waits until it says where it listens (fu_start_server
#       PROGRAM --catalogue CATALOGUE [OPTION...]).
#
#   fu_start_server PROGRAM [OPTION...]
#       The same for any collector that takes --listen HOST:PORT and prints
#       the address it listens on as its first line (the tests'
#       go-collector, say). Sets
#       fu_address       the HOST:PORT it listens on
#       fu_collector_pid its process id
#       fu_collector_log the file with its log (standard error)
#       Several collectors may run at once; each has its own log. When the
#       collector ends before it says its address, or takes more than 60 s
#       (it takes a fraction of a second, unless the machine is loaded),
#       prints its log on standard error and exits with status 1.
#
#   fu_stop_collector [PID]
#       Stops the collector PID (the last one started when not given) with
#       SIGTERM and waits for it; a collector already gone is no error.
#
#   fu_mask [FILE...]
#       Copies field-updater's standard output (the FILEs, or standard input)
#       with what differs from run to run masked: node addresses (0x and hex
#       digits) become 0xADDR, and the connection state right after opening
#       (line 3, IDLE or CONNECTING, which depends on timing) becomes
#       <opened>.

fu_scratch=""
fu_address=""
fu_collector_pid=""
fu_collector_log=""
fu_collectors=()

fu_make_scratch() {
  if [[ -z $fu_scratch ]]; then fu_scratch="$(mktemp -d)"; fi
}

fu_start_collector() {
  if (($# < 2)); then
    echo "usage: fu_start_collector PROGRAM CATALOGUE [OPTION...]" >&2
    exit 2
  fi
  local program="$1" catalogue="$2"
  shift 2
  fu_start_server "$program" --catalogue "$catalogue" "$@"
}

fu_start_server() {
  if (($# < 1)); then
    echo "usage: fu_start_server PROGRAM [OPTION...]" >&2
    exit 2
  fi
  local program="$1" out
  shift
  fu_make_scratch
  out="$(mktemp "$fu_scratch/collector-XXXXXX")"
  fu_collector_log="$out.log"
  "$program" --listen 127.0.0.1:0 "$@" >"$out" 2>"$fu_collector_log" &
  fu_collector_pid=$!
  fu_collectors+=("$fu_collector_pid")
  fu_address=""
  # The first line it writes is the address; wait for the whole line.
  local _
  for _ in $(seq 600); do
    if [[ $(wc -l <"$out") -ge 1 ]]; then
      fu_address="$(head -n 1 "$out")"
      return 0
    fi
    kill -0 "$fu_collector_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the collector ($program) did not start:" >&2
  cat "$fu_collector_log" >&2
  exit 1
}

fu_stop_collector() {
  local pid="${1:-$fu_collector_pid}" kept=() other
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for other in "${fu_collectors[@]}"; do
    [[ $other == "$pid" ]] || kept+=("$other")
  done
  fu_collectors=("${kept[@]}")
  if [[ $pid == "$fu_collector_pid" ]]; then fu_collector_pid=""; fi
}

fu_mask() {
  sed -E 's/0x[0-9a-f]+/0xADDR/g; 3s/^(IDLE|CONNECTING)$/<opened>/' "$@"
}

fu_cleanup() {
  local pid
  for pid in "${fu_collectors[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fu_collectors=()
  if [[ -n $fu_scratch ]]; then rm -rf "$fu_scratch"; fi
}

trap fu_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
