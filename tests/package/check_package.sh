#!/usr/bin/env bash
# Checks the two Debian packages that scripts/package made, without
# installing them:
#
#   tests/package/check_package.sh BUILD_DIR [REFERENCE_BUILD_DIR]
#
# takes BUILD_DIR/field-updater_*.deb and BUILD_DIR/sorrelin-devcollector_*.deb:
#
# - lintian reports no error and no warning on either;
# - the manual pages, as written and as packaged, are clean for groff and
#   mandoc;
# - the control fields of each: its name, the project version, the file
#   name, section devel, source field-updater, a maintainer, and a Depends
#   field computed from the program's libraries: libc6 alone for
#   field-updater;
# - the files of each are exactly those of its list (field-updater-files.txt,
#   sorrelin-devcollector-files.txt), under /usr;
# - both unpacked into one scratch folder, the packaged field-updater runs on
#   examples/ against the packaged development collector: status 0, the
#   catalogue afterwards as in examples-catalogue-after.json, and standard
#   output as the reference build's field-updater gives it (build/ unless
#   named), node addresses and the state after opening masked; the records
#   of examples/log-records.jsonl, sent with TgLog by the packaged
#   sorrelin-send, are shown by the packaged collector as in
#   examples-records-shown.txt, the field the catalogue lacks flagged; then
#   against a catalogue that disagrees, the tool stops with status 2 and
#   nothing sent.
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: $0 BUILD_DIR [REFERENCE_BUILD_DIR]" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/tests/package"
packages="$(realpath "$1")"
reference="$(realpath "${2:-$root/build}")"
cd "$root"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

source "$root/scripts/lib.sh"
fu_make_scratch
work="$fu_scratch"

names=(field-updater sorrelin-devcollector)
declare -A debs
for name in "${names[@]}"; do
  found=("$packages/${name}"_*.deb)
  if ((${#found[@]} != 1)) || [[ ! -f ${found[0]} ]]; then
    echo "no single $packages/${name}_*.deb (scripts/package makes it)" >&2
    exit 1
  fi
  debs[$name]="${found[0]}"
done

# lintian: errors and warnings fail; informational tags are shown.
for name in "${names[@]}"; do
  if lintian --fail-on error,warning --display-info "${debs[$name]}" >"$work/lintian" 2>&1; then
    pass "lintian $name"
  else
    fail "lintian $name"
  fi
  grep -v '^running with root privileges' "$work/lintian" || true
done

# The manual pages: groff's warnings (-ww) and every mandoc message count.
lint_page() {
  local name="$1" file="$2"
  if ! groff -man -ww -z "$file" 2>"$work/groff" || [[ -s "$work/groff" ]]; then
    fail "groff -man -ww -z $name"
    cat "$work/groff" >&2
  elif ! mandoc -T lint "$file" >"$work/mandoc" 2>&1; then
    fail "mandoc -T lint $name"
    cat "$work/mandoc" >&2
  else
    pass "manual page $name"
  fi
}
for page in docs/man/*.1; do lint_page "$page" "$page"; done

# Control fields.
version="$(sed -nE 's/^project\([a-z_]+ VERSION ([0-9][0-9.]*).*/\1/p' CMakeLists.txt)"
for name in "${names[@]}"; do
  deb="${debs[$name]}"
  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Package) == "$name" ]] && pass "$name: Package" ||
    fail "$name: Package is '$(field Package)'"
  [[ -n $version && $(field Version) == "$version" ]] && pass "$name: Version $version" ||
    fail "$name: Version is '$(field Version)', the project's '$version'"
  [[ $(basename "$deb") == "${name}_${version}_$(field Architecture).deb" ]] &&
    pass "$name: file name" || fail "$name: file name $(basename "$deb")"
  [[ $(field Section) == devel ]] && pass "$name: Section" ||
    fail "$name: Section is '$(field Section)'"
  [[ $(field Source) == field-updater ]] && pass "$name: Source" ||
    fail "$name: Source is '$(field Source)'"
  [[ -n $(field Maintainer) ]] && pass "$name: Maintainer" || fail "$name: no Maintainer"
  depends="$(field Depends)"
  case "$name" in
    # It loads the C library (libm is part of libc6) and nothing else.
    field-updater) [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ;;
    sorrelin-devcollector) [[ $depends == *"libc6 (>="* && $depends == *libgrpc++* ]] ;;
  esac && pass "$name: Depends: $depends" || fail "$name: Depends is '$depends'"

  # The files, nothing more and nothing less.
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort >"$work/files"
  if diff -u <(sort "$here/$name-files.txt") "$work/files"; then
    pass "$name: files"
  else
    fail "$name: files differ from $name-files.txt"
  fi
done

# Unpack both into one root, nothing installed.
unpacked="$work/root"
for name in "${names[@]}"; do dpkg-deb -x "${debs[$name]}" "$unpacked"; done
updater="$unpacked/usr/bin/field-updater"
collector="$unpacked/usr/bin/sorrelin-devcollector"
sender="$unpacked/usr/bin/sorrelin-send"
for page in "$unpacked"/usr/share/man/man1/*.1.gz; do
  zcat "$page" >"$work/page.1"
  lint_page "packaged $(basename "$page")" "$work/page.1"
done
if "$updater" -h 2>&1 | grep -qx "Usage of $updater:"; then
  pass "field-updater -h"
else
  fail "field-updater -h"
fi

# Node addresses differ from run to run, and the connection state right
# after opening depends on timing: fu_mask masks both.
same_json() { python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' "$1" "$2"; }

catalogue="$work/catalogue.json"
cp examples/catalogue.json "$catalogue"
fu_start_collector "$collector" "$catalogue"
status=0
timeout 60 "$updater" -host "$fu_address" examples/*.go >"$work/packaged.out" 2>"$work/packaged.err" || status=$?
if ((status == 0)) && [[ ! -s "$work/packaged.err" ]]; then
  pass "packaged field-updater on examples/ against the packaged collector"
else
  fail "packaged field-updater: status $status"
  cat "$work/packaged.err" >&2
fi
if same_json "$here/examples-catalogue-after.json" "$catalogue"; then
  pass "catalogue afterwards"
else
  fail "catalogue afterwards"
  diff -u "$here/examples-catalogue-after.json" "$catalogue" >&2 || true
fi

cp examples/catalogue.json "$catalogue"
status=0
timeout 60 "$reference/field-updater" -host "$fu_address" examples/*.go >"$work/reference.out" 2>"$work/reference.err" || status=$?
if ((status != 0)); then
  fail "reference $reference/field-updater: status $status"
elif diff -u <(fu_mask "$work/reference.out") <(fu_mask "$work/packaged.out") >"$work/diff"; then
  pass "standard output as the reference build's ($(wc -l <"$work/packaged.out") lines)"
else
  fail "standard output differs from the reference build's"
  head -n 40 "$work/diff" >&2
fi

# A service's records, against the fields just registered. The client's
# port differs from run to run.
status=0
timeout 60 "$sender" --host "$fu_address" examples/log-records.jsonl \
  >"$work/send.out" 2>&1 || status=$?
shown="${fu_collector_log%.log}"  # the collector's standard output
fu_stop_collector
if ((status != 0)); then
  fail "sorrelin-send: status $status"
  cat "$work/send.out" >&2
elif diff -u "$here/examples-records-shown.txt" \
  <(tail -n +2 "$shown" | sed -E 's/ ipv4:127\.0\.0\.1:[0-9]+ / ipv4:127.0.0.1:PORT /') >"$work/diff"; then
  pass "TgLog records shown by the packaged collector, the missing field flagged"
else
  fail "the packaged collector's record lines differ from examples-records-shown.txt"
  cat "$work/diff" >&2
fi

cp examples/catalogue-conflict.json "$catalogue"
fu_start_collector "$collector" "$catalogue"
status=0
timeout 60 "$updater" -host "$fu_address" examples/*.go >/dev/null 2>"$work/conflict.err" || status=$?
fu_stop_collector
expected="panic: filename: examples/records.go, type Error: CtxRetries on server has String type, redeclared int"
if ((status == 2)) && [[ $(head -n 1 "$work/conflict.err") == "$expected" ]] &&
  cmp -s examples/catalogue-conflict.json "$catalogue" && ! grep -q Modify "$fu_collector_log"; then
  pass "a disagreeing catalogue stops the run, nothing sent"
else
  fail "disagreeing catalogue: status $status, $(head -n 1 "$work/conflict.err")"
fi

if ((failures > 0)); then
  echo "package check: $failures failed" >&2
  exit 1
fi
echo "package check: all passed"
