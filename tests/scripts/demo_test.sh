#!/usr/bin/env bash
# scripts/demo runs through with the programs of BUILD_DIR, and what it
# leaves on the screen names no page address: each collector it starts
# has stopped by the end, and an address of one would lead nowhere.
#
#   tests/scripts/demo_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$(realpath "$1")"
source_dir="$2"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
(cd "$source_dir" && FU_BUILD_DIR="$build" scripts/demo) >"$out" 2>&1 || status=$?
if ((status != 0)); then
  cat "$out"
  echo "scripts/demo ended with status $status" >&2
  exit 1
fi
# The lines it must still show: the page's line, with the address taken out.
if ! grep -q '^page on ' "$out"; then
  cat "$out"
  echo "scripts/demo shows no page line of its collectors" >&2
  exit 1
fi
if grep -n 'https\?://' "$out"; then
  echo "scripts/demo leaves the address above of a collector that has stopped" >&2
  exit 1
fi
