# Sourced by the benchmark scripts that run this build beside an earlier one,
# with the script's arguments still in "$@": takes BUILD_DIR (build) and
# BEFORE_BUILD_DIR (optional; an argument that does not begin with "-") off
# the front, leaving the rest for hyperfine, and sets `build`, `before`, and
# the field-updater programs to run with their names, `tools` and `names`.

build=${1:-build}
shift || true
before=""
if [[ $# -gt 0 && $1 != -* ]]; then
  before=$1
  shift
fi
tools=("$build/field-updater")
names=("this build")
if [[ -n $before ]]; then
  tools+=("$before/field-updater")
  names+=("before ($before)")
fi
