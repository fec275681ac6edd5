# A run against a shared catalogue: one small file against a collector that
# answers from memory, serving 1, 10,000, 40,000 and 126,000 fields, the
# largest near the 4 MiB reply limit: tests/peers/go-collector (a Sorrelin
# collector on grpc-go) or, with COLLECTOR=dev, the development collector,
# which keeps its catalogue file's GetFields reply encoded between calls.
# For each, one hyperfine run of this build, and of an earlier one beside it
# when given: wall time and the tool's own CPU (user + system). Then the
# same through bench/delay_proxy, which holds every chunk 25 ms each way (a
# 50 ms round trip), with the round trips it counted for one run of each
# build; last, the largest resident memory of a run at 126,000 fields.
#
# After the warm-up runs the catalogue holds the file's field, so the
# measured runs send empty additions, as repeated runs in a project do.
#
#   bench/catalogue.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
#
#   COLLECTOR  go (default) or dev
#   RUNS       hyperfine runs of each command (default 30)
#   DELAY      the proxy's hold in milliseconds (default 25)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build=$(realpath "${1:-build}")
before=${2:+$(realpath "$2")}
runs=${RUNS:-30}
delay=${DELAY:-25}
collector=${COLLECTOR:-go}
case $collector in
  go) server="$build/go-collector" ;;
  dev) server="$build/sorrelin-devcollector" ;;
  *) echo "catalogue.sh: COLLECTOR is go or dev, not '$collector'" >&2; exit 2 ;;
esac
for program in "$build/field-updater" "$server" "$build/delay_proxy" \
  ${before:+"$before/field-updater"}; do
  [[ -x $program ]] || { echo "catalogue.sh: $program is missing; run scripts/build" >&2; exit 1; }
done
source scripts/lib.sh
fu_make_scratch

cat >"$fu_scratch/login.go" <<'GO'
package login

type InfoLogin struct {
	User string
}
GO

builds=("$build")
if [[ -n $before ]]; then builds+=("$before"); fi

# Mean wall time, the tool's CPU and its user and system parts, of a
# hyperfine export, in milliseconds: "WALL CPU USER SYSTEM".
figures() {
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.1f %.1f %.1f %.1f" % (r["mean"] * 1e3, (r["user"] + r["system"]) * 1e3,
                              r["user"] * 1e3, r["system"] * 1e3))
PY
}

# One row: the catalogue size, then for each build its wall, CPU (user +
# system) and the split.
measure() {
  local fields="$1" address="$2" row="$1" b json wall cpu user system
  for b in "${builds[@]}"; do
    json="$fu_scratch/hyperfine.json"
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
      "$b/field-updater -host $address $fu_scratch/login.go" >/dev/null
    read -r wall cpu user system < <(figures "$json")
    row+=$(printf ' | %7.1f ms | %6.1f ms (%.1f + %.1f)' "$wall" "$cpu" "$user" "$system")
  done
  echo "$row"
}

header="| fields | this build: wall | CPU (user + system)"
if [[ -n $before ]]; then header+=" | before: wall | CPU (user + system)"; fi

# The round trips of one run of build $1 through a proxy of its own to the
# collector at $2.
round_trips() {
  local b="$1" collector="$2" out fifo hold proxy
  out="$(mktemp "$fu_scratch/proxy-XXXXXX")"
  fifo="$out.in"
  mkfifo "$fifo"
  "$build/delay_proxy" "$collector" "$delay" <"$fifo" >"$out" &
  proxy=$!
  exec {hold}>"$fifo"
  while [[ $(wc -l <"$out") -lt 1 ]]; do sleep 0.05; done
  "$b/field-updater" -host "$(head -n 1 "$out")" "$fu_scratch/login.go" >/dev/null
  exec {hold}>&-
  wait "$proxy"
  sed -n 's/^connection 1: \([0-9]*\) round trips.*/\1/p' "$out"
}

declare -A collectors
for fields in 1 10000 40000 126000; do
  if [[ $collector == go ]]; then
    fu_start_server "$server" -generate "$((fields - 1))"
  else
    # The same names as go-collector makes, in a catalogue file.
    python3 -c 'import json, sys
n = int(sys.argv[1])
json.dump({"ctxgenerated%07d" % i: "String" for i in range(1, n)}, open(sys.argv[2], "w"))' \
      "$fields" "$fu_scratch/catalogue-$fields.json"
    fu_start_collector "$server" "$fu_scratch/catalogue-$fields.json"
  fi
  collectors[$fields]=$fu_address
  # The file's own field, so that the measured runs send nothing new.
  "$build/field-updater" -host "$fu_address" "$fu_scratch/login.go" >/dev/null
done

echo "== one file against $(basename "$server"), $runs runs each"
echo "$header"
for fields in 1 10000 40000 126000; do measure "$fields" "${collectors[$fields]}"; done

echo
echo "== the same through bench/delay_proxy, ${delay} ms each way"
echo "$header"
mkfifo "$fu_scratch/hold.in"
declare -A proxies
proxy_pids=()
for fields in 1 10000 40000 126000; do
  "$build/delay_proxy" "${collectors[$fields]}" "$delay" <"$fu_scratch/hold.in" \
    >"$fu_scratch/proxy.$fields" &
  proxy_pids+=($!)
done
exec {keep}>"$fu_scratch/hold.in"
for fields in 1 10000 40000 126000; do
  while [[ $(wc -l <"$fu_scratch/proxy.$fields") -lt 1 ]]; do sleep 0.05; done
  proxies[$fields]=$(head -n 1 "$fu_scratch/proxy.$fields")
done
for fields in 1 10000 40000 126000; do measure "$fields" "${proxies[$fields]}"; done
exec {keep}>&-
wait "${proxy_pids[@]}"

echo
echo "== round trips of one run through the proxy"
for fields in 1 10000 40000 126000; do
  line="$fields fields:"
  for b in "${builds[@]}"; do line+=" $(round_trips "$b" "${collectors[$fields]}")"; done
  echo "$line   (this build${before:+, before})"
done

echo
echo "== largest resident memory of a run at 126,000 fields"
for b in "${builds[@]}"; do
  /usr/bin/time -f "$b: %M KB" "$b/field-updater" -host "${collectors[126000]}" \
    "$fu_scratch/login.go" >/dev/null
done
