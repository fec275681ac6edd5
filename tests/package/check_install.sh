#!/usr/bin/env bash
# `cmake --install BUILD_DIR --prefix SCRATCH` installs exactly the files of
# both packages, field-updater-files.txt and sorrelin-devcollector-files.txt
# (no test program, benchmark or astdump), with the programs executable and
# everything else plain readable files; and each install component exactly
# the files of its package.
#
#   tests/package/check_install.sh BUILD_DIR SCRATCH
set -euo pipefail
build="$1"
prefix="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=("$here/field-updater-files.txt" "$here/sorrelin-devcollector-files.txt")

# What installing into `prefix` should leave: "PATH MODE" for each file of
# the lists named.
expected() {
  cat "$@" | while read -r file; do
    case "$file" in
      bin/*) echo "$file 755" ;;
      *) echo "$file 644" ;;
    esac
  done | sort
}
installed() { (cd "$prefix" && find . -type f -printf '%P %m
' | sort); }

for component in updater devcollector; do
  case "$component" in
    updater) list="${lists[0]}" ;;
    devcollector) list="${lists[1]}" ;;
  esac
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  if ! diff -u <(expected "$list") <(installed); then
    echo "component $component installs other files than $(basename "$list")" >&2
    exit 1
  fi
done

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
if ! diff -u <(expected "${lists[@]}") <(installed); then
  echo "the installed files (path, mode) differ from the two packages' lists" >&2
  exit 1
fi
"$prefix/bin/field-updater" -h 2>&1 | grep -qx "Usage of $prefix/bin/field-updater:"
"$prefix/bin/sorrelin-devcollector" --help | grep -q -- '--catalogue FILE'
rm -rf "$prefix"
