#!/usr/bin/env bash
# Fails on a layout difference (clang-format) or a naming violation (clang-tidy's naming check,
# .clang-tidy) in the project's own files. The naming check reads the compile database of a
# configured build (default: build/default) and runs on both cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
status=0

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-style: the layout differs from .clang-format (run clang-format -i on the files above)"
  status=1
fi

# Every translation unit of the project's own folders; headers are judged through them.
folders='app|bench|capture|compat|framescaler|fuzz|library|penboard|platform|presentation|recording|studiocast|tests|tools'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -quiet -j "$(nproc)" -p "$build" -header-filter="^$PWD/($folders)/" "^$PWD/($folders)/.*\\.cpp\$" \
  >"$log" 2>&1; then
  grep -E 'warning:|error:' "$log" | sort -u || tail -n 20 "$log"
  echo "check-style: names that do not follow docs/code-style.md (see above)"
  status=1
fi
exit $status
