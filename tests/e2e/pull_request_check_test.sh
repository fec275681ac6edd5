#!/usr/bin/env bash
# Runs the README's pull-request check, as it stands there, against a
# development collector that stands for the shared one: a clean change
# passes, a conflicting one fails naming the field, an unreachable shared
# collector fails the check, and the shared catalogue's file is the same,
# byte for byte, after each.
#
#   tests/e2e/pull_request_check_test.sh BUILD_DIR README
set -euo pipefail
build=$(realpath "$1")
readme=$(realpath "$2")
export PATH="$build:$PATH"

work=$(mktemp -d)
shared_pid=""
cleanup() {
  if [[ -n $shared_pid ]]; then
    kill "$shared_pid" 2>/dev/null || true
    wait "$shared_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "pull_request_check_test: $*" >&2
  exit 1
}

# The block after the marker, without its fences.
recipe=$(awk '/<!-- pull-request check/ { found = 1; next }
              found && /^```sh$/ { inside = 1; next }
              inside && /^```$/ { exit }
              inside { print }' "$readme")
[[ $recipe == *"--from \"\$SHARED\""* ]] || fail "no pull-request check in $readme"

# The shared collector.
cd "$work"
mkdir tmp
export TMPDIR="$work/tmp"
printf '{"ctxuser": "String", "keytrace": "String"}\n' >shared.json
cp shared.json shared.before
sorrelin-devcollector --listen 127.0.0.1:0 --ui off --catalogue shared.json >shared.address 2>shared.log &
shared_pid=$!
for ((i = 0; i < 600; i++)); do
  [[ -s shared.address ]] && break
  kill -0 "$shared_pid" 2>/dev/null || fail "the shared collector did not start: $(cat shared.log)"
  sleep 0.05
done
shared=$(head -n 1 shared.address)
[[ $shared == 127.0.0.1:* ]] || fail "no address from the shared collector"

printf 'package billing\n\ntype InfoInvoice struct {\n\tUser string\n\tAmount int64\n}\n' >clean.go
printf 'package billing\n\ntype InfoInvoice struct {\n\tUser int\n}\n' >conflict.go

# Runs the recipe in a folder of its own with SHARED and the file list set:
# its status, and its standard error in check.err.
check() {
  local shared_address=$1
  shift
  rm -rf check
  mkdir check
  local files=""
  for file in "$@"; do files+=" \"$work/$file\""; done
  printf 'SHARED=%q\nfiles=(%s)\n%s\n' "$shared_address" "$files" "$recipe" >check/run.sh
  local status=0
  (cd check && bash run.sh 2>check.err) || status=$?
  return "$status"
}

status=0
check "$shared" clean.go || status=$?
((status == 0)) || fail "the clean change: status $status, $(cat check/check.err)"
cmp shared.json shared.before || fail "the clean change wrote to the shared catalogue"
grep -q 'Modify: 1 added' check/check.log || fail "the check's copy took nothing: $(cat check/check.log)"

status=0
check "$shared" conflict.go || status=$?
((status == 2)) || fail "the conflicting change: status $status, $(cat check/check.err)"
grep -q 'CtxUser on server has String type, redeclared int' check/check.err ||
  fail "the conflict is not named: $(cat check/check.err)"
cmp shared.json shared.before || fail "the conflicting change wrote to the shared catalogue"

# Nothing but GetFields reached the shared collector.
if grep -q 'Modify' shared.log; then fail "a Modify reached the shared collector: $(cat shared.log)"; fi
[[ $(grep -c 'GetFields' shared.log) == 2 ]] || fail "expected two GetFields: $(cat shared.log)"

# A shared collector that cannot be reached fails the check.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
check "127.0.0.1:$closed" clean.go || status=$?
((status == 1)) || fail "an unreachable shared collector: status $status"
grep -q "cannot fetch the catalogue from 127.0.0.1:$closed" check/check.err ||
  fail "the check does not say why: $(cat check/check.err)"

# The copies went with their collectors.
[[ -z $(ls -A tmp) ]] || fail "a copy was left behind: $(ls -A tmp)"
echo "pull-request check: clean change 0, conflicting change 2, unreachable 1; shared catalogue unchanged"
