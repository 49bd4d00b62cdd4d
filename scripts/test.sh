#!/usr/bin/env bash
# Installs what is missing, checks the layout of the project's files, then builds and runs the
# whole test suite twice: in the normal build (with the benchmarks compiled and the fuzz targets
# run for a bounded time), and built with AddressSanitizer and UndefinedBehaviorSanitizer, where
# the first error of either ends the test.
# Both runs always happen; each ends with CTest's summary line, repeated at the very end, and the
# script fails when either run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Let ccache reuse objects across checkouts in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen

status=0
summaries=()
if ! scripts/check-style.sh; then
  status=1
  summaries+=("layout: differs from .clang-format")
fi
# run_suite <preset>: configure, build and test one preset, keeping CTest's summary line.
run_suite() {
  local preset=$1 log
  log=$(mktemp -p "$runtime")
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  if ! ctest --preset "$preset" 2>&1 | tee "$log"; then
    status=1
  fi
  summaries+=("$preset: $(grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || echo 'no summary')")
}

run_suite default
run_suite asan

echo
printf '%s\n' "${summaries[@]}"
exit $status
