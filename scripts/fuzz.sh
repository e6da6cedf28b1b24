#!/usr/bin/env bash
# Runs every fuzz target of an already built sanitizer tree for FUZZ_SECONDS each (default 20),
# starting from its seed corpus, and prints how many inputs each ran.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-asan}
seconds=${FUZZ_SECONDS:-20}
shopt -s nullglob
for target in "$BUILD_DIR"/bin/fuzz_*; do
  name=$(basename "$target"); name=${name#fuzz_}
  work=$(mktemp -d)
  [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
  log=$(mktemp)
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD_DIR/fuzz-$name-" "$work" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name found a fault (artifact in $BUILD_DIR/fuzz-$name-*)" >&2
    exit 1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz $name: $execs inputs in ${seconds}s, no fault"
  rm -rf "$work" "$log"
done
