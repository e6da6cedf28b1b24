#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C or C++ file of the tree is not laid out as .clang-format lays it out, and names
# each such file with the first lines that differ. Usage: format.sh [ROOT] (default: this tree).
# To mend: clang-format -i FILE.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "$format not found (scripts/deps.sh installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print)
fi
drift=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! "$format" --style=file "$f" | cmp -s - "$f"; then
    echo "$f: not laid out by .clang-format:"
    "$format" --style=file "$f" | diff -u "$f" - | sed -n '3,12p' || true
    drift=$((drift + 1))
  fi
done
if [ "$drift" -ne 0 ]; then
  echo "$drift file(s) drift from .clang-format (mend with: clang-format -i FILE)"
  exit 1
fi
echo "${#files[@]} files laid out by .clang-format"
