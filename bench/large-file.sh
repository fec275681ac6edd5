#!/usr/bin/env bash
# A run of field-updater on one large Go file (bench/gen_large_file.cc, about
# 100 MB) against the development collector on a loopback port: time to a
# file and to /dev/null (hyperfine) and peak resident memory (GNU time),
# with an earlier build beside this one when given, and a checksum of the
# standard output of each.
#
#   bench/large-file.sh [BUILD_DIR [BEFORE_BUILD_DIR]] [extra hyperfine options...]
#
# BLOCKS sets the file's blocks (800000), RUNS the measured runs (5).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/builds.sh
blocks=${BLOCKS:-800000}
runs=${RUNS:-5}
for program in "${tools[@]}" "$build/sorrelin-devcollector" "$build/gen-large-file"; do
  [[ -x $program ]] || { echo "large-file.sh: $program is missing; run scripts/build" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "large-file.sh: GNU time (/usr/bin/time) is missing; run scripts/setup" >&2; exit 1; }

source scripts/lib.sh
fu_make_scratch
work="$fu_scratch"

"$build/gen-large-file" "$work/big.go" "$blocks"
size=$(stat -c %s "$work/big.go")
echo '{}' >"$work/catalogue.json"
fu_start_collector "$build/sorrelin-devcollector" "$work/catalogue.json"
address="$fu_address"
# The first run registers the file's fields; the measured runs find them.
"${tools[0]}" -host "$address" "$work/big.go" >/dev/null

echo "file: $blocks blocks, $size bytes; collector $address"
# The state line right after opening says how far the connection attempt
# had come, not what the run found, and node addresses differ between runs:
# fu_mask masks both.
for i in "${!tools[@]}"; do
  sum=$("${tools[$i]}" -host "$address" "$work/big.go" | fu_mask | sha256sum)
  echo "stdout of ${names[$i]}: sha256 ${sum%% *}"
done
for i in "${!tools[@]}"; do
  peak=$(/usr/bin/time -f %M "${tools[$i]}" -host "$address" "$work/big.go" 2>&1 >"$work/out.txt")
  bytes=$(stat -c %s "$work/out.txt")
  echo "peak resident of ${names[$i]}: $peak KB ($(((peak * 1024 * 10 + size / 2) / size)) tenths of the file's size); stdout $bytes bytes"
done
rm -f "$work/out.txt"

commands=()
command_names=()
for i in "${!tools[@]}"; do
  commands+=("${tools[$i]} -host $address $work/big.go")
  command_names+=(--command-name "${names[$i]}")
done
echo
echo "to a file:"
hyperfine --shell=none --warmup 1 --runs "$runs" --output "$work/out.txt" "$@" \
  "${command_names[@]}" "${commands[@]}"
echo
echo "to /dev/null:"
hyperfine --shell=none --warmup 1 --runs "$runs" "$@" "${command_names[@]}" "${commands[@]}"
