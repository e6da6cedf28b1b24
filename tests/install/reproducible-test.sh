#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages twice with scripts/package.sh, into two build folders at
# different paths, with one SOURCE_DATE_EPOCH, and compares the .deb files byte for byte.
# Two full release builds: under CTest (--if-asked) it runs only with ZORVEL_REPRODUCIBLE_TEST=1
# and is skipped otherwise; by hand it always runs.
#   ZORVEL_REPRODUCIBLE_TEST=1 ctest --test-dir build -L reproducible
#   bash tests/install/reproducible-test.sh .
# Usage: reproducible-test.sh [--if-asked] SOURCE_DIR
set -euo pipefail
if [ "${1:-}" = --if-asked ]; then
  shift
  if [ "${ZORVEL_REPRODUCIBLE_TEST:-0}" != 1 ]; then
    echo "skipped: set ZORVEL_REPRODUCIBLE_TEST=1 to build the packages twice and compare them"
    exit 77
  fi
fi
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
for run in one two; do
  # The second folder lies deeper, so a path of the build that leaks into a file shows.
  dir=$work/$run
  [ "$run" = two ] && dir=$work/two/deeper
  mkdir -p "$dir"
  PACKAGE_BUILD_DIR=$dir timeout 3000 bash "$source_dir/scripts/package.sh" \
    >"$work/$run.list" 2>"$work/$run.log" || { tail -40 "$work/$run.log"; fail "build $run"; }
done
mapfile -t first < <(xargs -n1 basename <"$work/one.list" | sort)
mapfile -t second < <(xargs -n1 basename <"$work/two.list" | sort)
[ "${#first[@]}" -ge 2 ] || fail "the first build made ${#first[@]} packages"
[ "${first[*]}" = "${second[*]}" ] || fail "the builds made other packages: ${first[*]} / ${second[*]}"
differ=0
for name in "${first[@]}"; do
  a=$(grep "/$name\$" "$work/one.list")
  b=$(grep "/$name\$" "$work/two.list")
  if cmp -s "$a" "$b"; then
    echo "same bytes: $name ($(sha256sum <"$a" | cut -c1-16))"
  else
    differ=1
    echo "DIFFER: $name" >&2
    # Where: the archive members, then the files inside.
    for deb in "$a" "$b"; do ar tv "$deb"; done >&2
    mkdir -p "$work/x/$name/a" "$work/x/$name/b"
    dpkg-deb -R "$a" "$work/x/$name/a"
    dpkg-deb -R "$b" "$work/x/$name/b"
    diff -r "$work/x/$name/a" "$work/x/$name/b" >&2 || true
  fi
done
[ "$differ" = 0 ] || fail "the packages of two builds differ"
echo "two builds with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH gave the same ${#first[@]} packages"
