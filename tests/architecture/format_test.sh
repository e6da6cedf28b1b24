#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The format check must pass on a file laid out by .clang-format and fail, naming the file, on
# one line broken on purpose.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp "$here/../../.clang-format" "$tree/"
mkdir -p "$tree/reports"
printf 'int Sum(int a, int b) { return a + b; }\n' >"$tree/reports/Sum.cpp"
bash "$here/format.sh" "$tree" >/dev/null || { echo "a sound file was refused"; exit 1; }
printf 'int Sum(int a,int b){return a+b;}\n' >"$tree/reports/Sum.cpp"
if out=$(bash "$here/format.sh" "$tree"); then
  echo "a broken line was not found"
  exit 1
fi
grep -q "reports/Sum.cpp: not laid out" <<<"$out" || { echo "the file is not named: $out"; exit 1; }
echo "the format check passes a sound file and names a broken one"
