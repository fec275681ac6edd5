#!/usr/bin/env bash
# Checks the Debian package that scripts/package made, without installing it:
#
#   tests/package/check_package.sh DEB [REFERENCE_BUILD_DIR]
#
# - lintian reports no error and no warning;
# - the manual pages, as written and as packaged, are clean for groff and
#   mandoc;
# - the control fields: the project version, section devel, a Depends
#   field computed from the programs' libraries;
# - the files are exactly those of installed-files.txt, under /usr;
# - unpacked into a scratch folder, the packaged field-updater runs on
#   examples/ against the packaged development collector: status 0, the
#   catalogue afterwards as in examples-catalogue-after.json, and standard
#   output as the reference build's field-updater gives it (build/ unless
#   named), node addresses and the state after opening masked; then against a
#   catalogue that disagrees, stopping with status 2 and nothing sent.
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: $0 DEB [REFERENCE_BUILD_DIR]" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/tests/package"
deb="$(realpath "$1")"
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

# lintian: errors and warnings fail; informational tags are shown.
if lintian --fail-on error,warning --display-info "$deb" >"$work/lintian" 2>&1; then
  pass "lintian"
else
  fail "lintian"
fi
grep -v '^running with root privileges' "$work/lintian" || true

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
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == field-updater ]] && pass "Package" || fail "Package is '$(field Package)'"
[[ -n $version && $(field Version) == "$version" ]] && pass "Version $version" ||
  fail "Version is '$(field Version)', the project's '$version'"
[[ $(basename "$deb") == "field-updater_${version}_$(field Architecture).deb" ]] &&
  pass "file name" || fail "file name $(basename "$deb")"
[[ $(field Section) == devel ]] && pass "Section" || fail "Section is '$(field Section)'"
[[ -n $(field Maintainer) ]] && pass "Maintainer" || fail "no Maintainer"
[[ $(field Depends) == *"libc6 (>="* ]] && pass "Depends: $(field Depends)" ||
  fail "Depends is '$(field Depends)'"

# The files, nothing more and nothing less.
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort >"$work/files"
if diff -u <(sort "$here/installed-files.txt") "$work/files"; then
  pass "files"
else
  fail "files differ from installed-files.txt"
fi

# Unpack, nothing installed.
unpacked="$work/root"
dpkg-deb -x "$deb" "$unpacked"
updater="$unpacked/usr/bin/field-updater"
collector="$unpacked/usr/bin/sorrelin-devcollector"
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
fu_stop_collector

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
