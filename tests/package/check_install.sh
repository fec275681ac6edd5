#!/usr/bin/env bash
# `cmake --install BUILD_DIR --prefix SCRATCH` installs exactly the files of
# installed-files.txt (no test program, benchmark or astdump), with the
# programs executable and everything else plain readable files.
#
#   tests/package/check_install.sh BUILD_DIR SCRATCH
set -euo pipefail
build="$1"
prefix="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f -printf '%P %m\n' | sort) >"$prefix.files"
expected="$(while read -r file; do
  case "$file" in
    bin/*) echo "$file 755" ;;
    *) echo "$file 644" ;;
  esac
done <"$here/installed-files.txt" | sort)"
if ! diff -u <(echo "$expected") "$prefix.files"; then
  echo "the installed files (path, mode) differ from installed-files.txt" >&2
  exit 1
fi
"$prefix/bin/field-updater" -h 2>&1 | grep -qx "Usage of $prefix/bin/field-updater:"
"$prefix/bin/sorrelin-devcollector" --help | grep -q -- '--catalogue FILE'
rm -rf "$prefix" "$prefix.files"
