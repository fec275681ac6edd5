#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time; CTest's fuzz tests (label
# fuzz) call it:
#
#   fuzz/run_fuzzer.sh FUZZER OUTPUT_PREFIX [SEED_FOLDER...]
#
# The seed folders are read, never written: new inputs go to a scratch
# folder that is removed afterwards. libFuzzer's log goes to
# OUTPUT_PREFIX.log (its last lines are shown when the run fails, its
# summary always), and an input that fails is kept as OUTPUT_PREFIX-crash-...
# (or -leak-, -timeout-, -oom-).
#
#   FU_FUZZ_SECONDS  seconds of fuzzing (default 60); 0 skips the run
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 FUZZER OUTPUT_PREFIX [SEED_FOLDER...]" >&2
  exit 2
fi
fuzzer="$1"
prefix="$2"
shift 2

seconds="${FU_FUZZ_SECONDS:-60}"
if [[ ! $seconds =~ ^[0-9]+$ ]]; then
  echo "FU_FUZZ_SECONDS is '$seconds', not a whole number of seconds" >&2
  exit 2
fi
seconds=$((10#$seconds))
if ((seconds == 0)); then
  echo "not fuzzed: FU_FUZZ_SECONDS is 0"
  exit 77 # CTest's skip status for these tests
fi

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT

# libFuzzer stops itself after max_total_time; the outer limit is for a
# target that hangs where libFuzzer's own per-input timeout cannot end it.
status=0
timeout --kill-after=30 $((seconds + 120)) "$fuzzer" -max_total_time="$seconds" \
  -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$prefix-" \
  "$corpus" "$@" >"$prefix.log" 2>&1 || status=$?
if ((status != 0)); then
  tail -n 60 "$prefix.log"
  echo "$(basename "$fuzzer"): status $status; the whole log is $prefix.log" >&2
  exit 1
fi
grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb|INFO: seed corpus)' "$prefix.log" || true
