#!/usr/bin/env bash
# A run of field-updater over a large synthetic service (bench/gen_service.cc)
# against the development collector on a loopback port: time to /dev/null,
# to a file and through a pipe (hyperfine), and resident memory (GNU time).
# The field table line is written after every file, so stdout grows with the
# square of the service (2,000 files of 20 fields give over a gigabyte of
# table lines). Through a pipe, `| cat > /dev/null`, the runs stand beside
# `cat` of the same bytes through a default pipe and through one raised to
# the system's limit (build/raise-pipe), as the tool raises its own.
#
#   bench/large-service.sh [BUILD_DIR [BEFORE_BUILD_DIR]] [extra hyperfine options...]
#
# With BEFORE_BUILD_DIR, that build's field-updater runs beside this one in
# the same hyperfine runs, and the standard output of both is compared by
# checksum, on the generated service and on examples/ (node addresses, which
# depend on where memory lies, and the state line after opening masked).
# FILES, FIELDS and SEED set the service (2000, 20, 1); RUNS the number of
# measured runs (10).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/builds.sh
files=${FILES:-2000}
fields=${FIELDS:-20}
seed=${SEED:-1}
runs=${RUNS:-10}
for program in "${tools[@]}" "$build/sorrelin-devcollector" "$build/gen-service" "$build/raise-pipe"; do
  [[ -x $program ]] || { echo "large-service.sh: $program is missing; run scripts/build" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "large-service.sh: GNU time (/usr/bin/time) is missing; run scripts/setup" >&2; exit 1; }

source scripts/lib.sh
fu_make_scratch
work="$fu_scratch"

"$build/gen-service" "$work/svc" "$files" "$fields" "$seed"
paths=("$work"/svc/*.go)
echo '{}' >"$work/catalogue.json"

fu_start_collector "$build/sorrelin-devcollector" "$work/catalogue.json"
address="$fu_address"

# The first run registers the service's fields; the measured runs then find
# them all in the catalogue and send empty additions, as repeated runs do.
"${tools[0]}" -host "$address" "${paths[@]}" >/dev/null

echo "service: $files files, $fields fields a file, seed $seed; collector $address"
# Node addresses and the state line right after opening (which says how far
# the connection attempt had come, not what the run found) are masked.
for i in "${!tools[@]}"; do
  sum=$("${tools[$i]}" -host "$address" "${paths[@]}" | fu_mask | sha256sum)
  bytes=$("${tools[$i]}" -host "$address" "${paths[@]}" | fu_mask | wc -c)
  examples=$("${tools[$i]}" -host "$address" examples/*.go | fu_mask | sha256sum)
  echo "stdout of ${names[$i]}: $bytes bytes, sha256 ${sum%% *}; examples/ sha256 ${examples%% *}"
done

for i in "${!tools[@]}"; do
  null=$(/usr/bin/time -f %M "${tools[$i]}" -host "$address" "${paths[@]}" 2>&1 >/dev/null)
  file=$(/usr/bin/time -f %M "${tools[$i]}" -host "$address" "${paths[@]}" 2>&1 >"$work/out.txt")
  echo "max resident of ${names[$i]}: $null KB to /dev/null, $file KB to a file"
done
rm -f "$work/out.txt"

commands=()
command_names=()
for i in "${!tools[@]}"; do
  commands+=("${tools[$i]} -host $address ${paths[*]}")
  command_names+=(--command-name "${names[$i]}")
done
echo
echo "to /dev/null:"
hyperfine --shell=none --warmup 1 --runs "$runs" "$@" "${command_names[@]}" "${commands[@]}"
echo
echo "to a file:"
hyperfine --shell=none --warmup 1 --runs "$runs" --output "$work/out.txt" "$@" \
  "${command_names[@]}" "${commands[@]}"
echo
echo "through a pipe (| cat > /dev/null), beside cat of the same bytes:"
"${tools[0]}" -host "$address" "${paths[@]}" >"$work/out.txt"
pipe_commands=()
for i in "${!tools[@]}"; do
  pipe_commands+=(--command-name "${names[$i]} | cat" "${tools[$i]} -host $address ${paths[*]} | cat >/dev/null")
done
pipe_commands+=(--command-name "cat | cat (default pipe)" "cat $work/out.txt | cat >/dev/null")
pipe_commands+=(--command-name "cat | cat (raised pipe)" "$build/raise-pipe cat $work/out.txt | cat >/dev/null")
hyperfine --shell=bash --warmup 1 --runs "$runs" "$@" "${pipe_commands[@]}"
