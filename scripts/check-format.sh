#!/usr/bin/env bash
# Fails when a tracked C++ source differs from the repository's .clang-format; lists the files.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
fix=false
[[ ${1:-} == --fix ]] && fix=true
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "check-format: $formatter not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c' 2>/dev/null ||
                     find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if $fix; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
differing=()
for f in "${files[@]}"; do
  if ! "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1; then
    differing+=("$f")
  fi
done
if (( ${#differing[@]} )); then
  printf 'check-format: differs from .clang-format: %s\n' "${differing[@]}" >&2
  echo "check-format: scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
