#!/usr/bin/env bash
# What a run costs besides its own work, measured with hyperfine, in one run
# side by side:
#   - a C program that does nothing (the floor of any process);
#   - the run without paths, which ends before any connection is made;
#   - a run over one small file against the development collector;
#   - a run against a port where nothing listens;
#   - a sweep: one run per package folder of the Go standard library against
#     one development collector, in all;
# each with its ratio to the run without paths, then the same again on two
# processors only (taskset -c 0,1). With a second build folder (the build of
# an earlier commit, from a git worktree), its runs are columns beside this
# build's. Last, the largest resident memory of a run whose collector sends
# a 200 MB reply.
#
# After the warm-up runs the catalogue holds every field, so the measured
# runs send empty additions, as repeated runs in a project do.
#
#   bench/startup.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
before=${2:+$(realpath "$2")}
for program in "$build/field-updater" "$build/sorrelin-devcollector" ${before:+"$before/field-updater"}; do
  [[ -x $program ]] || { echo "startup.sh: $program is missing; run scripts/build" >&2; exit 1; }
done
command -v go >/dev/null || { echo "startup.sh: the Go toolchain is needed for the sweep" >&2; exit 1; }

source scripts/lib.sh
fu_make_scratch
work="$fu_scratch"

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
echo 'int main(void) { return 0; }' >"$work/nothing.c"
cc -O2 -o "$work/nothing" "$work/nothing.c"
echo '{}' >"$work/catalogue.json"

# The sweep: the tool once per folder of Go files (test data left out).
goroot=$(go env GOROOT)
find -L "$goroot/src" -name '*.go' -not -path '*/testdata/*' -printf '%h\n' | sort -u >"$work/folders"
cat >"$work/sweep" <<'SH'
#!/usr/bin/env bash
# sweep TOOL ADDRESS FOLDERS
while read -r folder; do
  "$1" -host "$2" "$folder"/*.go >/dev/null 2>&1 || true
done <"$3"
SH
chmod +x "$work/sweep"

fu_start_collector "$build/sorrelin-devcollector" "$work/catalogue.json"
address="$fu_address"
refused=127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# measure PREFIX...: one hyperfine run over every command, then the ratios.
measure() {
  local names=() commands=()
  add() { names+=("$1"); commands+=("$2"); }
  add "do-nothing C program" "$* $work/nothing"
  local label tool
  for label in now ${before:+before}; do
    tool=$build/field-updater
    [[ $label == before ]] && tool=$before/field-updater
    add "$label: no paths" "$* $tool"
    add "$label: one file" "$* $tool -host $address $work/login.go"
    add "$label: refused port" "$* $tool -host $refused $work/login.go"
    add "$label: stdlib sweep" "$* $work/sweep $tool $address $work/folders"
  done
  local args=()
  for i in "${!names[@]}"; do args+=(--command-name "${names[$i]}" "${commands[$i]}"); done
  hyperfine --shell=none --ignore-failure --warmup 3 --min-runs 5 --style basic \
    --export-json "$work/times.json" "${args[@]}" >"$work/hyperfine.log"
  python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
mean = {r["command"]: r["mean"] for r in results}
sd = {r["command"]: r["stddev"] or 0 for r in results}
print(f"{'':28} {'mean':>12} {'± σ':>10} {'runs':>6}  ratio to its run without paths")
for r in results:
    name = r["command"]
    base = name.split(":")[0] + ": no paths"
    ratio = f"{mean[name] / mean[base]:.2f}" if base in mean else ""
    if name.startswith("do-nothing"):
        ratio = "  ".join(f"{k.split(':')[0]}: {mean[k] / mean[name]:.2f}x this"
                          for k in mean if k.endswith("no paths"))
    print(f"{name:28} {mean[name] * 1000:10.2f} ms {sd[name] * 1000:7.2f} ms {len(r['times']):6}  {ratio}")
if any(k.startswith("before") for k in mean):
    print()
    for kind in ("no paths", "one file", "refused port", "stdlib sweep"):
        now, old = mean[f"now: {kind}"], mean[f"before: {kind}"]
        print(f"{kind:28} before / now = {old / now:.2f}")
    print(f"{'one file vs before: no paths':28} {mean['now: one file'] / mean['before: no paths']:.2f}")
    print(f"{'refused vs before: no paths':28} {mean['now: refused port'] / mean['before: no paths']:.2f}")
PY
}

echo "== $(wc -l <"$work/folders") package folders in the sweep; collector at $address"
echo "== all processors"
measure
echo
echo "== two processors (taskset -c 0,1)"
measure taskset -c 0,1

# Threads: the tool's whole life on one thread (a Linux process shows each
# of its threads under /proc/PID/task).
echo
threads=$(strace -f -e trace=clone,clone3 -qq "$build/field-updater" -host "$address" "$work/login.go" 2>&1 >/dev/null | grep -c clone || true)
echo "== threads started by a one-file run: $threads"

# Memory: the largest resident set of a run whose collector sends 200 MB.
if [[ -x $build/reply_collector ]]; then
  coproc big { exec "$build/reply_collector" 200000000; }
  read -r big_address <&"${big[0]}"
  peak=$( (/usr/bin/time -f '%M' "$build/field-updater" -host "$big_address" "$work/login.go" 2>&1 >/dev/null || true) | tail -n 1)
  echo "== a 200 MB reply refused: ${peak} KB resident at most"
  exec {big[1]}>&-
  wait "$big_PID" 2>/dev/null || true
fi
