#!/usr/bin/env bash
# Fails when a file of the project's own differs from the layout of .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-style: the layout differs from .clang-format (run clang-format -i on the files above)"
  exit 1
fi
